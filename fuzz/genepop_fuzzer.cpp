// A Genepop file of observed data, read against a fixed layout (haploid or diploid by the first
// byte; populations in sample order, or a population map of individuals i1.. when its second bit
// is set; its gaps noted as a mask by its third bit), then its statistics.

#include "observed_layout_for_fuzzing.h"
#include "observeddata/genepop_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_support::fuzzMappedObservedFile(data, size, "observed.gen", readGenepopFile);
}
