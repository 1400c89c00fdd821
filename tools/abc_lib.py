#!/usr/bin/python3
"""Simulations with parameters drawn per run: the logic shared by the local
runner (tools/abc_run.sh), the Slurm runner (tools/abc_slurm.sh), the prior
sampler (tools/abc_sample_priors.py) and the collector.

    abc_lib.py init SETTINGS TABLE -o DIR [-s BASE_SEED] [-b PROGRAM] [--check-new]
    abc_lib.py run SETTINGS TABLE -o DIR [-s BASE_SEED] [-b PROGRAM] [-j JOBS]
               [-r ROW] [-f] [-k] [-z]
    abc_lib.py run-row DIR ROW [--last LAST] [-b PROGRAM] [--force] [-k]
    abc_lib.py pending DIR [--ranges] [--retry-failed]
    abc_lib.py collect DIR [-z]

init     checks every row of the parameter table against the settings file
         (each value against its valid range too, when the program gives the
         ranges) and records the run in DIR (.vastrid2_abc and parameters.tsv,
         a copy of the table). Calling it again with the same files is
         harmless; with other files or another base seed it is refused. With
         --check-new, a run recorded now is first checked by the program
         (--check on the settings file and the first row).
run      the local runner (tools/abc_run.sh): holds DIR's lock, runs init and
         the program's check, then every row not finished (-r ROW: that row,
         -f: the failed rows too), JOBS at a time, as child processes that a
         TERM, INT or HUP stops with it; then collects.
run-row  builds DIR/row_NNNNNN (the settings folder mirrored by symbolic links,
         the settings file, the population file and the carrying-capacity tables
         carrying the row's values, RandomSeed = BASE_SEED + ROW) and runs the
         program in it. Then the statistics are checked, the row keeps only its
         settings, log and statistics (gzip; -k: every file), and the file
         "done", holding the exit status (empty: 0), is written last. A row that
         is finished is not run again unless --force is given. With --last,
         every row of the table from ROW to LAST, one after the other (numbers
         the table lacks are passed over); the status is the first non-zero one.
         Array tasks share DIR's lock, each locking the row it runs.
pending  the rows not finished: no "done" file, or files missing or damaged
         since (with --retry-failed also those that ended with a status other
         than 0); --ranges prints them as a Slurm array list (1-3,7), ready for
         sbatch --array.
collect  joins each finished row's parameters with its summary statistics into
         DIR/abc_table.tsv (-z: and abc_table.tsv.gz) and lists the other rows,
         with the reason, in DIR/abc_failed.tsv; exits with 1 when it lists any.

The parameter table is tab-separated: a header line, then one line per
simulation. The first column is "row" (a whole number from 1, each once); the
other columns name what the row sets:
  KEY                      a settings key (GrowthRate, MigrationRate, ...)
  source.NAME.FIELD        a field of the population source NAME: size,
                           latitude, longitude, resize, bottleneck_duration,
                           bottleneck_size, migration, layer, time
  Veg2KFile.scale          (or Veg2K_P2_File.scale) multiplies every K of the
                           carrying-capacity tables of that list
"""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys

PROGRAM = "abc_lib.py"
RUN_MARKER = ".vastrid2_abc"
ROW_MARKER = ".vastrid2_abc_row"
TABLE_COPY = "parameters.tsv"
DONE = "done"
MAX_SEED = 1000000000  # the program takes seeds modulo 10^9

# Settings keys the program reads. The program ignores keys it does not know,
# so a misspelt column would silently change nothing: columns must be one of these.
SETTINGS_KEYS = frozenset("""
PresVegetationFile LGMVegetationFile AltitudeTopoFile RoughnessTopoFile HydroFile mMapFile
Veg2KFile Veg2FFile Veg2K_P2_File Veg2F_P2_File Veg2mFile FrictionChoice
CoastCarCapChangeFactor CoastFrictionChangeFactor RiverCarCapChangeFactor
RiverFrictionChangeFactor CoastAdaptationDuration VostokFile SeaLevelFile
DynamicVegetationChangeTime DoublePopulationMode ChosenDemographicModel GrowthRate
MigrationRate GrowthRate_P2 MigrationRate_P2 MigrRate_P1_to_P2 MigrRate_P2_to_P1
AllowBairdEfficientLattice EndTime GenerationTime PopDensityFile TauValue
AllowSourcePopulationOverflow AllowShortIntForNumberOfIndividuals ArrivalCellFile
ArrivalMapFile FinalDensityMapFile ImmigDistrFile NumGeneticSimulations SampleFile
GeneticFile GenotypicData MaxNumGenerations AncestralSize NexusFile GenealogiesFile PropFile
VcfFile SummaryStatisticsFile WriteProjectFiles SfsClasses IsolationByDistance
StatisticsMissingShare MissingDataMask MissingDataMaskPopmap RandomDraws HistoryMemoryLimit
HistoryFolder Threads
""".split())
# Keys the runner or the program sets itself.
OWN_KEYS = {
    "RandomSeed": "the runner sets it from the base seed and the row number",
    "RealBPTime": "the program computes it",
    "NumIndeLoci": "the program computes it",
    "NumLinkedLoci": "the program computes it",
}
# Keys naming files the run writes next to: they must stay inside the row folder.
PLACED_KEYS = ("SampleFile", "ArrivalCellFile", "ArrivalMapFile", "FinalDensityMapFile")
K_LIST_KEYS = ("Veg2KFile", "Veg2K_P2_File")

# Population file: the name, then these nine values, in file order.
SOURCE_FIELDS = ("size", "latitude", "longitude", "resize", "bottleneck_duration",
                 "bottleneck_size", "migration", "layer", "time")
REAL_SOURCE_FIELDS = ("latitude", "longitude", "migration")


class InputError(Exception):
    """Bad input; the message names the file and, where known, the line."""


def where(path, line=None):
    return f"'{path}'" + (f", line {line}" if line is not None else "")


# --- Values -------------------------------------------------------------------

def is_integer_text(text):
    return re.fullmatch(r"[+-]?[0-9]+", text) is not None


def is_real_text(text):
    try:
        value = float(text)
    except ValueError:
        return False
    return math.isfinite(value) and re.fullmatch(r"[+-]?[0-9.eE+-]+", text) is not None


def format_value(value):
    """A drawn value as written to the table: integers plainly, reals in the
    shortest form that reads back to the same double."""
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return repr(value)
    return value


# --- Settings -----------------------------------------------------------------

def settings_values(path):
    """The settings as the program reads them: key=value, '#' starts a comment,
    blanks around key and value dropped, the last line of a key wins."""
    values = {}
    try:
        with open(path, encoding="utf-8", errors="replace") as text:
            for line in text:
                line = line.split("#", 1)[0].rstrip("\r\n")
                if "=" not in line:
                    continue
                key, value = line.split("=", 1)
                key, value = key.strip(" \t\r"), value.strip(" \t\r")
                if key and value:
                    values[key] = value
    except OSError as error:
        raise InputError(f"cannot read the settings file '{path}': {error.strerror}")
    return values


