#pragma once
// What the log records so that a run can be traced and rerun: the program's
// version and build, the command line, the working directory, every settings
// line as read, and every input file with its size and SHA-256.

#include <string>
#include <vector>

class World;
class TSettings;

// "vastrid2 <version>".
std::string programVersionLine();
// Compiler, build type and flags, 32 or 64 bits.
std::string programBuildLine();
// The working directory, or a note when it cannot be had.
std::string workingDirectory();

// Version, build, command line, working directory and the settings lines.
void writeRunProvenance(const std::vector<std::string>& commandLine, const TSettings& settings);

// Every input file the run reads that exists: the settings file, every file a
// settings key names (the lists of tables under their own names) and the
// tables the lists name; path, size and SHA-256 of each.
std::vector<std::string> runInputFiles(const World& world);
void writeInputFileProvenance(const World& world);

// One warning (console and log) per settings line whose key the program does
// not know, with the closest known key. Returns the number of warnings.
int warnUnknownSettingsKeys(const TSettings& settings);
