// The project file (.qdx) of observed data, read against a fixed layout (haploid or diploid by the
// first byte), then its statistics.

#include "fuzz_support.h"
#include "observed_layout_for_fuzzing.h"
#include "observeddata/qdx_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::scratchFolder();
    const unsigned selector = fuzz_support::takeSelector(data, size);
    const ObservedLayout layout = fuzz_support::observedLayout((selector & 1u) != 0);
    const std::string path = fuzz_support::writeFile("observed.qdx", data, size);
    try {
        ObservedData observed(layout);
        LocusGaps gaps;  // as when the file is the mask of the simulations
        if ((selector & 4u) != 0) observed.recordGaps(&gaps);
        readQdxFile(path, observed);
        fuzz_support::computeStatistics(layout, observed);
    } catch (const TException&) {
    }
    return 0;
}