def inside_folder(name):
    """A file name that stays inside the folder it is read from."""
    return not (name.startswith("/") or name == ".." or name.startswith("../")
                or "/../" in name or name.endswith("/.."))


# --- The parameter table ------------------------------------------------------

class Column:
    """What one column of the parameter table sets."""

    def __init__(self, name, kind, key=None, source=None, field=None):
        self.name, self.kind, self.key, self.source, self.field = name, kind, key, source, field


def parse_column(name, table, settings_path):
    """The target of a header name, or an InputError naming the table's line 1."""
    at = where(table, 1)
    if name.startswith("source."):
        # A source name may hold dots (St.Petersburg): the field is after the last one.
        parts = name[len("source."):].rsplit(".", 1)
        if len(parts) != 2 or not parts[0]:
            raise InputError(f"{at}: column '{name}' must read source.NAME.FIELD")
        if parts[1] not in SOURCE_FIELDS:
            raise InputError(f"{at}: column '{name}': a source has no field '{parts[1]}' "
                             f"(fields: {', '.join(SOURCE_FIELDS)})")
        return Column(name, "source", source=parts[0], field=parts[1])
    if name.endswith(".scale"):
        key = name[:-len(".scale")]
        if key not in K_LIST_KEYS:
            raise InputError(f"{at}: column '{name}': only the carrying-capacity lists "
                             f"({', '.join(k + '.scale' for k in K_LIST_KEYS)}) can be scaled")
        return Column(name, "kscale", key=key)
    if name in OWN_KEYS:
        raise InputError(f"{at}: column '{name}' cannot be set by the table: {OWN_KEYS[name]}")
    if name not in SETTINGS_KEYS:
        raise InputError(f"{at}: column '{name}' is no settings key of the program, no "
                         f"source.NAME.FIELD and no K list scale (check its spelling)")
    return Column(name, "key", key=name)


def read_lines(path, what):
    """The lines of a UTF-8 text file (split on newlines); InputError naming
    what the file is when it cannot be read."""
    try:
        with open(path, encoding="utf-8") as text:
            return text.read().split("\n")
    except (OSError, UnicodeDecodeError) as error:
        raise InputError(f"cannot read {what} '{path}': {error}")


def read_table(path):
    """Header and rows (row number, list of values) of a parameter table."""
    lines = read_lines(path, "the parameter table")
    if lines and lines[-1] == "":
        lines.pop()
    if not lines:
        raise InputError(f"the parameter table '{path}' is empty: it needs a header line")
    header = lines[0].rstrip("\r").split("\t")
    if header[0] != "row":
        raise InputError(f"{where(path, 1)}: the first column must be 'row', not '{header[0]}'")
    seen = set()
    for name in header:
        if not name:
            raise InputError(f"{where(path, 1)}: an empty column name (two tabs in a row?)")
        if name in seen:
            raise InputError(f"{where(path, 1)}: column '{name}' is given twice")
        seen.add(name)
    rows = []
    numbers = {}
    for number, line in enumerate(lines[1:], start=2):
        fields = line.rstrip("\r").split("\t")
        if len(fields) != len(header):
            raise InputError(f"{where(path, number)}: {len(fields)} values for the "
                             f"{len(header)} columns of the header")
        if not re.fullmatch(r"[0-9]+", fields[0]) or int(fields[0]) < 1:
            raise InputError(f"{where(path, number)}: the row number must be a whole number "
                             f"from 1, not '{fields[0]}'")
        row = int(fields[0])
        if row in numbers:
            raise InputError(f"{where(path, number)}: row {row} is given twice (also line "
                             f"{numbers[row]})")
        numbers[row] = number
        for name, value in zip(header[1:], fields[1:]):
            if value == "" or value != value.strip() or "#" in value:
                raise InputError(f"{where(path, number)}: column '{name}' holds '{value}': "
                                 f"a value must be one word without '#'")
        rows.append((row, fields[1:], number))
    if not rows:
        raise InputError(f"the parameter table '{path}' has a header and no row")
    return header, rows


# --- The population file ------------------------------------------------------

def read_sources(path):
    """The tokens of a population file, with the line of each: the count, then
    ten values per source."""
    tokens = []
    try:
        with open(path, encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, start=1):
                tokens.extend((word, number) for word in line.split())
    except OSError as error:
        raise InputError(f"cannot read the population file '{path}': {error.strerror}")
    if not tokens or not is_integer_text(tokens[0][0]) or int(tokens[0][0]) < 1:
        raise InputError(f"{where(path, tokens[0][1] if tokens else 1)}: the population file "
                         f"must start with the number of sources")
    count = int(tokens[0][0])
    if len(tokens) < 1 + 10 * count:
        raise InputError(f"'{path}': {count} sources announced, the file holds "
                         f"{(len(tokens) - 1) // 10} complete records")
    sources = []
    for index in range(count):
        record = tokens[1 + 10 * index: 11 + 10 * index]
        sources.append(([word for word, _ in record], record[0][1]))
    names = {}
    for values, line in sources:
        if values[0] in names:
            raise InputError(f"{where(path, line)}: source '{values[0]}' is named twice (also "
                             f"line {names[values[0]]}): the table could not tell them apart")
        names[values[0]] = line
    return sources


def write_sources(sources, path):
    with open(path, "w", encoding="utf-8") as out:
        out.write(f"{len(sources)}\n")
        for values, _ in sources:
            out.write(" ".join(values) + "\n")


# --- Carrying-capacity tables -------------------------------------------------

def k_tables(list_path):
    """The table names of a conversion-table list."""
    try:
        with open(list_path, encoding="utf-8", errors="replace") as text:
            lines = text.read().split("\n")
    except OSError as error:
        raise InputError(f"cannot read the conversion-table list '{list_path}': "
                         f"{error.strerror}")
    words = lines[0].split() if lines else []
    if not words or not is_integer_text(words[0]) or int(words[0]) < 1:
        raise InputError(f"{where(list_path, 1)}: the list must start with its number of tables")
    names = []
    for number in range(2, 2 + int(words[0])):
        words = lines[number - 1].split() if number <= len(lines) else []
        if len(words) < 2:
            raise InputError(f"{where(list_path, number)}: a generation and a table name "
                             f"are due here")
        names.append((words[1], number))
    return names


def scale_k_table(source, target, factor):
    """Copies a carrying-capacity table with every K above 0 multiplied by
    factor and truncated to an integer (as the program reads K); everything
    else as is."""
    with open(source, encoding="utf-8", errors="replace") as text:
        lines = text.read().split("\n")
    out = []
    for line in lines:
        words = line.split()
        if len(words) < 2:
            # An empty line, or one with only a class, ends the table.
            out.extend(lines[len(out):])
            break
        try:
            k = float(words[1])
        except ValueError:
            out.extend(lines[len(out):])
            break
        if int(k) > 0:
            # K of 0 or less (never entered) stays as it is.
            words[1] = str(int(math.trunc(int(k) * factor)))
        out.append(" ".join(words))
    with open(target, "w", encoding="utf-8") as text:
        text.write("\n".join(out))


