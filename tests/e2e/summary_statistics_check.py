"""Checks a summary-statistics table (<stem>_stats.tsv) against the project
files (.qdx) of the same run, recomputing every statistic independently:
the DNA statistics with DendroPy's popgenstat, everything else by direct
pairwise counting here.

  summary_statistics_check.py check[-without-dendropy] STATS_TSV GENOTYPIC TYPES SAMPLE_FILE QDX_1 ...
      TYPES: the data type of each chromosome, in order, comma-separated
      (dna, snp, rflp, msat; one type per chromosome). Every sample of
      SAMPLE_FILE has its columns; one missing from a project file (not used
      by the run) must be NA there. Haplotypes are a gene's sequence on one
      chromosome: nhap, hapdiv and (diploid) ho are means over the
      chromosomes of the type; S, pi, thetaW and Tajima's D are over all
      sites. Prints "compared <n> values" and exits 0, or lists the
      mismatches and exits 1; every column of the table must be checked.
      Optional columns are recognised by name: sfs_1 .. sfs_K (the folded
      spectrum of DNA and SNP sites, classes by exact fractions), ibd_slope
      and ibd_r (scipy's linregress of F_ST/(1 - F_ST) on the log of the
      haversine distance between the sample file's positions, computed with
      numpy). Names are compared byte by byte (files read as Latin-1).
      check-without-dendropy: the same, the DNA statistics by pairwise
      counting only (for machines without DendroPy).
  summary_statistics_check.py microsatellites QDX CHROMOSOME OUT_CSV GENOTYPIC
      writes the repeat numbers of chromosome CHROMOSOME (counted from 1) as
      CSV (pop, L1, L2, ...), "a/b" per diploid individual or "a" per
      haploid gene, for adegenet.
"""
import csv
import itertools
import math
import statistics
import sys
from collections import Counter
from fractions import Fraction

TYPE_ORDER = ["dna", "snp", "rflp", "msat"]


def read_project(path):
    """[(sample name, [[chromosome field, ...] per gene])]"""
    samples = []
    genes = None
    for line in open(path, encoding="latin-1"):
        text = line.rstrip("\n")
        if text.strip().startswith("SampleName="):
            samples.append((text.split('"')[1], []))
        elif text.strip() == "SampleData= {":
            genes = samples[-1][1]
        elif text == "}":
            genes = None
        elif genes is not None and text.strip():
            genes.append(text.split("\t")[2:])
    return samples


def read_samples(path):
    """The names and (latitude, longitude) of the sample file's samples, in
    order; one character per byte."""
    lines = open(path, encoding="latin-1").read().splitlines()
    count = int(lines[0].split()[0])
    names, positions = [], []
    for line in lines[1:1 + count]:
        blank = [i for i, c in enumerate(line) if c in " \t"]
        names.append(line[:blank[0]] if blank else line)
        fields = line[blank[0]:].split() if blank else []
        positions.append((float(fields[2]), float(fields[3])) if len(fields) >= 4 else None)
    return names, positions


def column_labels(names):
    """Sample names as the table writes them: characters outside
    [A-Za-z0-9._-] become '_', an empty name "sample", a name already used
    (or "all") gets ".<k>" (k its line among the samples), then '_' until new."""
    used, labels = {"all"}, []
    for k, name in enumerate(names, start=1):
        label = "".join(c if (c.isascii() and c.isalnum()) or c in "._-" else "_"
                        for c in name) or "sample"
        if label in used:
            label += ".%d" % k
        while label in used:
            label += "_"
        used.add(label)
        labels.append(label)
    return labels


def gene_data(fields, types):
    """Per data type: the gene's sequence on each chromosome of the type (a
    list of strings) or its repeat numbers at every locus."""
    data = {t: [] for t in types}
    for field, kind in zip(fields, types):
        if kind == "dna" or kind == "rflp":  # blanks between loci in files of mixed types
            data[kind].append("".join(field.split()))
        elif kind == "snp":  # states 0 and 2 are both the ancestral allele
            data[kind].append("".join("1" if x == "1" else "0" for x in field.split()))
        else:  # allele sizes: 500 + repeat number
            data[kind] += [int(x) - 500 for x in field.split()]
    return data


def mean_pairs(values, differ):
    pairs = list(itertools.combinations(values, 2))
    return sum(differ(a, b) for a, b in pairs) / len(pairs) if pairs else None


def hamming(a, b):
    return sum(x != y for x, y in zip(a, b))


def tajima(n, segregating, pi):
    if n < 4 or segregating == 0:
        return None
    a1 = sum(1 / i for i in range(1, n))
    a2 = sum(1 / i ** 2 for i in range(1, n))
    b1 = (n + 1) / (3 * (n - 1))
    b2 = 2 * (n * n + n + 3) / (9 * n * (n - 1))
    c1 = b1 - 1 / a1
    c2 = b2 - (n + 2) / (a1 * n) + a2 / a1 ** 2
    e1, e2 = c1 / a1, c2 / (a1 ** 2 + a2)
    return (pi - segregating / a1) / math.sqrt(e1 * segregating + e2 * segregating * (segregating - 1))


