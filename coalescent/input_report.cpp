/*
 * Formats messages about the input files: a shared place text names the file and, when known, the
 * line; the detail goes to both the log and the console, and a refusal reports its text and then
 * throws it.
 */
#include "coalescent/input_report.h"

#include <iostream>
#include <istream>

#include "foundations/exception.h"
#include "foundations/log.h"

namespace coalescent_input {

void logText(const std::string& text) {
    AOS << text;
}

namespace {
std::string place(const std::string& what, const std::string& file, int line) {
    std::string text = what + " '" + file + "'";
    if (line > 0) text += ", line " + std::to_string(line);
    return text;
}
}  // namespace

void reportWhere(const std::string& what, const std::string& file, int line,
                 const std::string& detail) {
    std::string text = "   (in " + place(what, file, line);
    if (!detail.empty()) text += ": " + detail;
    reportLine(text + ")");
}

void refuse(const std::string& what, const std::string& file, int line,
            const std::string& problem) {
    const std::string text = "ERROR: " + place(what, file, line) + ": " + problem;
    reportLine(text);
    // The exception carries the same text that was just reported.
    throw TException(my_string(text.c_str()));
}

bool readTextLine(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) return false;
    // Dropping a final carriage return makes CRLF files read the same as LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace coalescent_input
