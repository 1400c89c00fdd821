#pragma once
// A data file of observed genes in any of the formats read (project file,
// VCF, Genepop), recognised from its content: "##fileformat=VCF" on the first
// line, "[Profile]" in its first 64 KiB for a project file, anything else is
// read as Genepop.

#include <string>

class ObservedData;
class PopulationMap;

// Reads the file into data with the reader of its format; says which on the
// console and in the log. Raises TException when the file cannot be opened.
void readObservedDataFile(const std::string& file, const PopulationMap& populations,
                          ObservedData& data);
