#pragma once
// Reads the genes of a project file (.qdx) as the simulations write it (see
// geneticoutput/quorlan_writer.h): each sample block's SampleName names a
// sample of the sample file, and each gene's line holds one field per
// chromosome of the genetic parameter file, after a tab. Within a
// chromosome's field the loci follow the genetic parameter file: a DNA base
// (A, G, C, T) or an RFLP or SNP state is one character, a microsatellite
// a number (its repeat number plus 500); blanks between loci are allowed and
// not needed, except between two microsatellites. '?' (and 'N' for DNA) is a
// missing gene. The file gives every data type of the genetic parameter file.

#include <string>

class ObservedData;

void readQdxFile(const std::string& file, ObservedData& data);
