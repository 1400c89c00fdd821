// Genomic benchmark: one genetic simulation of many unlinked SNP loci, as a
// user with genome-wide data runs it. Europe at 0.25 degree (the maps of
// examples/europe_15min), model 1, EndTime 2000, 19 samples of 28 genes
// (diploid individuals), one `SNP 1 0 0.0` chromosome per locus, the
// summary-statistics table. The history is grown once (for a genetic run of
// the first case's loci, which decides whether the forward run makes the
// backward copy of the history); each case runs the genetic simulation in a
// child process of its own and reports its processor time. The time per locus
// is the slope between the first two counts, the fixed cost its intercept plus
// the forward run. With --threads the fast cases
// also run with that many threads (the key Threads), and the ratio of their
// wall time to that of one thread is printed.
//
//   cmake --build build --target genomic_bench
//   build/bench/genomic_bench [--loci N]... [--method fast|specified]... [--threads N]...

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/world.h"
#include "bench/bench_world.h"
#include "bench/child_process.h"
#include "foundations/exception.h"
#include "foundations/log.h"
#include "random/fast_draws.h"
#include "random/random_draws.h"

namespace fs = std::filesystem;

namespace {

// Each case's samples file keeps the example's first 19 rows, each set to 28 genes, so a locus has
// 19 × 28 = 532 genes; the table's header prints both figures.
constexpr int kSamples = 19;
constexpr int kGenesPerSample = 28;
// Written into the settings as RandomSeed and given again to fast_draws::seed in every child, so
// every case starts its draws from the same point.
constexpr uint64_t kSeed = 20261211;

// The child's figures, sent back as one line of text and parsed by runCase; ok stays false when
// the run does not return 1, throws, or the line cannot be read.
struct RunResult {
    bool ok = false;
    double seconds = 0.0;
    double processorSeconds = 0.0;
    double peakMiB = 0.0;
};

using bench::processorSeconds;

// Writes into the current folder, so main must already be in the scratch folder. The maps are
// named by absolute paths into the example; the list and population files are named relative to
// the scratch folder, where main copies them.
void writeSettings(const fs::path& example) {
    std::ofstream out("settings.txt");
    out << "PresVegetationFile=" << (example / "europe_15min_veg_present.asc").string() << "\n"
        << "HydroFile=" << (example / "europe_15min_rivers.asc").string() << "\n"
        << "Veg2KFile=europe_veg2k_list.txt\nVeg2FFile=europe_veg2f_list.txt\n"
        << "FrictionChoice=0\nRiverFrictionChangeFactor=0.8\nRiverCarCapChangeFactor=1.5\n"
        << "DoublePopulationMode=0\nChosenDemographicModel=1\nGrowthRate=0.5\n"
        << "MigrationRate=0.3\nEndTime=2000\nGenerationTime=25\n"
        << "AllowShortIntForNumberOfIndividuals=1\nPopDensityFile=population.txt\n"
        << "TauValue=100\nArrivalCellFile=" << (example / "arrival_cells.col").string()
        << "\nSampleFile=samples.sam\nGeneticFile=genetics.par\n"
        << "NumGeneticSimulations=1\nGenotypicData=1\nMaxNumGenerations=100000\n"
        << "AncestralSize=500\nNexusFile=0\nGenealogiesFile=0\nSummaryStatisticsFile=1\n"
        << "PropFile=0\nRandomSeed=" << kSeed << "\n";
}

// The first kSamples cities of the example, kGenesPerSample genes each.
void writeSamples(const fs::path& example) {
    // The example's header line is read and dropped, and kSamples is written in its place; each
    // row keeps its name, layer and coordinates but its gene count becomes 28, so "X 10 1 45.2
    // 7.6" becomes "X 28 1 45.2 7.6".
    std::ifstream in((example / "samples.sam").string());
    std::ofstream out("samples.sam");
    std::string line;
    std::getline(in, line);
    out << kSamples << "\n";
    for (int i = 0; i < kSamples && std::getline(in, line); ++i) {
        std::istringstream fields(line);
        std::string name, genes, layer, latitude, longitude;
        fields >> name >> genes >> layer >> latitude >> longitude;
        out << name << ' ' << kGenesPerSample << ' ' << layer << ' ' << latitude << ' ' << longitude
            << "\n";
    }
}

// One chromosome per locus. For 2 loci the file is "2", then "#chromosome 1", "1", "SNP 1 0 0.0",
// then the same block for chromosome 2.
void writeLoci(const std::string& fileName, int loci) {
    std::ofstream out(fileName);
    out << loci << "\n";
    for (int c = 1; c <= loci; ++c) out << "#chromosome " << c << "\n1\nSNP 1 0 0.0\n";
}

// The ABC row of a user with a few markers: 50 samples of 20 genes (the
// example's 25 cities, each sampled twice) and 30 unlinked 200-site DNA
// chromosomes.
void writeAbcRow(const fs::path& example, const std::string& folder) {
    // The header line is skipped and blank lines are dropped. Each city is written twice, with 1
    // and then 2 appended to its name and 20 genes each, so the count is twice the number of
    // cities.
    std::ifstream in((example / "samples.sam").string());
    std::ofstream out(folder + "/samples.sam");
    std::string line;
    std::getline(in, line);
    std::vector<std::string> cities;
    while (std::getline(in, line)) {
        if (!line.empty()) cities.push_back(line);
    }
    out << 2 * cities.size() << "\n";
    for (int copy = 1; copy <= 2; ++copy) {
        for (const std::string& city : cities) {
            std::istringstream fields(city);
            std::string name, genes, layer, latitude, longitude;
            fields >> name >> genes >> layer >> latitude >> longitude;
            out << name << copy << " 20 " << layer << ' ' << latitude << ' ' << longitude << "\n";
        }
    }
    // Thirty chromosomes of one 200-site DNA locus each, one block per chromosome.
    std::ofstream genetics(folder + "/genetics.par");
    genetics << "30\n";
    for (int c = 1; c <= 30; ++c) genetics << "#chromosome " << c << "\n1\nDNA 200 0 0.000005 0.7\n";
}

// A loci count of 0 selects the ABC row, which writes its own samples and genetics. The folder
// name joins loci, method and threads, so no two cases in one run share a folder.
RunResult runCase(World& world, int loci, RandomDrawMethod method, int threads,
                  const fs::path& example) {
    const bool abcRow = loci == 0;
    const std::string folder = "case_" + std::to_string(loci) + "_" + randomDrawMethodName(method) +
                               "_" + std::to_string(threads);
    fs::create_directories(folder);
    const std::string genetics = folder + "/genetics.par";
    if (abcRow) {
        writeAbcRow(example, folder);
    } else {
        // The samples.sam that writeSamples left in the scratch folder, copied so the case reads
        // its own copy.
        std::ifstream samples("samples.sam");
        std::ofstream(folder + "/samples.sam") << samples.rdbuf();
        writeLoci(genetics, loci);
    }
    // The settings and the draw method are changed inside the child's work, not before it, so the
    // World built once in main stays as it was for the next case.
    const std::string text = bench::resultFromChild([&] {
        world.Settings["SampleFile"] = (folder + "/samples.sam").c_str();
        world.Settings["GeneticFile"] = genetics.c_str();
        world.Settings["RandomDraws"] = randomDrawMethodName(method);
        world.Settings["Threads"] = std::to_string(threads).c_str();
        // The method and the seed are set again in each child, so earlier cases leave no trace in
        // the stream that this case draws from.
        setRandomDrawMethod(method);
        fast_draws::seed(kSeed);
        RunResult r;
        try {
            const auto start = std::chrono::steady_clock::now();
            const double startProcessor = processorSeconds();
            r.ok = world.SimulateGeneticData() == 1;
            r.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            r.processorSeconds = processorSeconds() - startProcessor;
        } catch (const TException&) {
            r.ok = false;
        }
        r.peakMiB = bench::peakResidentMiB();
        std::ostringstream line;
        // Seventeen digits, so the doubles come back through the text unchanged. The field order
        // must match the read below.
        line << std::setprecision(17) << r.ok << ' ' << r.seconds << ' ' << r.processorSeconds
             << ' ' << r.peakMiB;
        return line.str();
    });
    RunResult r;
    std::istringstream fields(text);
    // If the reply is short or garbled, for example because the child ended without writing it,
    // the case counts as failed.
    if (!(fields >> r.ok >> r.seconds >> r.processorSeconds >> r.peakMiB)) r.ok = false;
    // The case folder is removed whether the run passed or failed.
    fs::remove_all(folder);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path example = fs::path(VASTRID2_SOURCE_DIR) / "examples" / "europe_15min";
    std::vector<int> lociCounts;
    std::vector<RandomDrawMethod> methods;
    bool abcRow = false;
    // Starts with 1, so every loci count gets a one-thread run whose wall time is the base of the
    // thread ratio; --threads values of 1 or less add nothing.
    std::vector<int> threadCounts = {1};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--loci" && i + 1 < argc) {
            lociCounts.push_back(std::atoi(argv[++i]));
        } else if (arg == "--abc-row") {
            abcRow = true;
        } else if (arg == "--method" && i + 1 < argc) {
            const std::string name = argv[++i];
            // Any name other than "specified" selects the fast draws.
            methods.push_back(name == "specified" ? RandomDrawMethod::Specified
                                                  : RandomDrawMethod::Fast);
        } else if (arg == "--threads" && i + 1 < argc) {
            const int threads = std::atoi(argv[++i]);
            if (threads > 1) threadCounts.push_back(threads);
        } else {
            std::cerr << "usage: genomic_bench [--loci N]... [--method fast|specified]... "
                         "[--threads N]... [--abc-row]"
                      << std::endl;
            return 1;
        }
    }
    // With no --loci and no --abc-row the defaults are 100, 1000 and 5000 loci; the slope at the
    // end uses the first two.
    if (lociCounts.empty() && !abcRow) lociCounts = {100, 1000, 5000};
    if (methods.empty()) methods = {RandomDrawMethod::Fast};
    const fs::path scratch =
        fs::temp_directory_path() / ("vastrid2-genomic-bench-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    // These files are named relative to the scratch folder in the written settings or in the list
    // files, so they must sit there before the world is built.
    for (const char* name : {"europe_veg2k_list.txt", "europe_veg2f_list.txt", "europe_veg2k.txt",
                             "europe_veg2f.txt", "population.txt"}) {
        fs::copy_file(example / name, scratch / name);
    }
    AOS.close();
    AOS.open((scratch / "vastrid2.log").string());
    std::ofstream console((scratch / "console.txt").string());
    // The model's own console output goes to console.txt; the table reaches the terminal through
    // report, which keeps the original buffer.
    std::streambuf* terminal = std::cout.rdbuf(console.rdbuf());
    std::ostream report(terminal);

    int status = 0;
    try {
        // Must come before writeSettings, writeSamples and writeLoci, which all write to relative
        // paths.
        fs::current_path(scratch);
        writeSettings(example);
        writeSamples(example);
        // The forward run sees the genetic run that follows, as a user's run
        // does (its backward copy is made as the history is written when the
        // lineages can read most of it; every case here can).
        writeLoci("genetics.par", lociCounts.empty() ? 30 : lociCounts[0]);
        World world;
        // The forward run is timed here as processor seconds, so it is comparable with the
        // children's figures.
        const double forwardStart = processorSeconds();
        bench::buildAndGrowWorld(world);
        const double forward = processorSeconds() - forwardStart;
        report << "genomic: Europe 0.25 degree, " << world.grid.landCells.size()
               << " land cells, model 1, EndTime 2000 (forward run " << std::fixed
               << std::setprecision(2) << forward << " s processor); " << kSamples << " x "
               << kGenesPerSample << " genes, diploid, one SNP locus per chromosome\n\n";
        report << std::left << std::setw(34) << "case" << std::right << std::setw(12)
               << "processor s" << std::setw(10) << "wall s" << std::setw(12) << "ms/locus"
               << std::setw(10) << "peak MiB"
               << "\n";
        for (const RandomDrawMethod method : methods) {
            // One processor time per loci count at one thread, in the order of lociCounts, with
            // 0.0 for a failed run, so entries 0 and 1 line up with lociCounts[0] and [1].
            std::vector<double> seconds;
            for (const int loci : lociCounts) {
                // Reset for each loci count. It stays 0 when the one-thread run fails, and then no
                // ratio is printed for the threaded runs.
                double oneThreadWall = 0.0;
                for (const int threads : threadCounts) {
                    // Threads change nothing under the specified draws.
                    if (threads > 1 && method == RandomDrawMethod::Specified) continue;
                    const RunResult r = runCase(world, loci, method, threads, example);
                    std::ostringstream name;
                    name << loci << " loci, " << randomDrawMethodName(method);
                    if (threads > 1) name << ", Threads=" << threads;
                    report << std::left << std::setw(34) << name.str() << std::right;
                    if (!r.ok) {
                        report << "  FAILED (see the log)\n";
                        status = 1;
                        if (threads == 1) seconds.push_back(0.0);
                        continue;
                    }
                    if (threads == 1) {
                        seconds.push_back(r.processorSeconds);
                        oneThreadWall = r.seconds;
                    }
                    // ms/locus divides processor seconds by the loci count; 5.0 s over 1000 loci
                    // prints 5.0.
                    report << std::setw(12) << std::setprecision(2) << r.processorSeconds
                           << std::setw(10) << r.seconds << std::setw(12) << std::setprecision(1)
                           << r.processorSeconds / loci * 1e3 << std::setw(10)
                           << std::setprecision(0) << r.peakMiB;
                    if (threads > 1 && oneThreadWall > 0.0) {
                        report << "   wall " << std::setprecision(2) << r.seconds / oneThreadWall
                               << " x one thread";
                    }
                    report << "\n";
                }
            }
            if (abcRow) {
                // The whole row as a user runs it: the forward run and the genetic simulation.
                const RunResult r = runCase(world, 0, method, 1, example);
                report << std::left << std::setw(34)
                       << std::string("ABC row 50 x 20, 30 DNA, ") + randomDrawMethodName(method)
                       << std::right;
                if (!r.ok) {
                    report << "  FAILED (see the log)\n";
                    status = 1;
                } else {
                    // The forward run's processor time is added to both columns, since the ABC row
                    // is timed as a whole run; ms/locus has no meaning here and shows "-".
                    report << std::setw(12) << std::setprecision(2) << r.processorSeconds + forward
                           << std::setw(10) << r.seconds + forward << std::setw(12) << "-"
                           << std::setw(10) << std::setprecision(0) << r.peakMiB
                           << "  (forward " << std::setprecision(2) << forward << " s included)\n";
                }
            }
            // Only when no case has failed so far, because status covers every earlier method as
            // well. For example, 1.2 s at 100 loci and 6.6 s at 1000 give (6.6 − 1.2) / 900 = 6.0
            // ms per locus and a fixed cost of 1.2 − 0.6 = 0.6 s.
            if (lociCounts.size() >= 2 && status == 0) {
                const double perLocus = (seconds[1] - seconds[0]) / (lociCounts[1] - lociCounts[0]);
                const double fixed = seconds[0] - perLocus * lociCounts[0];
                report << "  " << randomDrawMethodName(method) << ": " << std::setprecision(1)
                       << perLocus * 1e3 << " ms per locus (slope " << lociCounts[0] << " to "
                       << lociCounts[1] << " loci), fixed " << std::setprecision(2)
                       << fixed + forward << " s (" << fixed << " s of the genetic run + "
                       << forward << " s forward)\n";
            }
        }
    } catch (const TException& e) {
        report << "benchmark failed: " << e.message().c_str() << "\n";
        status = 1;
    } catch (const std::exception& e) {
        report << "benchmark failed: " << e.what() << "\n";
        status = 1;
    }
    // cout gets its buffer back before console is closed; leaving the scratch folder first lets
    // remove_all delete it.
    std::cout.rdbuf(terminal);
    std::error_code ignored;
    fs::current_path(fs::temp_directory_path(), ignored);
    fs::remove_all(scratch, ignored);
    return status;
}
