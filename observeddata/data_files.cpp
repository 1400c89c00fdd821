/*
 * Chooses the reader for an observed data file from its first 64 KiB and passes it the file name;
 * each reader opens the file again for itself.
 */
#include "observeddata/data_files.h"

#include <fstream>

#include "foundations/exception.h"
#include "foundations/log.h"
#include "observeddata/genepop_reader.h"
#include "observeddata/observed_data.h"
#include "observeddata/qdx_reader.h"
#include "observeddata/vcf_reader.h"

void readObservedDataFile(const std::string& file, const PopulationMap& populations,
                          ObservedData& data) {
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        throw TException(my_string(("the data file '" + file + "' cannot be opened").c_str()));
    }
    std::string start(65536, '\0');
    in.read(&start[0], static_cast<std::streamsize>(start.size()));
    // Keeps only the bytes actually read. Without this, a file shorter than 64 KiB would leave
    // trailing zero bytes in the buffer, and the search for "[Profile]" would also run over them.
    start.resize(static_cast<size_t>(in.gcount()));
    if (start.compare(0, 16, "##fileformat=VCF") == 0) {
        reportLine("Reading the VCF file '" + file + "'");
        readVcfFile(file, populations, data);
    } else if (start.find("[Profile]") != std::string::npos) {
        reportLine("Reading the project file '" + file + "'");
        readQdxFile(file, data);
    } else {
        reportLine("Reading the Genepop file '" + file + "'");
        readGenepopFile(file, populations, data);
    }
}
