/*
 * Gives the correlation tests a run directory below opt/usr/run/ in a temporary root, and small
 * helpers to read a file and to search a text. Building a Tree also redirects the system root for
 * the process, so it has to exist before the code under test resolves its paths.
 */
#ifndef KIBO_ANALYZERS_TEST_CORRELATION_TEST_TREE_H
#define KIBO_ANALYZERS_TEST_CORRELATION_TEST_TREE_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kibo/test_tree.h"
#include "tix/platform/sysroot.h"

namespace correlation_test {

namespace fs = std::filesystem;

// A run tree below <tmp>/opt/usr/run/, the temporary directory being the root override.
class Tree : public kibo::test_files::TestTree {
  public:
    // The base class creates the directories first. Root() is valid only after that, which is why
    // the override is set in the body.
    Tree()
        : TestTree("kibo-correlation",
                   {"json", "raw_data/cpu", "raw_data/ddr", "raw_data/sched", "csv", "env_info"},
                   "opt/usr/run/") {
        tix::platform::SetSysRootForTest(Root());
    }

    void CopyFixture(const std::string& name) const {
        fs::copy(std::string(KIBO_CORRELATION_FIXTURES) + "/" + name, Path(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    // The one correlation table ("" when there is none or several).
    std::string Table() const {
        std::vector<std::string> found;
        const std::string dir = Path() + "csv/correlation";
        if (fs::exists(dir)) {
            for (const auto& e : fs::directory_iterator(dir)) {
                found.push_back(e.path().string());
            }
        }
        return found.size() == 1 ? found.front() : std::string();
    }
};

// A file that cannot be opened gives "", just like an empty one.
inline std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool Has(const std::string& text, const std::string& fragment) {
    return text.find(fragment) != std::string::npos;
}

}  // namespace correlation_test

#endif