def sequence_stats(chromosomes, genotypic):
    """chromosomes: per gene, its sequence on each chromosome of the type."""
    n = len(chromosomes)
    if n == 0:
        return {stat: None for stat in
                ["S", "pi", "thetaW", "tajimaD", "nhap", "hapdiv"] + (["ho"] if genotypic else [])}
    sequences = ["".join(gene) for gene in chromosomes]
    segregating = sum(len(set(column)) > 1 for column in zip(*sequences))
    pi = mean_pairs(sequences, hamming)
    # Haplotypes chromosome by chromosome, then the mean over chromosomes.
    per_chromosome = list(zip(*chromosomes))
    out = {
        "S": segregating,
        "pi": pi,
        "thetaW": segregating / sum(1 / i for i in range(1, n)) if n >= 2 else None,
        "tajimaD": tajima(n, segregating, pi),
        "nhap": statistics.mean(len(set(c)) for c in per_chromosome),
        "hapdiv": statistics.mean(mean_pairs(c, lambda a, b: a != b) for c in per_chromosome)
        if n >= 2 else None,
    }
    if genotypic:
        out["ho"] = statistics.mean(
            sum(c[2 * k] != c[2 * k + 1] for k in range(n // 2)) / (n // 2)
            for c in per_chromosome)
    return out


def dendropy_dna_stats(sequences):
    """S, pi, thetaW and Tajima's D of DNA sequences, by DendroPy."""
    import dendropy
    from dendropy.calculate import popgenstat
    matrix = dendropy.DnaCharacterMatrix.from_dict(
        {"g%d" % k: s for k, s in enumerate(sequences)})
    segregating = popgenstat.num_segregating_sites(matrix)
    pi = popgenstat.average_number_of_pairwise_differences(matrix)
    # Its nucleotide diversity is per site: pi over the sequence length.
    if abs(popgenstat.nucleotide_diversity(matrix) * len(sequences[0]) - pi) > 1e-9 * max(1, pi):
        raise SystemExit("DendroPy's nucleotide diversity x length differs from its pi")
    return {
        "S": segregating,
        "pi": pi,
        "thetaW": popgenstat.wattersons_theta(matrix),
        "tajimaD": popgenstat.tajimas_d(matrix) if segregating > 0 and len(sequences) >= 4 else None,
    }


def unbiased_he(alleles):
    return mean_pairs(alleles, lambda a, b: a != b)


def microsatellite_stats(genes, genotypic):
    loci = list(zip(*genes))
    n = len(genes)
    if n == 0:
        return {stat: None for stat in
                ["nall", "he", "range", "var", "M"] + (["ho"] if genotypic else [])}
    out = {
        "nall": statistics.mean(len(set(l)) for l in loci),
        "he": statistics.mean(unbiased_he(l) for l in loci) if n >= 2 else None,
        "range": statistics.mean(max(l) - min(l) for l in loci),
        "var": statistics.mean(statistics.variance(l) for l in loci) if n >= 2 else None,
        "M": statistics.mean(len(set(l)) / (max(l) - min(l) + 1) for l in loci),
    }
    if genotypic:
        out["ho"] = statistics.mean(
            sum(l[2 * k] != l[2 * k + 1] for k in range(n // 2)) / (n // 2) for l in loci)
    return out


def folded_spectrum(sequences, classes):
    """Shares of the segregating sites in each class, or None each when no
    site segregates: m = min(n - most frequent count, n // 2) over the genes
    with a state ('?' is none); singletons apart, then m/n in (0, 1/2] cut
    into classes - 1 intervals of equal width, open below, closed above."""
    counts = [0] * classes
    for column in zip(*sequences):
        states = Counter(x for x in column if x != "?")
        n = sum(states.values())
        m = min(n - max(states.values()), n // 2) if n else 0
        if m < 1:
            continue
        if m == 1:
            counts[0] += 1
            continue
        frequency = Fraction(m, n)
        width = Fraction(1, 2 * (classes - 1))
        k = next(k for k in range(2, classes + 1)
                 if (k - 2) * width < frequency <= (k - 1) * width)
        counts[k - 1] += 1
    total = sum(counts)
    return [c / total if total else None for c in counts]


def haversine_km(a, b):
    """The great-circle distance on a sphere of 6371 km, positions in degrees
    as the program reads them (single precision)."""
    import numpy as np
    lat1, lon1, lat2, lon2 = np.radians(np.array([a[0], a[1], b[0], b[1]],
                                                 dtype=np.float32).astype(np.float64))
    h = np.sin((lat2 - lat1) / 2) ** 2 + np.cos(lat1) * np.cos(lat2) * np.sin((lon2 - lon1) / 2) ** 2
    return float(2 * 6371.0 * np.arcsin(np.sqrt(min(h, 1.0))))


def isolation_by_distance(pairs):
    """(slope, r) of F/(1 - F) on ln d over pairs (F, d) with F defined and
    below 1 and d > 0, by scipy; None where undefined."""
    from scipy.stats import linregress
    used = [(math.log(d), f / (1 - f)) for f, d in pairs if f is not None and f < 1 and d > 0]
    xs = [x for x, _ in used]
    ys = [y for _, y in used]
    if len(used) < 2 or max(xs) == min(xs):
        return None, None
    if max(ys) == min(ys):
        return 0.0, None
    fit = linregress(xs, ys)
    return fit.slope, fit.rvalue


def check(stats_path, genotypic, chromosome_types, sample_file, projects, with_dendropy=True):
    rows = list(csv.reader(open(stats_path), delimiter="\t"))
    header, rows = rows[0], rows[1:]
    types = [t for t in TYPE_ORDER if t in chromosome_types]
    problems = []
    checked = {"simulation"}
    compared = 0
    names, positions = read_samples(sample_file)
    labels = column_labels(names)
    sfs_classes = sum(1 for c in header if c.endswith("sfs_1")) and \
        max(int(c.rsplit("_", 1)[1]) for c in header if "sfs_" in c)
    with_ibd = any(c.endswith("ibd_slope") for c in header)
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

        # The project's samples are those of the sample file the run could
        # use, in the file's order; the others have no gene.
        present = read_project(project)
        samples = []
        for name, label in zip(names, labels):
            genes = []
            if present and present[0][0] == name:  # byte for byte
                genes = [gene_data(g, chromosome_types) for g in present.pop(0)[1]]
            samples.append((label, genes))
        if present:
            problems.append("sim %d: project samples not in the sample file: %s"
                            % (sim, [name for name, _ in present]))
        everyone = [gene for _, genes in samples for gene in genes]
        groups = samples + [("all", everyone)]
        for kind in types:
            prefix = kind + "_" if len(types) > 1 else ""
            for label, genes in groups:
                data = [g[kind] for g in genes]
                if kind == "msat":
                    stats = microsatellite_stats(data, genotypic)
                else:
                    stats = sequence_stats(data, genotypic)
                    if kind == "dna" and data and with_dendropy:  # checked against ours here
                        joined = ["".join(g) for g in data]
                        for stat, reference in dendropy_dna_stats(joined).items():
                            mine = stats[stat]
                            if (reference is None) != (mine is None) or (
                                    reference is not None and
                                    abs(reference - mine) > 1e-9 * max(1, abs(reference))):
                                raise SystemExit("DendroPy %s %s differs" % (stat, label))
                            stats[stat] = reference
                for stat, expected in stats.items():
                    expect("%s%s_%s" % (prefix, stat, label), expected)
            fst_and_distance = []
            for ((a, genes_a), at_a), ((b, genes_b), at_b) in itertools.combinations(
                    zip(samples, positions), 2):
                data_a = [g[kind] for g in genes_a]
                data_b = [g[kind] for g in genes_b]
                if not data_a or not data_b:
                    dxy = fst = None
                elif kind == "msat":
                    loci_a, loci_b = list(zip(*data_a)), list(zip(*data_b))
                    hb = [statistics.mean(x != y for x in la for y in lb)
                          for la, lb in zip(loci_a, loci_b)]
                    hw = [(unbiased_he(la) + unbiased_he(lb)) / 2
                          for la, lb in zip(loci_a, loci_b)]
                    dxy = statistics.mean(hb)
                    fst = 1 - sum(hw) / sum(hb) if sum(hb) > 0 else None
                else:
                    data_a = ["".join(g) for g in data_a]
                    data_b = ["".join(g) for g in data_b]
                    dxy = statistics.mean(hamming(x, y) for x in data_a for y in data_b)
                    pis = [mean_pairs(data_a, hamming), mean_pairs(data_b, hamming)]
                    fst = None if None in pis or dxy == 0 else 1 - sum(pis) / 2 / dxy
                expect("%sdxy_%s_%s" % (prefix, a, b), dxy)
                expect("%sfst_%s_%s" % (prefix, a, b), fst)
                fst_and_distance.append((fst, haversine_km(at_a, at_b)))
            if sfs_classes and kind in ("dna", "snp"):
                pooled = ["".join(g[kind]) for g in everyone]
                shares = folded_spectrum(pooled, sfs_classes) if pooled else [None] * sfs_classes
                for k, share in enumerate(shares, start=1):
                    expect("%ssfs_%d" % (prefix, k), share)
            if with_ibd:
                slope, r = isolation_by_distance(fst_and_distance)
                expect("%sibd_slope" % prefix, slope)
                expect("%sibd_r" % prefix, r)
    unchecked = [c for c in header if c not in checked]
    if unchecked:
        problems.append("columns not checked: " + " ".join(unchecked))
    if problems:
        print("\n".join(problems))
        return 1
    print("compared %d values" % compared)
    return 0


def export_microsatellites(project, chromosome, out_path, genotypic):
    with open(out_path, "w", newline="") as out:
        writer = None
        for name, genes in read_project(project):
            repeats = [[int(x) for x in fields[chromosome - 1].split()] for fields in genes]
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
    if sys.argv[1] in ("check", "check-without-dendropy"):
        sys.exit(check(sys.argv[2], sys.argv[3] == "1", sys.argv[4].split(","), sys.argv[5],
                       sys.argv[6:], sys.argv[1] == "check"))
    export_microsatellites(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5] == "1")
