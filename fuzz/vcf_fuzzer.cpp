// A VCF file of observed data, read against a fixed layout (haploid or diploid by the first byte,
// its gaps noted as a mask by its third bit; columns named <sample>_<k>, or individuals i1.. of a
// population map when its second bit is set), then its statistics.

#include "observed_layout_for_fuzzing.h"
#include "observeddata/vcf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_support::fuzzMappedObservedFile(data, size, "observed.vcf", readVcfFile);
}
