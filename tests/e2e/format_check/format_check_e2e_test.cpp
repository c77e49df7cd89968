// scripts/format-check.sh, for real, on trees larger than one batch.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "process.h"

using namespace tix::e2e;

namespace {

// A tree of `count` formatted files with the style of the project, and the
// file at `bad` (if any) misformatted; returns the path of that file.
std::string MakeTree(const TempDir& dir, int count, int bad) {
    std::filesystem::copy_file(std::string(TIX_SOURCE_DIR) + "/.clang-format", dir / ".clang-format");
    std::string badPath;
    for (int i = 0; i < count; ++i) {
        const std::string sub = dir / ("d" + std::to_string(i % 7));
        std::filesystem::create_directories(sub);
        const std::string path = sub + "/f" + std::to_string(i) + (i % 2 == 0 ? ".cpp" : ".h");
        if (i == bad) {
            WriteFile(path, "int   f" + std::to_string(i) + "( ){return 1 ;}\n");
            badPath = path;
        } else {
            WriteFile(path, "int f" + std::to_string(i) + "() {\n    return 1;\n}\n");
        }
    }
    return badPath;
}

RunResult Check(const std::string& dir) {
    ProcessOptions o;
    o.argv = {std::string(TIX_SOURCE_DIR) + "/scripts/format-check.sh", dir};
    o.env = {{"CLANG_FORMAT", TIX_CLANG_FORMAT}};
    return RunProgram(o, 120000);
}

}  // namespace

TEST(FormatCheck, OneMisformattedFileAmongSeveralBatchesFailsAndIsNamed) {
    // 450 files in d0..d6, three batches: the culprit in the last one (d6), or none (-1).
    for (const int culprit : {447, -1}) {
        TempDir dir("tix-e2e-format");
        const std::string bad = MakeTree(dir, 450, culprit);
        const RunResult r = Check(dir.Path());
        if (culprit < 0) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out, "format-check: 450 files formatted\n");
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "not formatted: " + bad + "\n") << "culprit " << culprit;
        EXPECT_EQ(r.err, "format-check: 1 of 450 files differ from .clang-format (clang-format -i <file>)\n");
    }
}
