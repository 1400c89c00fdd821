# Microsatellite heterozygosities of a CSV of genotypes (pop, L1, L2, ...;
# "a/b" per diploid individual or "a" per haploid gene) computed by adegenet.
# Prints one line per sample and one for all samples pooled:
#   <sample> <genes> <Hs: mean over loci of 1 - sum p^2> <mean Hobs, or NA>
# Usage: Rscript summary_statistics_adegenet.R GENOTYPES_CSV PLOIDY
suppressPackageStartupMessages(library(adegenet))
args <- commandArgs(trailingOnly = TRUE)
ploidy <- as.integer(args[2])
table <- read.csv(args[1], colClasses = "character", check.names = FALSE)
loci <- table[, -1, drop = FALSE]
report <- function(name, rows) {
  g <- df2genind(loci[rows, , drop = FALSE], sep = if (ploidy == 2) "/" else NULL,
                 ploidy = ploidy, pop = rep(name, length(rows)))
  hobs <- if (ploidy == 2) mean(summary(g)$Hobs) else NA
  cat(name, length(rows) * ploidy, format(Hs(g)[[1]], digits = 15),
      format(hobs, digits = 15), "\n")
}
for (name in unique(table$pop)) report(name, which(table$pop == name))
report("all", seq_len(nrow(table)))
