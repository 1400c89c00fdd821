#pragma once
// Reads the microsatellite data of a Genepop file: a title line, the locus
// names (one per line, or several on a line separated by commas) up to the
// first "Pop" line, then one line per individual, "name, genotype genotype
// ...", each "Pop" line starting the next population. A genotype gives one
// allele (haploid data) or two (GenotypicData=1), each in 2 or 3 digits, the
// same for the whole file; 0, 00 or 000 is a missing allele. The allele codes
// are taken as repeat numbers (the range, variance and M statistics need
// codes that grow by one per repeat). Loci follow the microsatellite loci of
// the genetic parameter file in order, and there must be as many.
//
// With a population map each individual's sample is the map's; without one,
// the populations are the samples of the sample file, in order.

#include <string>

class ObservedData;
class PopulationMap;

void readGenepopFile(const std::string& file, const PopulationMap& populations, ObservedData& data);
