#pragma once
// Running shell commands and the tools users combine with vastrid2 (GDAL,
// bcftools, Debian's Python) from the end-to-end tests. A test
// that needs a missing tool skips; CI installs them (.ci/run).

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "foundations/address_sanitizer.h"
#include "support/test_support.h"

namespace e2e_tools {

inline std::string quote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a shell command with standard input closed; console = stdout + stderr.
inline test_support::RunResult runShell(const std::string& command) {
    test_support::RunResult result;
    FILE* pipe = popen(("( " + command + " ) </dev/null 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> chunk{};
    size_t got = 0;
    while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        result.console.append(chunk.data(), got);
    }
    const int status = pclose(pipe);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline bool hasCommand(const std::string& name) {
    return runShell("command -v " + quote(name)).exitStatus == 0;
}

inline std::string sourcePath(const std::string& relative) {
    return std::string(VASTRID2_SOURCE_DIR) + "/" + relative;
}

// A copy of a folder of the repository (an example) in a scratch folder.
inline void copyFolder(const std::string& from, const test_support::ScratchDir& to,
                       const std::string& into = "") {
    namespace fs = std::filesystem;
    const std::string target = into.empty() ? to.path() : to.file(into);
    fs::create_directories(target);
    fs::copy(from, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // An example run in place leaves outputs in the source folder; they are no input.
    fs::remove_all(target + "/GeneticsOutput");
    fs::remove(target + "/vastrid2.log");
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every file written in a folder (symbolic links to the inputs left out), by
// relative path, a gzip file by its content; the clock seed line, the one
// line a seeded run does not fix, is dropped from the log and the console.
inline std::map<std::string, std::string> writtenFiles(const std::string& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        const std::string path = entry.path().string();
        // A compressed file (the log and statistics a row keeps) by its content.
        const bool compressed = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
        const std::string content = compressed ? runShell("gzip -dc " + quote(path)).console
                                               : test_support::readFile(path);
        std::string text;
        for (const std::string& line : test_support::splitLines(content)) {
            // The clock seed and the log's working directory differ between reruns.
            if (contains(line, "Random generator initialized with") ||
                line.rfind("Working directory: ", 0) == 0) {
                continue;
            }
            text += line + "\n";
        }
        files[fs::relative(entry.path(), folder).string()] = text;
    }
    return files;
}

// Built with AddressSanitizer: the slowest example runs only in the release pass.
constexpr bool kSanitizedBuild = kAddressSanitizerBuild;

}  // namespace e2e_tools
