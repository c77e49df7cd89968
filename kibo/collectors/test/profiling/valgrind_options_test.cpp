// The launch settings of the cache and heap profile collectors: a program path that
// valgrind would read as an option or cannot start, and a variable name that no
// environment holds, leave that process out; values with shell characters are
// plain text and are kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <rapidjson/document.h>

#include "kibo/collectors/bench_collector.h"
#include "kibo/collectors/cache_grind_collector.h"
#include "kibo/collectors/massif_collector.h"

namespace kibo {
namespace {

namespace fs = std::filesystem;

// Runs one table of settings against a collector type, so both collectors have to give the same
// messages apart from their tag. The tag is also the key of the collector's section in the
// configuration.
template <typename Collector>
void CheckLaunchSettings(const std::string& tag) {
    // The running test binary serves as the valid program: its resolved path is absolute and it is
    // certainly executable.
    const std::string exe = fs::canonical("/proc/self/exe").string();
    char tmpl[] = "/tmp/kibo-valgrind-opt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string plain = dir + "/not_executable";
    // The temporary stream is closed at the end of the statement, so the file exists, complete,
    // before chmod changes its mode.
    std::ofstream(plain) << "#!/bin/sh\n";
    ASSERT_EQ(chmod(plain.c_str(), 0644), 0);
    const std::string runnable = dir + "/x";  // a short name, shown whole in the parameter line
    std::ofstream(runnable) << "#!/bin/sh\n";
    // This file has to be executable: the case that appends a NUL and "x" to its path would
    // otherwise be refused for the wrong reason. Read as a C string, that path ends at the NUL and
    // names a file that can be started.
    ASSERT_EQ(chmod(runnable.c_str(), 0755), 0);

    const std::string refusedPath =
        " Bin path of process:app is not an absolute path of an executable file!\n";
    const std::string refusedVariable = " Env_variables of process:app hold an illegal variable: ";
    const std::string bin =
        "ProcessRunSetting.app.bin_path: expected the absolute path of an executable file, found ";
    // Goes behind the variable's name, so the name "A B" gives
    // "ProcessRunSetting.app.env_variables.A B: expected a variable name ..., found" and then the
    // value in quotes.
    const std::string variable =
        ": expected a variable name of letters, digits and \"_\" with a string value without NUL, found ";
    const std::string env = "ProcessRunSetting.app.env_variables.";
    const std::string name = tag +
                             ".process[0]: expected a process name: not empty, no \"/\", no leading \"-\", "
                             "no control character, found ";
    struct Case {
        std::string name;     // the process name
        std::string setting;  // its ProcessRunSetting object
        std::string err;      // after the tag; "" when the process is kept
        std::string param;    // after "parameter "
    } cases[] = {
        {"app", R"({"bin_path": ")" + exe + R"(", "env_variables": {}})", "", ""},
        {"app",
         R"({"bin_path": ")" + exe +
             R"(", "env_variables": {"_A1": "$(touch x) `y` 'z' \"w\"", "B": ""}, "permexec": false,)"
             R"( "permexec_alloc_group": "g 1 > out"})",
         "", ""},
        {"app", R"({"bin_path": "-x", "env_variables": {}})", refusedPath, bin + "\"-x\""},
        {"app", R"({"bin_path": "--log-file=/tmp/x", "env_variables": {}})", refusedPath,
         bin + "\"--log-file=/tmp/x\""},
        {"app", R"({"bin_path": "bin/app", "env_variables": {}})", refusedPath, bin + "\"bin/app\""},
        {"app", R"({"bin_path": "", "env_variables": {}})", refusedPath, bin + "\"\""},
        {"app", R"({"bin_path": ")" + dir + R"(", "env_variables": {}})", refusedPath,
         bin + "\"" + dir + "\""},
        {"app", R"({"bin_path": ")" + plain + R"(", "env_variables": {}})", refusedPath,
         bin + "\"" + plain + "\""},
        {"app", R"({"bin_path": ")" + dir + R"(/missing", "env_variables": {}})", refusedPath,
         bin + "\"" + dir + "/missing\""},
        {"app", R"({"bin_path": ")" + runnable + R"(\u0000x", "env_variables": {}})", refusedPath,
         bin + "\"" + runnable + "\\u0000x\""},
        {"app", R"({"bin_path": ")" + exe + R"(", "env_variables": {"A B": "1"}})", refusedVariable + "A B\n",
         env + "A B" + variable + "\"1\""},
        {"app", R"({"bin_path": ")" + exe + R"(", "env_variables": {"1X": "1"}})", refusedVariable + "1X\n",
         env + "1X" + variable + "\"1\""},
        {"app", R"({"bin_path": ")" + exe + R"(", "env_variables": {"X=Y": "1"}})", refusedVariable + "X=Y\n",
         env + "X=Y" + variable + "\"1\""},
        {"app", R"({"bin_path": ")" + exe + R"(", "env_variables": {"": "1"}})", refusedVariable + "\n",
         env + variable + "\"1\""},
        {"app", R"({"bin_path": ")" + exe + R"J(", "env_variables": {"A": "1", "$(x)": "1"}})J",
         refusedVariable + "$(x)\n", env + "$(x)" + variable + "\"1\""},
        {"app", R"({"bin_path": ")" + exe + R"(", "env_variables": {"A": "a\u0000b"}})",
         refusedVariable + "A\n", env + "A" + variable + "\"a\\u0000b\""},
        {"app",
         R"({"bin_path": ")" + exe +
             R"(", "env_variables": {}, "permexec": true, "permexec_alloc_group": "g\u0000"})",
         " Permexec_alloc_group of process:app holds a NUL character!\n",
         "ProcessRunSetting.app.permexec_alloc_group: expected a string without NUL, found \"g\\u0000\""},
        {"-app", R"({"bin_path": ")" + exe + R"(", "env_variables": {}})",
         " Illegal process name [-app]: it starts with \"-\"!\n", name + "\"-app\""},
        {"a/b", R"({"bin_path": ")" + exe + R"(", "env_variables": {}})",
         " Illegal process name [a/b]: it holds \"/\"!\n", name + "\"a/b\""},
    };
    for (const Case& c : cases) {
        // The process name is pasted in unescaped, both in the process list and as the key of its
        // settings, so a case may not use a name that JSON would have to escape.
        const std::string json = "{\"" + tag + R"(": {"process": [")" + c.name + R"("], "duration": 1},)" +
                                 R"( "ProcessRunSetting": {")" + c.name + "\": " + c.setting + "}}";
        rapidjson::Document config;
        ASSERT_FALSE(config.Parse(json.c_str(), json.size()).HasParseError()) << json;
        // A new collector for each case keeps a process accepted or refused earlier from affecting
        // the next.
        Collector collector(tag);
        testing::internal::CaptureStderr();
        // The check passes either way; a refused process is only left out.
        EXPECT_TRUE(collector.CheckOption(config, "collector")) << json;
        const std::string err = testing::internal::GetCapturedStderr();
        // A refusal prints three lines, each starting with the tag: the reason, the parameter with
        // the value found, and the skip notice. The whole output is compared, so a kept process
        // must print nothing at all and a refused one nothing more.
        const std::string expected = c.err.empty() ? ""
                                                   : "[" + tag + "]" + c.err + "[" + tag + "] parameter " +
                                                         c.param + "\n[" + tag + "] Skipping this process!\n";
        EXPECT_EQ(err, expected) << json;
    }
    fs::remove_all(dir);
}