# --- One row ------------------------------------------------------------------

class Plan:
    """What a row changes: settings lines and rewritten files (relative name ->
    function writing it into a folder)."""

    def __init__(self):
        self.settings_lines = []
        self.files = {}


def cached(cache, read, path):
    """read(path), read once per cache (init checks every row against the same files)."""
    if cache is None:
        return read(path)
    if (read, path) not in cache:
        cache[(read, path)] = read(path)
    return cache[(read, path)]


def plan_row(settings_path, columns, values, table, line, cache=None):
    """The changes of one row, checked: an InputError names the table's line."""
    settings_dir = os.path.dirname(os.path.abspath(settings_path))
    settings = dict(cached(cache, settings_values, settings_path))
    plan = Plan()
    at = where(table, line)
    for column, value in zip(columns, values):
        if column.kind == "key":
            if column.key in PLACED_KEYS and not inside_folder(value):
                raise InputError(f"{at}: {column.key} = '{value}' lies outside the settings "
                                 f"file's folder: the rows would write to the same place")
            plan.settings_lines.append(f"{column.key}={value}")
            settings[column.key] = value
    for column, value in zip(columns, values):
        if column.kind == "kscale" and not (is_real_text(value) and float(value) >= 0):
            raise InputError(f"{at}: column '{column.name}' holds '{value}': a scale must be "
                             f"a number, 0 or more")
        if column.kind == "source":
            integer = column.field not in REAL_SOURCE_FIELDS
            if integer and not is_integer_text(value):
                raise InputError(f"{at}: column '{column.name}' holds '{value}': the source "
                                 f"field '{column.field}' is a whole number")
            if not integer and not is_real_text(value):
                raise InputError(f"{at}: column '{column.name}' holds '{value}': the source "
                                 f"field '{column.field}' is a number")

    source_columns = [(c, v) for c, v in zip(columns, values) if c.kind == "source"]
    if source_columns:
        name = settings.get("PopDensityFile")
        if name is None:
            raise InputError(f"{at}: the table sets source fields, and '{settings_path}' "
                             f"names no PopDensityFile")
        if not inside_folder(name):
            raise InputError(f"{at}: PopDensityFile = '{name}' lies outside the settings "
                             f"file's folder: each row needs its own copy")
        path = os.path.join(settings_dir, name)
        sources = [(list(record), record_line)
                   for record, record_line in cached(cache, read_sources, path)]
        by_name = {values_[0]: values_ for values_, _ in sources}
        for column, value in source_columns:
            if column.source not in by_name:
                raise InputError(f"{at}: column '{column.name}': '{path}' has no source "
                                 f"'{column.source}' (sources: {', '.join(by_name)})")
            by_name[column.source][1 + SOURCE_FIELDS.index(column.field)] = value
        plan.files[name] = lambda folder, sources=sources, name=name: write_sources(
            sources, os.path.join(folder, name))

    for column, value in zip(columns, values):
        if column.kind != "kscale":
            continue
        list_name = settings.get(column.key)
        if list_name is None:
            raise InputError(f"{at}: column '{column.name}': '{settings_path}' names no "
                             f"{column.key}")
        list_path = os.path.join(settings_dir, list_name)
        for table_name, list_line in cached(cache, k_tables, list_path):
            if not inside_folder(table_name):
                raise InputError(f"{where(list_path, list_line)}: the table '{table_name}' "
                                 f"lies outside the settings file's folder: each row needs "
                                 f"its own scaled copy")
            table_path = os.path.join(settings_dir, table_name)
            if not os.path.isfile(table_path):
                raise InputError(f"{where(list_path, list_line)}: cannot read the table "
                                 f"'{table_name}'")
            plan.files[table_name] = (
                lambda folder, table_path=table_path, table_name=table_name,
                factor=float(value): scale_k_table(table_path, os.path.join(folder, table_name),
                                                   factor))
    return plan


def row_seed(base_seed, row):
    return base_seed + row


def row_folder(out_dir, row):
    return os.path.join(out_dir, f"row_{row:06d}")


# Files of the settings folder that are outputs of earlier runs, not inputs.
def is_earlier_output(name):
    return (name in ("GeneticsOutput", "vastrid2.log", "vastrid2.log.gz", "console.txt",
                     "exit_status", DONE)
            or name.startswith("partial_") or name.endswith("_output.txt")
            or name.endswith("_stats.tsv.gz") or name.startswith(".vastrid2_"))


def mirror_listing(settings_dir, skip):
    """What mirror_inputs links: (relative folders, relative files), runner
    folders and earlier outputs left out."""
    folders, files = [], []
    for root, dirs, names in os.walk(settings_dir):
        dirs[:] = sorted(d for d in dirs if not is_earlier_output(d)
                         and not os.path.exists(os.path.join(root, d, RUN_MARKER))
                         and not os.path.exists(os.path.join(root, d, ".vastrid2_replicates"))
                         and os.path.abspath(os.path.join(root, d)) != skip)
        relative = os.path.relpath(root, settings_dir)
        if relative != ".":
            folders.append(relative)
        files.extend(os.path.normpath(os.path.join(relative, name))
                     for name in sorted(names) if not is_earlier_output(name))
    return folders, files


def mirror_inputs(settings_dir, folder, listing):
    """Symbolic links in folder to every input of settings_dir, sub-folders mirrored."""
    folders, files = listing
    for relative in folders:
        os.makedirs(os.path.join(folder, relative), exist_ok=True)
    for relative in files:
        os.symlink(os.path.join(settings_dir, relative), os.path.join(folder, relative))


# --- A run folder -------------------------------------------------------------

