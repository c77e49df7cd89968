#ifndef KIBO_ANALYZERS_TEST_CORRELATION_TEST_TREE_H
#define KIBO_ANALYZERS_TEST_CORRELATION_TEST_TREE_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tix/platform/sysroot.h"

namespace correlation_test {

namespace fs = std::filesystem;

// A run tree below <tmp>/opt/usr/run/, the temporary directory being the root override.
class Tree {
  public:
    Tree() {
        char pattern[] = "/tmp/kibo-correlation-XXXXXX";
        root_ = ::mkdtemp(pattern);
        path_ = root_ + "/opt/usr/run/";
        for (const char* dir :
             {"json", "raw_data/cpu", "raw_data/ddr", "raw_data/sched", "csv", "env_info"}) {
            fs::create_directories(path_ + dir);
        }
        tix::platform::SetSysRootForTest(root_);
    }
    ~Tree() { fs::remove_all(root_); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    const std::string& Path() const { return path_; }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(path_ + name) << text;
    }
    void CopyFixture(const std::string& name) const {
        fs::copy(std::string(KIBO_CORRELATION_FIXTURES) + "/" + name, path_,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    // The one correlation table ("" when there is none or several).
    std::string Table() const {
        std::vector<std::string> found;
        const std::string dir = path_ + "csv/correlation";
        if (fs::exists(dir)) {
            for (const auto& e : fs::directory_iterator(dir)) {
                found.push_back(e.path().string());
            }
        }
        return found.size() == 1 ? found.front() : std::string();
    }

  private:
    std::string root_;
    std::string path_;
};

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