TEST(ValgrindLaunchSettings, CacheProfile) {
    CheckLaunchSettings<CacheGrindCollector>("CacheGrindCollector");
}

TEST(ValgrindLaunchSettings, HeapProfile) {
    CheckLaunchSettings<MassifCollector>("MassifCollector");
}

// A benchmark record that cannot be written names the collector and the reason, once
// per record, and fails the collection.
TEST(BenchRecords, UnwritableRecordNamesTheCollector) {
    char tmpl[] = "/tmp/kibo-bench-rec-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    fs::create_directories(dir + "/bin");
    std::ofstream(dir + "/bin/perf") << "#!/bin/sh\nexit 0\n";
    ASSERT_EQ(chmod((dir + "/bin/perf").c_str(), 0755), 0);
    // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
    const std::string oldPath = std::getenv("PATH");
    // The directory goes in front so that a lookup of perf finds the script first, while sh and
    // other tools are still found behind it.
    setenv("PATH", (dir + "/bin:" + oldPath).c_str(), 1);
    rapidjson::Document config;
    config.Parse(R"({"BenchCollector": {"job": ["memset"]}})");
    BenchCollector bench("BenchCollector");
    ASSERT_TRUE(bench.CheckOption(config, "collector"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Not even "out" exists under the temporary directory, so opening the record fails with "No
    // such file or directory".
    const bool collected = bench.Collect(config, dir + "/out/", nullptr);  // no "json/" in the output tree
    // Standard output is captured to keep it out of the test log; its text is dropped.
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // Restored before the checks, since the environment is shared by all tests in this process.
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_FALSE(collected);
    // The message is checked in two pieces, up to the fixed start of the file name and from
    // ".data" on; the part between them is left open.
    EXPECT_NE(err.find("[BenchCollector] writing " + dir + "/out/json/soc_mem_throughput_info_"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(".data failed: No such file or directory\n"), std::string::npos) << err;
    // The utility layer must stay silent about the same failure, or one record would be reported
    // twice.
    EXPECT_EQ(err.find("[kibo_utils]"), std::string::npos) << err;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kibo
