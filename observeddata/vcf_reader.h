#pragma once
// Reads the DNA and SNP sites of a VCF 4.x file: one record per site, GT
// calls (phased or not) of one allele per column with haploid data, two with
// GenotypicData=1; '.' is a missing allele. The file gives the DNA and the SNP
// data of the genetic parameter file.
//
// Columns: with a population map, each column's name is an individual of the
// map; without one, a column named "<sample>_<k>" (as the simulations' VCF
// files name them) belongs to the sample of that name. A sample's genes are
// its columns in file order.
//
// Chromosomes: when every CHROM (and ##contig ID) is a number from 1 to the
// number of chromosomes of the genetic parameter file, it is that chromosome;
// otherwise the names, in order of first appearance (##contig lines first),
// are the chromosomes that hold DNA or SNP loci, in order, and there must be
// as many. A site's data type is its INFO DT when given, else the sequence
// type of its chromosome; on a chromosome holding both, POS (counted from 1
// over the chromosome's loci) places it in its block. Within a chromosome
// positions increase, and a chromosome has no more sites of a type than loci.
// DNA alleles are single bases (A, C, G, T); a SNP site has two alleles.

#include <string>

class ObservedData;
class PopulationMap;

void readVcfFile(const std::string& file, const PopulationMap& populations, ObservedData& data);
