// Start-up refusals: each ends at once with status 255, a clear line in the
// log (standard error) and nothing on standard output.

#include <gtest/gtest.h>

#include "loadforge_e2e.h"

namespace {

// Runs the loadforge binary with no argument or with a start-up it must refuse, and checks exit
// status, standard output and log text. The first test needs no directory and compares the whole
// log, so one extra line would fail it. The second writes one configuration per table row into a
// shared RunDir, starts them all, then collects them in a second loop and looks only for fragments
// of the log.
TEST(LoadforgeStartup, NoArgument) {
    tix::e2e::ProcessOptions options;
    options.argv = {LOADFORGE_BIN};
    tix::e2e::RunResult r = tix::e2e::RunProgram(options, lf::kLineWaitMs);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Input error! Please input config path!\n");
    EXPECT_EQ(r.out, "");
}

TEST(LoadforgeStartup, RefusedConfigurations) {
    lf::RunDir dir;
    struct Case {
        const char* name;
        std::string yaml;  // empty: the file does not exist
        std::vector<std::string> expected;
        std::map<std::string, std::string> env;
    } cases[] = {
        {"missing", "", {"happen error, the message is: "}, {}},
        {"bad", "VRS:\n  Level: [1, 2\n", {"happen error, the message is: "}, {}},
        {"vrs-level",
         "VRS:\n  Lvl: 2\n",
         {"Cannot find VRS: Level in Config File!", "Loadforge parse failed"},
         {}},
        {"venc-level", "VENC: 3\n", {"Cannot find VENC: Level in Config File!"}, {}},
        {"npu-file",
         "NPU:\n  Level: 1\n",
         {"Cannot find NPU: File in Config File!", "Loadforge parse failed"},
         {}},
        {"vrs-11",
         "VRS:\n  Level: 11\n",
         {"() |  vrs stress level:[0, 10], now is : 11", "Loadforge parse failed"},
         {}},
        // Refused before 4294967295 rate slots (32 GiB) would be allocated.
        {"cpu-huge", "CPU:\n  Level: 4294967295\n", {"cpu stress level:[0, 10], now is : 4294967295"}, {}},
        {"npu-11", "NPU:\n  Level: 11\n  File: x\n", {"npu stress level:[0, 10], now is : 11"}, {}},
        {"venc-neg",
         "VENC:\n  Level: -1\n",
         {"happen error, the message is: ", "Loadforge parse failed"},
         {}},
        {"runtimes-neg", "runTimes: -5\n", {"happen error, the message is: "}, {}},
        {"loglevel-text", "logLevel: loud\n", {"happen error, the message is: "}, {}},
        {"framework", "CPU:\n  Level: 1\n", {"JovInitialize failed"}, {{"TIX_PLEXA_FAULT", "initialize:1"}}},
    };
    // Each entry points into the fixed array above, which does not move. Being declared after dir,
    // the processes are destroyed before their working directory.
    std::vector<std::pair<const Case*, std::unique_ptr<tix::e2e::Process>>> runs;
    for (const Case& c : cases) {
        // No row writes none.yaml, so that path stays absent for the "missing" row.
        std::string path =
            c.yaml.empty() ? dir.Path() + "/none.yaml" : dir.Config(std::string(c.name) + ".yaml", c.yaml);
        // lf::Start removes TIX_PLEXA_FAULT from the environment unless the row sets it, so only
        // the "framework" row runs with a fault.
        runs.emplace_back(&c, lf::Start(dir, {path}, c.env));
    }
    for (auto& run : runs) {
        const Case& c = *run.first;
        tix::e2e::Process& p = *run.second;
        EXPECT_EQ(p.Wait(lf::kLineWaitMs), 255) << c.name;
        // Same order as lf::Interrupt: wait for the exit, drain, and only then read the output.
        p.Drain();
        EXPECT_EQ(p.Stdout(), "") << c.name;
        for (const std::string& text : c.expected) {
            EXPECT_NE(p.Stderr().find(text), std::string::npos) << c.name << ": no \"" << text << "\" in\n"
                                                                << p.Stderr();
        }
        if (std::string(c.name) == "missing") {
            EXPECT_NE(p.Stderr().find("Load " + dir.Path() + "/none.yaml happen error"), std::string::npos);
        }
    }
}

}  // namespace
