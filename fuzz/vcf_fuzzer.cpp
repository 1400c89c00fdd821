// A VCF file of observed data, read against a fixed layout (haploid or diploid by the first byte,
// its gaps noted as a mask by its third bit; columns named <sample>_<k>, or individuals i1.. of a
// population map when its second bit is set), then its statistics.

#include "fuzz_support.h"
#include "observed_layout_for_fuzzing.h"
#include "observeddata/vcf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::scratchFolder();
    const unsigned selector = fuzz_support::takeSelector(data, size);
    const ObservedLayout layout = fuzz_support::observedLayout((selector & 1u) != 0);
    const std::string path = fuzz_support::writeFile("observed.vcf", data, size);
    try {
        PopulationMap populations;
        if ((selector & 2u) != 0) {
            populations = PopulationMap(
                fuzz_support::writeFile("popmap.txt", "i1 A\ni2 A\ni3 B\ni4 A\ni5 A\ni6 B\n"),
                layout);
        }
        ObservedData observed(layout);
        LocusGaps gaps;  // as when the file is the mask of the simulations
        if ((selector & 4u) != 0) observed.recordGaps(&gaps);
        readVcfFile(path, populations, observed);
        fuzz_support::computeStatistics(layout, observed);
    } catch (const TException&) {
    }
    return 0;
}