class Run:
    """A folder of rows: the settings file, the base seed and the table."""

    def __init__(self, out_dir):
        self.out_dir = os.path.abspath(out_dir)
        marker = os.path.join(self.out_dir, RUN_MARKER)
        if not os.path.isfile(marker):
            raise InputError(f"'{out_dir}' holds no run of {PROGRAM} (no {RUN_MARKER}): "
                             f"start it with '{PROGRAM} init' or tools/abc_run.sh")
        self.config = read_marker(marker)
        self.settings = self.config["settings"]
        self.base_seed = int(self.config["base_seed"])
        self.table = os.path.join(self.out_dir, TABLE_COPY)
        self.header, self.rows = read_table(self.table)
        self.columns = [parse_column(n, self.table, self.settings) for n in self.header[1:]]
        self.by_number = {row: (values, line) for row, values, line in self.rows}
        self.cache = {}
        self.listing = None

    def row(self, number):
        if number not in self.by_number:
            raise InputError(f"'{self.table}' has no row {number} (rows {self.rows[0][0]} "
                             f"to {self.rows[-1][0]})")
        return self.by_number[number]

    def status(self, row):
        """The exit status in the row's done file, or None when it has none
        (an empty done file: status 0)."""
        try:
            with open(os.path.join(row_folder(self.out_dir, row), DONE)) as text:
                content = text.read().strip()
            return int(content) if content else 0
        except (OSError, ValueError):
            return None

    def statistics_names(self, row):
        """Where the program writes the row's statistics (relative to its
        folder), and the name of the compressed copy kept in the folder."""
        values, _ = self.row(row)
        settings = dict(cached(self.cache, settings_values, self.settings))
        for column, value in zip(self.columns, values):
            if column.kind == "key":
                settings[column.key] = value
        sample = settings.get("SampleFile", "")
        stem = os.path.basename(self.settings)
        stem = stem[:stem.find(".txt")] if ".txt" in stem else ""
        sample_name = os.path.basename(sample)
        if sample_name.endswith(".sam"):
            sample_name = sample_name[:-len(".sam")]
        name = f"{stem}_{sample_name}_stats.tsv"
        return os.path.join(os.path.dirname(sample), "GeneticsOutput", name), name + ".gz"

    def statistics_file(self, row):
        """The row's statistics file as kept: the compressed copy, else the
        program's own file; None when there is neither."""
        folder = row_folder(self.out_dir, row)
        written, kept = self.statistics_names(row)
        for path in (os.path.join(folder, kept), os.path.join(folder, written)):
            if os.path.isfile(path):
                return path
        return None

    def problem(self, row):
        """Why a row is not finished, None when it is: (exit status or
        'not_run', reason, whether a resume runs it again). A row with no done
        file, or whose outputs went missing or were damaged since, runs again;
        one the program failed only when asked (-f)."""
        status = self.status(row)
        if status is None:
            return "not_run", "no 'done' file: the row has not finished", True
        folder = row_folder(self.out_dir, row)
        if not os.path.isfile(os.path.join(folder, os.path.basename(self.settings))):
            return str(status), "its settings file is missing", True
        if status != 0:
            return str(status), "the program failed: see console.txt", False
        path = self.statistics_file(row)
        if path is None:
            return "0", f"no statistics file {self.statistics_names(row)[1]}", True
        try:
            read_statistics(path)
        except (OSError, ValueError, EOFError) as error:
            return "0", f"{os.path.relpath(path, self.out_dir)}: {error}", True
        return None


def read_marker(path):
    config = {}
    with open(path, encoding="utf-8") as text:
        for line in text:
            if "\t" in line:
                key, value = line.rstrip("\n").split("\t", 1)
                config[key] = value
    if "settings" not in config or "base_seed" not in config:
        raise InputError(f"'{path}' is damaged: it must give 'settings' and 'base_seed'")
    return config


def write_atomically(path, text):
    """Writes under a temporary name, then renames: a reader (or a later run
    after a crash) sees the whole file or none."""
    temporary = f"{path}.{os.getpid()}.tmp"
    mode = "wb" if isinstance(text, bytes) else "w"
    with open(temporary, mode, **({} if mode == "wb" else {"encoding": "utf-8"})) as out:
        out.write(text)
    os.replace(temporary, path)


def init_run(settings_path, table_path, out_dir, base_seed=None, ranges=None):
    """Checks the table (each value against its valid range too) and records
    the run in out_dir; returns True when it was recorded now (False: resumed).
    ranges: those of the settings keys (see program_key_ranges), or a function
    giving them (called only when the table is checked)."""
    settings_path = os.path.abspath(settings_path)
    if not os.path.isfile(settings_path):
        raise InputError(f"cannot read the settings file '{settings_path}'")
    settings = settings_values(settings_path)
    if base_seed is None:
        base_seed = settings.get("RandomSeed", "0")
    if not is_integer_text(str(base_seed)) or int(base_seed) < 0:
        raise InputError(f"the base seed must be a whole number, 0 or more, not '{base_seed}'")
    base_seed = int(base_seed)
    out_dir = os.path.abspath(out_dir)
    marker = os.path.join(out_dir, RUN_MARKER)
    try:
        with open(table_path, encoding="utf-8") as text:
            table_text = text.read()
    except (OSError, UnicodeDecodeError) as error:
        raise InputError(f"cannot read the parameter table '{table_path}': {error}")
    if os.path.isfile(marker):
        # Every array task of a cluster run calls init: a run already checked
        # is only compared, not checked row by row again.
        config = read_marker(marker)
        with open(os.path.join(out_dir, TABLE_COPY), encoding="utf-8") as text:
            earlier_table = text.read()
        if config["settings"] != settings_path or int(config["base_seed"]) != base_seed:
            raise InputError(f"'{out_dir}' holds a run of '{config['settings']}' with base seed "
                             f"{config['base_seed']}: resume it with the same settings and "
                             f"seed, or choose another folder")
        if earlier_table != table_text:
            raise InputError(f"'{out_dir}' holds a run of another parameter table than "
                             f"'{table_path}': resume it with the same table, or choose "
                             f"another folder")
        return False
    header, rows = read_table(table_path)
    columns = [parse_column(name, table_path, settings_path) for name in header[1:]]
    for key in PLACED_KEYS:
        if key in settings and not inside_folder(settings[key]):
            raise InputError(f"{key} = '{settings[key]}' in '{settings_path}' lies outside the "
                             f"settings file's folder: the rows would write their outputs to "
                             f"the same place. Name it relative to that folder, without '..'.")
    if callable(ranges):
        ranges = ranges()
    cache = {}
    for row, values, line in rows:
        if row_seed(base_seed, row) >= MAX_SEED:
            raise InputError(f"{where(table_path, line)}: row {row} would run with RandomSeed "
                             f"{row_seed(base_seed, row)}, and seeds repeat from {MAX_SEED}: "
                             f"choose a smaller base seed")
        plan_row(settings_path, columns, values, table_path, line, cache)
        for column, value in zip(columns, values):
            check_value_range(column.name, value, value_range(column.name, ranges or {}),
                              where(table_path, line))

    os.makedirs(out_dir, exist_ok=True)
    config_text = f"settings\t{settings_path}\nbase_seed\t{base_seed}\n"
    write_atomically(os.path.join(out_dir, TABLE_COPY), table_text)
    write_atomically(marker, config_text)
    return True


def program_path(given):
    if given:
        path = given
    elif os.environ.get("VASTRID2"):
        path = os.environ["VASTRID2"]
    else:
        path = shutil.which("vastrid2") or os.path.join(
            os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "vastrid2")
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        raise InputError(f"cannot run the vastrid2 program '{path}' (give it with -b or "
                         f"$VASTRID2)")
    return os.path.abspath(path)


