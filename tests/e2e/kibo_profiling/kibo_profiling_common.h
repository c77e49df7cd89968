// Shared by the profiling end-to-end tests: kibo under the root override, a
// configuration below <root>/opt/usr/, and the files of the one run directory.
#ifndef TESTS_E2E_KIBO_PROFILING_COMMON_H
#define TESTS_E2E_KIBO_PROFILING_COMMON_H

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "kibo_tree.h"

namespace kibo_profiling {

namespace fs = std::filesystem;

inline std::string Modes(const std::string& collect, const std::string& rootExtra) {
    return R"({"ManagerParam": {"parallelCollectMode": [], "collectMode": [)" + collect +
           R"(], "analyzeMode": [], "optimizeMode": [], "compareMode": {"comparatorName": [], "versionMap": {}}})" +
           rootExtra + "}";
}

using tix::e2e::Has;

class KiboRun : public ::testing::Test, protected tix::e2e::KiboTree {
  protected:
    KiboRun() : KiboTree("kibo_demo", Proc::kNone, "kibo-prof") {
        fs::create_directories(root_ + "/bin");
        // The processors as the machine has them; a test may write its own.
        fs::create_directories(root_ + "/proc");
        tix::e2e::WriteFile(root_ + "/proc/cpuinfo", tix::e2e::ReadFile("/proc/cpuinfo"));
    }

    tix::e2e::RunResult Kibo(const std::string& config) {
        tix::e2e::ProcessOptions o = Options(WriteConfig(config));
        o.env["PATH"] = root_ + "/bin:/usr/bin:/bin:/usr/sbin:/sbin";
        o.cwd = root_;
        return tix::e2e::RunProgram(o, 300000);
    }

    // Names in the directory matching the expression.
    static std::vector<std::string> Files(const std::string& dir, const std::string& expression) {
        std::vector<std::string> names;
        if (!fs::is_directory(dir)) {
            return names;
        }
        const std::regex re(expression);
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (std::regex_match(name, re)) {
                names.push_back(name);
            }
        }
        return names;
    }
};

}  // namespace kibo_profiling

#endif
