#!/usr/bin/python3
"""Writes a folder for timing `vastrid2 --stats` on a large VCF file.

The folder holds settings.txt, samples.sam, genetics.par and observed.vcf:
INDIVIDUALS diploid individuals in SAMPLES samples, SNPS biallelic SNP sites
spread over CHROMOSOMES chromosomes, with a share MISSING of the genotypes
missing. The genotypes are drawn from a fixed seed (allele frequency per
site uniform on 0.05..0.5).

Usage: bench/make_observed_vcf.py FOLDER [--individuals 1000] [--snps 10000]
       [--samples 10] [--chromosomes 10] [--missing 0.01]
"""
import argparse
import os
import random


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--individuals", type=int, default=1000)
    parser.add_argument("--snps", type=int, default=10000)
    parser.add_argument("--samples", type=int, default=10)
    parser.add_argument("--chromosomes", type=int, default=10)
    parser.add_argument("--missing", type=float, default=0.01)
    args = parser.parse_args()
    if args.individuals % args.samples or args.snps % args.chromosomes:
        parser.error("--individuals must be a multiple of --samples, --snps of --chromosomes")
    os.makedirs(args.folder, exist_ok=True)
    per_sample = args.individuals // args.samples
    per_chromosome = args.snps // args.chromosomes
    names = ["pop%d" % (s + 1) for s in range(args.samples)]

    def write(name, text):
        with open(os.path.join(args.folder, name), "w") as out:
            out.write(text)

    write("settings.txt", "DoublePopulationMode=0\nSampleFile=samples.sam\nGeneticFile=genetics.par\n"
                          "GenotypicData=1\n")
    write("samples.sam", "%d\n" % args.samples + "".join(
        "%s %d 0 45.0 %.1f\n" % (name, 2 * per_sample, 5.0 + s) for s, name in enumerate(names)))
    write("genetics.par", "%d\n" % args.chromosomes + "".join(
        "#chromosome %d\n1\nSNP %d 0 0\n" % (c + 1, per_chromosome) for c in range(args.chromosomes)))

    rng = random.Random(20261214)
    columns = ["%s_%d" % (name, k + 1) for name in names for k in range(per_sample)]
    with open(os.path.join(args.folder, "observed.vcf"), "w") as out:
        out.write("##fileformat=VCFv4.2\n")
        for c in range(args.chromosomes):
            out.write("##contig=<ID=chr%d,length=%d>\n" % (c + 1, per_chromosome))
        out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + "\t".join(columns) + "\n")
        calls = ("0/0", "0/1", "1/0", "1/1")
        for c in range(args.chromosomes):
            for position in range(1, per_chromosome + 1):
                p = rng.uniform(0.05, 0.5)
                row = []
                for _ in columns:
                    if rng.random() < args.missing:
                        row.append("./.")
                    else:
                        row.append(calls[(rng.random() < p) + 2 * (rng.random() < p)])
                out.write("chr%d\t%d\t.\tA\tG\t.\tPASS\t.\tGT\t%s\n" % (c + 1, position, "\t".join(row)))


if __name__ == "__main__":
    main()