def program_keys(program):
    """The settings keys the program documents with --key-ranges (empty
    when it has no such option)."""
    try:
        result = subprocess.run([program, "--key-ranges"], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return {}
    if result.returncode != 0:
        return {}
    return {line.split("\t", 1)[0] for line in result.stdout.split("\n")[1:] if "\t" in line}


def row_extra_lines(program, keep_all):
    """Settings lines the runner adds to every row: with a small footprint,
    no project files when the program can leave them out."""
    if keep_all or "WriteProjectFiles" not in program_keys(program):
        return []
    return ["WriteProjectFiles=0"]


def remove_path(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def prepare_row(run, row, folder=None, extra_lines=()):
    """Builds the row's folder (any earlier one removed, whatever its state);
    returns it and the settings file's name."""
    values, line = run.row(row)
    plan = plan_row(run.settings, run.columns, values, run.table, line, run.cache)
    folder = folder or row_folder(run.out_dir, row)
    remove_path(folder)
    os.makedirs(folder)
    open(os.path.join(folder, ROW_MARKER), "w").close()
    settings_dir = os.path.dirname(run.settings)
    if run.listing is None:
        run.listing = mirror_listing(settings_dir, run.out_dir)
    mirror_inputs(settings_dir, folder, run.listing)
    for name, write in plan.files.items():
        if os.path.lexists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        write(folder)
    settings_name = os.path.basename(run.settings)
    os.remove(os.path.join(folder, settings_name))
    settings_text = cached(run.cache, read_settings_text, run.settings)
    settings_text += (f"\n# Row {row} of the parameter table ({PROGRAM}, base seed "
                      f"{run.base_seed})\n")
    settings_text += "".join(f"{line_}\n" for line_ in plan.settings_lines)
    settings_text += "".join(f"{line_}\n" for line_ in extra_lines)
    settings_text += f"SummaryStatisticsFile=1\nRandomSeed={row_seed(run.base_seed, row)}\n"
    with open(os.path.join(folder, settings_name), "w", encoding="utf-8",
              errors="surrogateescape") as out:
        out.write(settings_text)
    return folder, settings_name


def read_settings_text(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as text:
        settings_text = text.read()
    if settings_text and not settings_text.endswith("\n"):
        settings_text += "\n"
    return settings_text


def finish_row(run, row, status, keep_all=False):
    """After the program ended with status (not by a signal): checks the
    statistics, keeps what the footprint asks for, and writes 'done' last.
    Returns the row's status (1 when the program said 0 and the statistics
    are not whole)."""
    import gzip
    folder = row_folder(run.out_dir, row)
    settings_name = os.path.basename(run.settings)
    written, kept = run.statistics_names(row)
    console = os.path.join(folder, "console.txt")
    if status == 0:
        try:
            with open(os.path.join(folder, written), "rb") as text:
                statistics = text.read()
            check_statistics(statistics.decode("utf-8"))
        except (OSError, UnicodeDecodeError, ValueError) as error:
            reason = getattr(error, "strerror", None) or str(error)
            with open(console, "a", encoding="utf-8") as out:
                out.write(f"{PROGRAM}: the program ended with status 0, but its statistics "
                          f"file {written} is not whole: {reason}\n")
            status = 1
    if not keep_all:
        keep = {settings_name, ROW_MARKER, "vastrid2.log.gz"}
        if status == 0:
            write_atomically(os.path.join(folder, kept), gzip.compress(statistics, mtime=0))
            keep.add(kept)
        else:
            keep.add("console.txt")
        log = os.path.join(folder, "vastrid2.log")
        if os.path.isfile(log):
            with open(log, "rb") as text:
                write_atomically(log + ".gz", gzip.compress(text.read(), mtime=0))
        for name in os.listdir(folder):
            if name not in keep:
                remove_path(os.path.join(folder, name))
    else:
        write_atomically(os.path.join(folder, "exit_status"), f"{status}\n")
    # An empty done file says status 0 (it takes no disk block).
    write_atomically(os.path.join(folder, DONE), "" if status == 0 else f"{status}\n")
    return status


def check_statistics(text):
    """A whole statistics file: a header starting with 'simulation', then
    complete lines of as many values, ending with a line end."""
    if not text.endswith("\n"):
        raise ValueError("its last line is cut short")
    lines = text.rstrip("\n").split("\n")
    header = lines[0].rstrip("\r").split("\t")
    if header[0] != "simulation":
        raise ValueError(f"its first column is '{header[0]}', not 'simulation'")
    if len(lines) < 2:
        raise ValueError("it holds no simulation")
    for number, line in enumerate(lines[1:], start=2):
        if len(line.rstrip("\r").split("\t")) != len(header):
            raise ValueError(f"line {number} does not have the {len(header)} values of the "
                             f"header")


class Runner:
    """Rows run as child processes of this one (see run_control.Children)."""

    def __init__(self, run, program, keep_all=False, lock=None):
        import run_control
        self.run, self.program, self.keep_all, self.lock = run, program, keep_all, lock
        self.children = run_control.Children()
        self.extra_lines = row_extra_lines(program, keep_all)
        self.consoles = {}
        self.finished = 0
        self.failed = 0

    def start(self, row):
        if self.lock is not None:
            import run_control
            try:
                self.lock.lock_row(row)
            except run_control.Busy as busy:
                print(f"{PROGRAM}: {busy}", file=sys.stderr)
                return
        folder, settings_name = prepare_row(self.run, row, extra_lines=self.extra_lines)
        console = open(os.path.join(folder, "console.txt"), "wb")
        self.consoles[row] = console
        self.children.start(row, [self.program, settings_name], cwd=folder, stdout=console,
                            stderr=subprocess.STDOUT)

    def finish(self, row, status):
        self.consoles.pop(row).close()
        if status >= 0:
            # A row ended by a signal (a stop, a time limit) stays unfinished: it runs again.
            status = finish_row(self.run, row, status, self.keep_all)
            self.finished += 1
            self.failed += status != 0
        if self.lock is not None:
            self.lock.unlock_row(row)

    def run_rows(self, rows, jobs=1):
        import run_control
        run_control.run_pool(self.children, rows, jobs, self.start, self.finish)


def preflight(run, program, children, extra_lines=(), first_row=None):
    """The program's --check on the base settings and on the first row's,
    each in a scratch copy of the settings folder. Returns None, or the
    message of the first check that fails (after the program's own output)."""
    import tempfile
    settings_dir = os.path.dirname(run.settings)
    settings_name = os.path.basename(run.settings)
    first_row = run.rows[0][0] if first_row is None else first_row
    if run.listing is None:
        run.listing = mirror_listing(settings_dir, run.out_dir)
    for what in ("base", "row"):
        folder = tempfile.mkdtemp(prefix=".vastrid2_check_", dir=run.out_dir)
        try:
            if what == "base":
                os.rmdir(folder)
                os.makedirs(folder)
                mirror_inputs(settings_dir, folder, run.listing)
                label = f"the settings file '{run.settings}'"
            else:
                prepare_row(run, first_row, folder, extra_lines)
                label = f"the settings of row {first_row} (the table's first row)"
            with open(os.path.join(folder, "check.txt"), "wb") as console:
                status = children.run(what, [program, "--check", settings_name], cwd=folder,
                                      stdout=console, stderr=subprocess.STDOUT)
            if children.stopped_by is not None:
                return "stopped before the first row"
            if status != 0:
                with open(os.path.join(folder, "check.txt"), encoding="utf-8",
                          errors="replace") as text:
                    sys.stderr.write(text.read())
                return (f"the program's check of {label} failed (exit status {status}): "
                        f"no row was started")
        finally:
            remove_path(folder)
    return None


def pending_rows(run, retry_failed=False):
    """Rows to run: not finished, or whose outputs went missing or were
    damaged since; with retry_failed also the rows the program failed."""
    pending = []
    for row, _, _ in run.rows:
        problem = run.problem(row)
        if problem is not None and (problem[2] or retry_failed):
            pending.append(row)
    return pending


def as_ranges(numbers):
    """1,2,3,7 -> '1-3,7' (the list sbatch --array takes)."""
    parts = []
    start = previous = None
    for number in numbers:
        if previous is not None and number == previous + 1:
            previous = number
            continue
        if start is not None:
            parts.append(str(start) if start == previous else f"{start}-{previous}")
        start = previous = number
    if start is not None:
        parts.append(str(start) if start == previous else f"{start}-{previous}")
    return ",".join(parts)


# --- Collecting ---------------------------------------------------------------

def statistics_file(run, row):
    """The row's statistics file: the gzip copy a row keeps, else the program's
    own <stem>_stats.tsv in GeneticsOutput/ next to the samples (read_statistics
    reads both)."""
    written, _ = run.statistics_names(row)
    return run.statistics_file(row) or os.path.join(row_folder(run.out_dir, row), written)


def read_statistics(path, header_only=False):
    """Header and rows of a statistics file (plain or gzip); ValueError says
    what is wrong."""
    import gzip
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8") as text:
        if header_only:
            line = text.readline().rstrip("\r\n")
            if not line:
                raise ValueError("it is empty")
            return line.split("\t"), None
        content = text.read()
    if not content:
        raise ValueError("it is empty")
    check_statistics(content)
    lines = [line.rstrip("\r") for line in content.split("\n") if line != ""]
    return lines[0].split("\t"), [line.split("\t") for line in lines[1:]]


def collect(run, compressed_copy=False):
    """Writes abc_table.tsv (and abc_table.tsv.gz when asked) and
    abc_failed.tsv; returns (simulations, failed rows). A bad row never stops
    it: the row is listed with the reason.

    A sample left out of a run (not colonised, too few individuals) has no
    columns in its statistics file: the columns of the table are those of the
    row with the most columns, and a row whose columns are a part of them gets
    NA in the others. A row with columns the table lacks is listed as failed.
    Rows are read twice (headers, then values), so that the table of a large
    run is never held in memory."""
    failed = []
    finished = []
    headers = {}
    for row, values, _ in run.rows:
        try:
            problem = run.problem(row)
            if problem is not None:
                failed.append((row,) + problem[:2])
                continue
            path = run.statistics_file(row)
            header = tuple(read_statistics(path, header_only=True)[0])
        except (OSError, ValueError, EOFError, InputError) as error:
            failed.append((row, "0", str(error)))
            continue
        finished.append((row, values, path, headers.setdefault(header, header)))
    columns = ("simulation",)
    widest_row = None
    for row, _, _, header in finished:
        if len(header) > len(columns):
            columns, widest_row = header, row
    position = {name: index for index, name in enumerate(columns)}
    simulations = 0
    table = os.path.join(run.out_dir, "abc_table.tsv")
    temporary = f"{table}.{os.getpid()}.tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write("\t".join(run.header + list(columns)) + "\n")
        for row, values, path, header in finished:
            extra = [name for name in header if name not in position]
            if extra:
                failed.append((row, "0", f"its statistics have columns that row "
                                         f"{widest_row}'s lack ({', '.join(extra[:3])}...)"))
                continue
            try:
                header, rows = read_statistics(path)
            except (OSError, ValueError, EOFError) as error:
                failed.append((row, "0", f"{os.path.relpath(path, run.out_dir)}: {error}"))
                continue
            prefix = "\t".join([str(row)] + values)
            for fields in rows:
                line = ["NA"] * len(columns)
                for name, value in zip(header, fields):
                    line[position[name]] = value
                out.write(prefix + "\t" + "\t".join(line) + "\n")
                simulations += 1
    os.replace(temporary, table)
    if compressed_copy:
        import gzip
        temporary = f"{table}.gz.{os.getpid()}.tmp"
        with open(table, "rb") as source, open(temporary, "wb") as raw, \
                gzip.GzipFile(filename="", fileobj=raw, mode="wb", mtime=0) as target:
            shutil.copyfileobj(source, target, 1 << 20)
        os.replace(temporary, table + ".gz")
    failed.sort(key=lambda entry: entry[0])
    write_atomically(os.path.join(run.out_dir, "abc_failed.tsv"),
                     "row\texit_status\treason\n"
                     + "".join(f"{r}\t{s}\t{why}\n" for r, s, why in failed))
    return simulations, failed


# --- Priors -------------------------------------------------------------------

DISTRIBUTIONS = {
    "fixed": "fixed VALUE",
    "uniform": "uniform LOW HIGH",
    "loguniform": "loguniform LOW HIGH",
    "intuniform": "intuniform LOW HIGH",
    "choice": "choice VALUE VALUE ...",
}


class Prior:
    def __init__(self, name, kind, arguments, line=None):
        self.name, self.kind, self.arguments, self.line = name, kind, arguments, line

    def draw(self, rng):
        """One value; every distribution but 'fixed' takes exactly one
        rng.random() draw, so the table depends only on the prior file and seed."""
        a = self.arguments
        if self.kind == "fixed":
            return a[0]
        u = rng.random()
        if self.kind == "uniform":
            return a[0] + (a[1] - a[0]) * u
        if self.kind == "loguniform":
            return math.exp(math.log(a[0]) + (math.log(a[1]) - math.log(a[0])) * u)
        if self.kind == "intuniform":
            return min(a[0] + int(u * (a[1] - a[0] + 1)), a[1])
        return a[min(int(u * len(a)), len(a) - 1)]


def read_priors(path):
    """The seed (or None) and the priors of a prior file, in file order."""
    lines = read_lines(path, "the prior file")
    seed = None
    priors = []
    names = {}
    for number, line in enumerate(lines, start=1):
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        at = where(path, number)
        if words[0] == "seed":
            if len(words) != 2 or not is_integer_text(words[1]):
                raise InputError(f"{at}: 'seed' takes one whole number")
            seed = int(words[1])
            continue
        name = words[0]
        if name in names:
            raise InputError(f"{at}: parameter '{name}' is given twice (also line {names[name]})")
        if name == "row":
            raise InputError(f"{at}: 'row' is the table's own first column, not a parameter")
        names[name] = number
        if len(words) < 2 or words[1] not in DISTRIBUTIONS:
            raise InputError(f"{at}: parameter '{name}' needs a distribution: "
                             f"{'; '.join(DISTRIBUTIONS.values())}")
        kind, arguments = words[1], words[2:]
        usage = DISTRIBUTIONS[kind]
        if kind in ("fixed",) and len(arguments) != 1 or \
                kind in ("uniform", "loguniform", "intuniform") and len(arguments) != 2 or \
                kind == "choice" and not arguments:
            raise InputError(f"{at}: '{name}': write '{name} {usage}'")
        if kind in ("uniform", "loguniform"):
            if not all(is_real_text(word) for word in arguments):
                raise InputError(f"{at}: '{name}': the bounds of {kind} must be numbers, not "
                                 f"'{' '.join(arguments)}'")
            arguments = [float(word) for word in arguments]
            if not arguments[0] < arguments[1]:
                raise InputError(f"{at}: '{name}': the low bound must be below the high bound")
            if kind == "loguniform" and arguments[0] <= 0:
                raise InputError(f"{at}: '{name}': the bounds of loguniform must be above 0")
        if kind == "intuniform":
            if not all(is_integer_text(word) for word in arguments):
                raise InputError(f"{at}: '{name}': the bounds of intuniform must be whole "
                                 f"numbers, not '{' '.join(arguments)}'")
            arguments = [int(word) for word in arguments]
            if arguments[0] > arguments[1]:
                raise InputError(f"{at}: '{name}': the low bound must not exceed the high bound")
        priors.append(Prior(name, kind, arguments, number))
    if not priors:
        raise InputError(f"the prior file '{path}' names no parameter")
    return seed, priors


# --- Valid ranges -------------------------------------------------------------

class ValueRange:
    """The values a key takes: kind (integer, real, text or file) and bounds
    (None: unbounded), each bound included or not."""

    def __init__(self, kind, low=None, high=None, low_included=True, high_included=True):
        self.kind, self.low, self.high = kind, low, high
        self.low_included, self.high_included = low_included, high_included

    def holds(self, value):
        if self.low is not None and (value < self.low or
                                     (value == self.low and not self.low_included)):
            return False
        return self.high is None or not (value > self.high or
                                         (value == self.high and not self.high_included))

    def __str__(self):
        low = "-inf" if self.low is None else format_bound(self.low)
        high = "inf" if self.high is None else format_bound(self.high)
        return (("[" if self.low_included and self.low is not None else "(") + low + ", "
                + high + ("]" if self.high_included and self.high is not None else ")"))


def format_bound(value):
    return str(int(value)) if float(value).is_integer() else repr(value)


# The fields of a population source, and the factor on a K list: the runner
# writes them into files of its own, so their ranges are known here.
SOURCE_RANGES = {
    "size": ValueRange("integer", 1),
    "latitude": ValueRange("real"),
    "longitude": ValueRange("real"),
    "resize": ValueRange("integer"),
    "bottleneck_duration": ValueRange("integer", 0),
    "bottleneck_size": ValueRange("integer"),
    "migration": ValueRange("real", 0, 1),
    "layer": ValueRange("integer", 0, 1),
    "time": ValueRange("integer", 0),
}
SCALE_RANGE = ValueRange("real", 0)
KEY_RANGES_HEADER = ["key", "kind", "min", "max", "min_inclusive", "max_inclusive"]


def parse_key_ranges(text, origin):
    """The table of 'vastrid2 --key-ranges': a header, then key, kind (integer,
    real, text, file), min and max (empty: unbounded), and whether each is
    included (1/0), tab-separated."""
    lines = [line.rstrip("\r") for line in text.split("\n") if line.strip()]
    if not lines or lines[0].split("\t") != KEY_RANGES_HEADER:
        raise InputError(f"{origin}: the table of key ranges must start with the header "
                         f"'{chr(9).join(KEY_RANGES_HEADER)}'")
    ranges = {}
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split("\t")
        try:
            if len(fields) != 6 or fields[1] not in ("integer", "real", "text", "file"):
                raise ValueError
            low = float(fields[2]) if fields[2] else None
            high = float(fields[3]) if fields[3] else None
            if fields[4] not in ("0", "1") or fields[5] not in ("0", "1"):
                raise ValueError
        except ValueError:
            raise InputError(f"{origin}, line {number}: not 'key, kind, min, max, "
                             f"min_inclusive, max_inclusive': '{line}'")
        ranges[fields[0]] = ValueRange(fields[1], low, high, fields[4] == "1",
                                       fields[5] == "1")
    return ranges


def program_key_ranges(program):
    """The key ranges the program gives (--key-ranges); InputError when it
    gives none."""
    try:
        result = subprocess.run([program, "--key-ranges"], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise InputError(f"cannot run '{program} --key-ranges': {error}")
    if result.returncode != 0:
        raise InputError(f"'{program}' gives no key ranges (--key-ranges ended with status "
                         f"{result.returncode})")
    return parse_key_ranges(result.stdout, f"the output of '{program} --key-ranges'")


def value_range(name, ranges):
    """The valid range of a parameter column, None when unknown."""
    if name.startswith("source."):
        return SOURCE_RANGES.get(name.rsplit(".", 1)[-1])
    if name.endswith(".scale"):
        return SCALE_RANGE
    return ranges.get(name)


def check_prior_range(prior, valid, at):
    """Refuses a prior that can draw a value outside the valid range."""
    if valid is None or valid.kind not in ("integer", "real"):
        return
    name, kind, a = prior.name, prior.kind, prior.arguments
    if kind in ("fixed", "choice"):
        for word in a:
            ok = is_integer_text(word) if valid.kind == "integer" else is_real_text(word)
            if not ok:
                what = "whole numbers" if valid.kind == "integer" else "numbers"
                raise InputError(f"{at}: '{name}' takes {what}, not '{word}'")
        values = [float(word) for word in a]
    elif valid.kind == "integer" and kind != "intuniform":
        raise InputError(f"{at}: '{name}' takes whole numbers: draw it with intuniform, "
                         f"choice or fixed, not {kind}")
    else:
        values = [float(a[0]), float(a[1])]
    for value in values:
        if not valid.holds(value):
            raise InputError(f"{at}: '{name}' {kind} {' '.join(str(x) for x in a)} can give "
                             f"{format_bound(value)}, outside the valid range of {name}, "
                             f"{valid}")


def check_value_range(name, value, valid, at):
    """Refuses a table value outside the valid range of its column."""
    if valid is None or valid.kind not in ("integer", "real"):
        return
    number = is_integer_text(value) if valid.kind == "integer" else is_real_text(value)
    if not number or not valid.holds(float(value)):
        raise InputError(f"{at}: column '{name}' holds '{value}', outside the valid range of "
                         f"{name}, {valid}{' (whole numbers)' if valid.kind == 'integer' else ''}")


def known_key_ranges(program):
    """The program's key ranges, or none when it does not give them."""
    try:
        return program_key_ranges(program)
    except InputError:
        return {}


def check_prior_ranges(path, priors, ranges):
    for prior in priors:
        check_prior_range(prior, value_range(prior.name, ranges), where(path, prior.line))


def sample_table(priors, count, seed):
    """The parameter table as text: rows 1..count, parameters in prior-file
    order, drawn row by row from random.Random(seed)."""
    import random
    rng = random.Random(seed)
    lines = ["\t".join(["row"] + [prior.name for prior in priors])]
    for row in range(1, count + 1):
        lines.append("\t".join([str(row)] + [format_value(p.draw(rng)) for p in priors]))
    return "\n".join(lines) + "\n"


# --- Command line -------------------------------------------------------------

def run_command(args, name):
    """The local runner: lock, check, the rows JOBS at a time, collect."""
    import run_control
    os.makedirs(args.out_dir, exist_ok=True)
    lock = run_control.FolderLock(os.path.abspath(args.out_dir))
    try:
        note = lock.acquire()
    except run_control.Busy as busy:
        raise InputError(str(busy))
    if note:
        print(f"{name}: {note}", file=sys.stderr)
    try:
        return locked_run(args, name)
    finally:
        lock.release()


def locked_run(args, name):
    import run_control
    program = program_path(args.program)
    init_run(args.settings, args.table, args.out_dir, args.base_seed,
             lambda: known_key_ranges(program))
    run = Run(args.out_dir)
    for name in os.listdir(run.out_dir):
        if name.startswith(".vastrid2_check_"):
            # Left by a runner killed during its check.
            remove_path(os.path.join(run.out_dir, name))
    if args.row is not None:
        rows = [int(args.row)]
        run.row(rows[0])
    else:
        rows = pending_rows(run, args.retry_failed)
    runner = Runner(run, program, args.keep_all)
    runner.children.install()
    problem = preflight(run, program, runner.children, runner.extra_lines)
    if problem is None:
        runner.run_rows(rows, args.jobs)
    if runner.children.stopped_by is not None:
        print(f"{name}: stopped by {run_control.signal_name(runner.children.stopped_by)}: "
              f"{runner.finished} rows finished; the rows stopped midway run again when you "
              f"start the same command", file=sys.stderr)
        return 128 + runner.children.stopped_by
    if problem is not None:
        raise InputError(problem)
    simulations, failed = collect(run, args.gzip)
    print(f"{PROGRAM}: {simulations} simulations in {run.out_dir}/abc_table.tsv; "
          f"{len(failed)} rows failed or not run (abc_failed.tsv)")
    if args.row is not None:
        # One row run again: its own outcome.
        return 0 if run.problem(rows[0]) is None else 1
    if failed:
        print(f"{name}: {len(failed)} rows failed or did not finish: see "
              f"{run.out_dir}/abc_failed.tsv", file=sys.stderr)
        return 1
    return 0


def run_row_command(args):
    """Rows run by a Slurm array task: the folder's lock shared with the
    other tasks, each row locked on its own."""
    import run_control
    for given in (args.row, args.last):
        if given is not None and not re.fullmatch(r"[0-9]+", given):
            raise InputError(f"a row must be a whole number, not '{given}'")
    run = Run(args.out_dir)
    program = program_path(args.program)
    lock = None
    if not run_control.lock_held_by_parent():
        lock = run_control.FolderLock(run.out_dir, shared=True)
        try:
            lock.acquire()
        except run_control.Busy as busy:
            raise InputError(str(busy))
    first = int(args.row)
    last = first if args.last is None else int(args.last)
    if args.last is None:
        run.row(first)
    rows = []
    for row, _, _ in run.rows:
        if first <= row <= last:
            if not args.force and run.problem(row) is None:
                print(f"{PROGRAM}: row {row} is done already")
            elif args.force or run.problem(row)[2]:
                rows.append(row)
    runner = Runner(run, program, args.keep_all, lock)
    runner.children.install()
    runner.run_rows(rows)
    if runner.children.stopped_by is not None:
        return 128 + runner.children.stopped_by
    statuses = [run.status(row) for row in range(first, last + 1) if row in run.by_number]
    return next((status for status in statuses if status), 0) or 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    init = commands.add_parser("init")
    init.add_argument("settings")
    init.add_argument("table")
    init.add_argument("-o", dest="out_dir", required=True)
    init.add_argument("-s", dest="base_seed")
    init.add_argument("-b", dest="program")
    init.add_argument("--check-new", action="store_true")
    run_all = commands.add_parser("run")
    run_all.add_argument("settings")
    run_all.add_argument("table")
    run_all.add_argument("-o", dest="out_dir", required=True)
    run_all.add_argument("-s", dest="base_seed")
    run_all.add_argument("-b", dest="program")
    run_all.add_argument("-j", dest="jobs", type=int, default=os.cpu_count() or 1)
    run_all.add_argument("-r", dest="row", type=int)
    run_all.add_argument("-f", dest="retry_failed", action="store_true")
    run_all.add_argument("-k", dest="keep_all", action="store_true")
    run_all.add_argument("-z", dest="gzip", action="store_true")
    run_all.add_argument("--name", default=PROGRAM)
    run_one = commands.add_parser("run-row")
    run_one.add_argument("out_dir")
    run_one.add_argument("row")
    run_one.add_argument("--last")
    run_one.add_argument("-b", dest="program")
    run_one.add_argument("-k", dest="keep_all", action="store_true")
    run_one.add_argument("--force", action="store_true")
    pending = commands.add_parser("pending")
    pending.add_argument("out_dir")
    pending.add_argument("--ranges", action="store_true")
    pending.add_argument("--retry-failed", action="store_true")
    gather = commands.add_parser("collect")
    gather.add_argument("out_dir")
    gather.add_argument("-z", dest="gzip", action="store_true")
    args = parser.parse_args(argv)
    name = getattr(args, "name", PROGRAM)
    try:
        if args.command == "init":
            program = program_path(args.program) if args.check_new else None
            new = init_run(args.settings, args.table, args.out_dir, args.base_seed,
                           (lambda: known_key_ranges(program)) if program else None)
            if new and args.check_new:
                # The first task of an array checks the inputs; should they
                # fail, the run is not recorded, so that every task says why.
                import run_control
                run = Run(args.out_dir)
                problem = preflight(run, program, run_control.Children())
                if problem is not None:
                    os.remove(os.path.join(run.out_dir, RUN_MARKER))
                    raise InputError(problem)
            return 0
        if args.command == "run":
            return run_command(args, name)
        if args.command == "run-row":
            return run_row_command(args)
        run = Run(args.out_dir)
        if args.command == "pending":
            rows = pending_rows(run, args.retry_failed)
            if args.ranges:
                print(as_ranges(rows))
            else:
                print("".join(f"{row}\n" for row in rows), end="")
            return 0
        simulations, failed = collect(run, args.gzip)
        print(f"{PROGRAM}: {simulations} simulations in {run.out_dir}/abc_table.tsv; "
              f"{len(failed)} rows failed or not run (abc_failed.tsv)")
        return 1 if failed else 0
    except InputError as error:
        print(f"{name}: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"{name}: '{error.filename}': {error.strerror}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
