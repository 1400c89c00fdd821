// The gene tree is computed, never written: nothing in genetree/ may include
// an output writer of geneticoutput/ (the writers read the trees, not the
// other way round).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(FolderDependenciesTest, GenetreeIncludesNoOutputWriter) {
    const std::filesystem::path folder = std::filesystem::path(VASTRID2_SOURCE_DIR) / "genetree";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".h" && extension != ".cpp") continue;
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            EXPECT_EQ(line.rfind("#include \"geneticoutput/", 0), std::string::npos)
                << entry.path().filename().string() << ":" << number << ": " << line;
        }
    }
    EXPECT_GT(files, 10);
}

}  // namespace
