// Writes the reference bags of tests/data/bag: one small file per format
// version, and two compressed ones. They were written once and committed, so
// that the reader's tests check files this tree's writer did not just write.
// Only rerun it for a new format version (and commit the new file alone):
//   tix_make_reference_bags <tests/data/bag>
#include <cstdio>
#include <string>

#include "reference_bags.h"
#include "tix/base/standard_output.h"

namespace {

int Run(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tix_make_reference_bags <directory>\n");
        return 2;
    }
    for (const bagref::Reference& ref : bagref::References()) {
        const std::string path = std::string(argv[1]) + "/" + ref.file;
        if (!bagref::Write(path, ref)) {
            std::fprintf(stderr, "tix_make_reference_bags: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return tix::base::RunCheckedMain([&] { return Run(argc, argv); });
}
