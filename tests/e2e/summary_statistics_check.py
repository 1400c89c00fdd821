"""Checks a summary-statistics table (<stem>_stats.tsv) against the project
files (.qdx) of the same run, recomputing every statistic independently:
the DNA statistics with DendroPy's popgenstat, everything else by direct
pairwise counting. The project files must hold one DNA chromosome and one
microsatellite chromosome, in this order.

  summary_statistics_check.py check STATS_TSV GENOTYPIC QDX_1 QDX_2 ...
      prints "compared <n> values" and exits 0, or lists the mismatches and
      exits 1; every column of the table must be checked.
  summary_statistics_check.py microsatellites QDX OUT_CSV GENOTYPIC
      writes the microsatellite genotypes as CSV (pop, L1, L2, ...), "a/b"
      per diploid individual or "a" per haploid gene, for adegenet.
"""
import csv
import itertools
import math
import statistics
import sys
from collections import Counter


def read_project(path):
    """[(sample name, [(dna string, [repeat numbers]) per gene])]"""
    samples = []
    genes = None
    for line in open(path):
        text = line.rstrip("\n")
        if text.strip().startswith("SampleName="):
            samples.append((text.split('"')[1], []))
        elif text.strip() == "SampleData= {":
            genes = samples[-1][1]
        elif text == "}":
            genes = None
        elif genes is not None and text.strip():
            fields = text.split("\t")
            genes.append((fields[2], [int(x) for x in fields[3].split()]))
    return samples


def hamming(a, b):
    return sum(x != y for x, y in zip(a, b))


def mean_pairs(values, differ):
    pairs = list(itertools.combinations(values, 2))
    return sum(differ(a, b) for a, b in pairs) / len(pairs) if pairs else None


def unbiased_he(alleles):
    return mean_pairs(alleles, lambda a, b: a != b)


def microsatellite_stats(genes, genotypic):
    loci = list(zip(*[repeats for _, repeats in genes]))
    n = len(genes)
    out = {
        "nall": statistics.mean(len(set(l)) for l in loci),
        "range": statistics.mean(max(l) - min(l) for l in loci),
        "M": statistics.mean(len(set(l)) / (max(l) - min(l) + 1) for l in loci),
        "he": statistics.mean(unbiased_he(l) for l in loci) if n >= 2 else None,
        "var": statistics.mean(statistics.variance(l) for l in loci) if n >= 2 else None,
    }
    if genotypic:
        out["ho"] = statistics.mean(
            sum(l[2 * k] != l[2 * k + 1] for k in range(n // 2)) / (n // 2) for l in loci)
    return out


def dna_stats(genes, genotypic):
    import dendropy
    from dendropy.calculate import popgenstat
    sequences = [dna for dna, _ in genes]
    matrix = dendropy.DnaCharacterMatrix.from_dict(
        {"g%d" % k: s for k, s in enumerate(sequences)})
    segregating = popgenstat.num_segregating_sites(matrix)
    pi = popgenstat.average_number_of_pairwise_differences(matrix)
    per_site = popgenstat.nucleotide_diversity(matrix)
    if abs(per_site * len(sequences[0]) - pi) > 1e-9 * max(1.0, pi):
        raise SystemExit("DendroPy's nucleotide diversity x length differs from its pi")
    n = len(sequences)
    out = {
        "S": segregating,
        "pi": pi,
        "thetaW": popgenstat.wattersons_theta(matrix),
        "tajimaD": popgenstat.tajimas_d(matrix) if segregating > 0 and n >= 4 else None,
        "nhap": len(set(sequences)),
        "hapdiv": mean_pairs(sequences, lambda a, b: a != b),
    }
    if genotypic:
        out["ho"] = sum(sequences[2 * k] != sequences[2 * k + 1]
                        for k in range(n // 2)) / (n // 2)
    return out


def check(stats_path, genotypic, projects):
    rows = list(csv.reader(open(stats_path), delimiter="\t"))
    header, rows = rows[0], rows[1:]
    problems = []
    checked = {"simulation"}
    compared = 0
    if len(rows) != len(projects):
        problems.append("%d rows for %d project files" % (len(rows), len(projects)))
    for sim, (row, project) in enumerate(zip(rows, projects), start=1):
        value = dict(zip(header, row))
        if value["simulation"] != str(sim):
            problems.append("row %d: simulation %s" % (sim, value["simulation"]))

        def expect(column, expected):
            nonlocal compared
            checked.add(column)
            compared += 1
            got = value.get(column)
            if expected is None:
                ok = got == "NA"
            else:
                ok = got not in (None, "NA") and \
                    abs(float(got) - expected) <= 1e-5 * abs(expected) + 1e-9
            if not ok:
                problems.append("sim %d %s: table %s, expected %s" % (sim, column, got, expected))

        samples = read_project(project)
        everyone = [gene for _, genes in samples for gene in genes]
        groups = [(name, genes) for name, genes in samples] + [("all", everyone)]
        for label, genes in groups:
            for stat, expected in dna_stats(genes, genotypic).items():
                expect("dna_%s_%s" % (stat, label), expected)
            for stat, expected in microsatellite_stats(genes, genotypic).items():
                expect("msat_%s_%s" % (stat, label), expected)
        for (a, genes_a), (b, genes_b) in itertools.combinations(samples, 2):
            seq_a = [dna for dna, _ in genes_a]
            seq_b = [dna for dna, _ in genes_b]
            dxy = statistics.mean(hamming(x, y) for x in seq_a for y in seq_b)
            pi_a = mean_pairs(seq_a, hamming)
            pi_b = mean_pairs(seq_b, hamming)
            expect("dna_dxy_%s_%s" % (a, b), dxy)
            expect("dna_fst_%s_%s" % (a, b), 1 - (pi_a + pi_b) / 2 / dxy if dxy > 0 else None)
            loci_a = list(zip(*[r for _, r in genes_a]))
            loci_b = list(zip(*[r for _, r in genes_b]))
            hb = [statistics.mean(x != y for x in la for y in lb) for la, lb in zip(loci_a, loci_b)]
            hw = [(unbiased_he(la) + unbiased_he(lb)) / 2 for la, lb in zip(loci_a, loci_b)]
            expect("msat_dxy_%s_%s" % (a, b), statistics.mean(hb))
            expect("msat_fst_%s_%s" % (a, b), 1 - sum(hw) / sum(hb) if sum(hb) > 0 else None)
    unchecked = [c for c in header if c not in checked]
    if unchecked:
        problems.append("columns not checked: " + " ".join(unchecked))
    if problems:
        print("\n".join(problems))
        return 1
    print("compared %d values" % compared)
    return 0


def export_microsatellites(project, out_path, genotypic):
    with open(out_path, "w", newline="") as out:
        writer = None
        for name, genes in read_project(project):
            repeats = [r for _, r in genes]
            if writer is None:
                writer = csv.writer(out)
                writer.writerow(["pop"] + ["L%d" % (l + 1) for l in range(len(repeats[0]))])
            if genotypic:
                for k in range(len(repeats) // 2):
                    writer.writerow([name] + ["%d/%d" % pair for pair in
                                              zip(repeats[2 * k], repeats[2 * k + 1])])
            else:
                for gene in repeats:
                    writer.writerow([name] + [str(x) for x in gene])


if __name__ == "__main__":
    if sys.argv[1] == "check":
        sys.exit(check(sys.argv[2], sys.argv[3] == "1", sys.argv[4:]))
    export_microsatellites(sys.argv[2], sys.argv[3], sys.argv[4] == "1")
