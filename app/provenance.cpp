/*
 * Writes the log's provenance blocks and the warnings for unknown settings keys.
 * writeRunProvenance puts the program and build lines, the command line, the working directory and
 * the settings lines between a fixed start marker and end marker. writeInputFileProvenance puts
 * each file that runInputFiles collects, with its size and SHA-256, between the same markers.
 * runInputFiles gathers the settings file, the raw file values of the input-file keys and the
 * paths held by five table change lists. It drops empty paths, paths that are not regular files
 * and repeated paths. warnUnknownSettingsKeys checks each line read against the known-key list.
 */
#include "app/provenance.h"

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <set>

#include "app/known_settings_keys.h"
#include "app/world.h"
#include "foundations/log.h"
#include "foundations/sha256.h"

#ifndef VASTRID2_VERSION
// These fallbacks apply when the build defines no version, build type or flags; the printed
// strings then read 'unknown'.
#define VASTRID2_VERSION "unknown"
#endif
#ifndef VASTRID2_BUILD_TYPE
#define VASTRID2_BUILD_TYPE "unknown"
#endif
#ifndef VASTRID2_CXX_FLAGS
#define VASTRID2_CXX_FLAGS "unknown"
#endif

namespace fs = std::filesystem;

namespace {

// Both blocks open and close with this same pair of lines.
const char* const kProvenanceStart = "---- Provenance ----";
const char* const kProvenanceEnd = "---- End of provenance ----";

std::string compilerName() {
#if defined(__clang__)
    // clang also defines __GNUC__, so it must be tested first or it would be reported as g++.
    return std::string("clang ") + __clang_version__;
#elif defined(__GNUC__)
    return std::string("g++ ") + __VERSION__;
#else
    return "unknown compiler";
#endif
}

// The keys whose values name files the run reads.
const char* const kInputFileKeys[] = {"PresVegetationFile", "LGMVegetationFile", "AltitudeTopoFile",
                                      "RoughnessTopoFile",  "HydroFile",         "mMapFile",
                                      "Veg2KFile",          "Veg2FFile",         "Veg2K_P2_File",
                                      "Veg2F_P2_File",      "Veg2mFile",         "VostokFile",
                                      "SeaLevelFile",       "PopDensityFile",    "ArrivalCellFile",
                                      "SampleFile",         "GeneticFile"};

}  // namespace

std::string programVersionLine() {
    return std::string("vastrid2 ") + VASTRID2_VERSION;
}

std::string programBuildLine() {
    std::string flags = VASTRID2_CXX_FLAGS;
    while (!flags.empty() && flags.front() == ' ') flags.erase(flags.begin());
    return compilerName() + ", " + VASTRID2_BUILD_TYPE + " build, flags '" + flags + "', " +
           std::to_string(sizeof(void*) * 8) + " bit";
}

std::string workingDirectory() {
    std::error_code error;
    const fs::path here = fs::current_path(error);
    // The error_code overload does not throw, so a failure becomes a note in the log line instead
    // of ending the run.
    if (error) return "(unknown: " + error.message() + ")";
    return here.string();
}

void writeRunProvenance(const std::vector<std::string>& commandLine, const TSettings& settings) {
    AOS << kProvenanceStart << "\n";
    AOS << "Program: " << programVersionLine() << "\n";
    AOS << "Build: " << programBuildLine() << "\n";
    AOS << "Command line:";
    for (const std::string& argument : commandLine) AOS << " " << argument;
    AOS << "\n";
    AOS << "Working directory: " << workingDirectory() << "\n";
    AOS << "Settings file '" << settings.fileName << "', the lines that give a key:\n";
    for (const TSettingsLine& line : settings.linesRead()) {
        AOS << "  line " << line.number << ": " << line.text << "\n";
    }
    AOS << kProvenanceEnd << std::endl;
}

std::vector<std::string> runInputFiles(const World& world) {
    std::vector<std::string> files;
    std::set<std::string> seen;
    auto add = [&](const std::string& path) {
        std::error_code error;
        // Skips empty values, paths that are not existing regular files (the status error is
        // swallowed) and paths already added. seen.insert fails on a duplicate, so each path
        // appears once, in first-seen order.
        if (path.empty() || !fs::is_regular_file(path, error) || !seen.insert(path).second) return;
        files.push_back(path);
    };
    const TSettings& settings = world.Settings;
    add(settings.fileName.c_str());
    // The file's own values: some keys are replaced in the store during the build.
    for (const char* key : kInputFileKeys) {
        // Stays empty when no line gives the key, and add then skips it.
        std::string value;
        for (const TSettingsLine& line : settings.linesRead()) {
            if (std::string(line.key.c_str()) != key) continue;
            my_string text = line.text.extract_after('=');
            text.trim_blanks();
            value = text.c_str();  // the last line for a key wins
        }
        add(value);
    }
    // The paths inside the five change lists. A table already added through its own key is not
    // listed twice.
    for (const TTableChangeList* list :
         {&world.tables.kList, &world.tables.fList, &world.tables.mList, &world.tables.kListP2,
          &world.tables.fListP2}) {
        for (const my_string& path : list->paths) add(path.c_str());
    }
    return files;
}

void writeInputFileProvenance(const World& world) {
    AOS << kProvenanceStart << "\n";
    AOS << "Input files (path, bytes, SHA-256):\n";
    for (const std::string& path : runInputFiles(world)) {
        std::string digest;
        uint64_t size = 0;
        // A file that cannot be read when it is hashed gets a line saying so, and the block goes
        // on with the next file.
        if (sha256OfFile(path, digest, size)) {
            AOS << "  " << path << "  " << size << "  " << digest << "\n";
        } else {
            AOS << "  " << path << "  cannot be read\n";
        }
    }
    AOS << kProvenanceEnd << std::endl;
}

int warnUnknownSettingsKeys(const TSettings& settings) {
    int warnings = 0;
    // Each unknown line gives its own warning, so a key repeated on three lines warns three times.
    // The suggestion is the closest known key however far away it is; e.g. 'Thread' gives
    // 'Threads'.
    for (const TSettingsLine& line : settings.linesRead()) {
        const std::string key = line.key.c_str();
        if (isKnownSettingsKey(key)) continue;
        const std::string text = "WARNING: unknown key '" + key + "' in the settings file '" +
                                 settings.fileName.c_str() + "', line " +
                                 std::to_string(line.number) + "; did you mean '" +
                                 closestKnownSettingsKey(key) + "'? The line has no effect.";
        AOS << text << std::endl;
        std::cout << text << std::endl;
        ++warnings;
    }
    return warnings;
}
