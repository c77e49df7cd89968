// loadforge running: the rate report, SIGINT, failing workers.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>

#include "loadforge_e2e.h"

namespace {

constexpr const char* kLeak = "released with resources still open";

TEST(LoadforgeRun, InstalledTreeReportsEverySecondAndStopsOnSigint) {
    lf::RunDir dir;
    // As the analysis tool starts it: relative paths from the folder of virtual_node/.
    const auto started = std::chrono::steady_clock::now();
    auto p = lf::Start(dir, {"./virtual_node/config/Config.yaml", "--allocGroup=default_dm"});
    ASSERT_TRUE(lf::WaitLines(*p, 6)) << p->Stderr();
    // One line a second: six lines take at least six seconds (a load only slows them down).
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 5500) << p->Stdout();
    std::vector<std::string> lines = lf::Lines(p->Stdout());
    for (const std::string& line : lines) {
        EXPECT_TRUE(lf::IsFullLine(line)) << line;
    }
    EXPECT_EQ(lines[0],
              "npuStress : 0.000000 fps. cpuStress : 0.000000 fps. vopuVencStress : 0.000000 fps. "
              "vopuVrsStress : 0.000000 fps. ispStress : 30.0 fps.");
    ASSERT_TRUE(tix::e2e::Eventually(
        [&] {
            std::vector<std::string> now = lf::Lines(p->Stdout());
            const std::string& last = now.back();
            return lf::Rate(last, "npuStress") > 0 && lf::Rate(last, "cpuStress") > 0 &&
                   lf::Rate(last, "vopuVencStress") > 0 && lf::Rate(last, "vopuVrsStress") > 0;
        },
        lf::kLineWaitMs))
        << p->Stdout();
    EXPECT_EQ(lf::Interrupt(*p), 0) << p->Stderr();
    for (const std::string& line : lf::Lines(p->Stdout())) {
        EXPECT_TRUE(lf::IsFullLine(line)) << line;
    }
    EXPECT_EQ(p->Stderr().find(kLeak), std::string::npos) << p->Stderr();
    EXPECT_NE(p->Stderr().find("JovInitialize success"), std::string::npos);
    // The log also goes to ./log of the working directory.
    std::string log = tix::e2e::ReadFile(dir.Path() + "/log/LDFG.log");
    EXPECT_NE(log.find("stressName : npuStress"), std::string::npos) << log;
}

TEST(LoadforgeRun, FailingWorkersStopAloneAndShowNoRate) {
    lf::RunDir dir;
    // A missing model: the model kind stays at zero, the others run (past the 10 seconds
    // asked for, raised to 40).
    auto noModel =
        lf::Start(dir, {dir.Config("nomodel.yaml",
                                   "logLevel: 5\nrunTimes: 10\nCPU:\n  Level: 1\nNPU:\n  Level: 2\n"
                                   "  File: ./virtual_node/config/absent.pxnn\n")});
    // These two run until they are stopped: under a sanitizer on a busy machine the faults
    // below may come later than the 40 seconds of a default run.
    // The first channel creation fails: one of the two resize workers ends before its first resize.
    auto channel = lf::Start(dir, {dir.Config("channel.yaml", "runTimes: 3600\nVRS:\n  Level: 2\n")},
                             {{"TIX_PLEXA_FAULT", "create_channel:1"}});
    // Resize, encode and inference fail eight seconds and eight of their operations after
    // their first call (a window of rate and the averaging take up to three); the copy kind
    // goes on. The operations' time comes from the rates the same kinds reach here without
    // faults.
    const std::string midYaml =
        "runTimes: 3600\nVRS:\n  Level: 1\nVENC:\n  Level: 1\nCPU:\n  Level: 1\nNPU:\n  Level: 1\n"
        "  File: ./virtual_node/config/npu_stress.pxnn\n";
    const char* failing[3] = {"vopuVrsStress", "vopuVencStress", "npuStress"};
    double rates[3] = {0.0, 0.0, 0.0};
    {
        auto probe = lf::Start(dir, {dir.Config("probe.yaml", midYaml)});
        // Two lines with a rate of every kind; the highest rate of each counts.
        ASSERT_TRUE(tix::e2e::Eventually(
            [&] {
                int full = 0;
                for (const std::string& line : lf::Lines(probe->Stdout())) {
                    bool all = true;
                    for (int k = 0; k < 3; ++k) {
                        const double rate = lf::Rate(line, failing[k]);
                        all = all && rate > 0;
                        rates[k] = std::max(rates[k], rate);
                    }
                    full += all ? 1 : 0;
                }
                return full >= 2;
            },
            lf::kLineWaitMs))
            << probe->Stdout() << probe->Stderr();
        EXPECT_EQ(lf::Interrupt(*probe), 0) << probe->Stderr();
    }
    const std::string faults = lf::MidRunFaults(rates[0], rates[1], rates[2]);
    std::cout << "rates without faults: " << rates[0] << ", " << rates[1] << ", " << rates[2]
              << " a second; faults: " << faults << std::endl;
    auto midRun = lf::Start(dir, {dir.Config("midrun.yaml", midYaml)}, {{"TIX_PLEXA_FAULT", faults}});

    ASSERT_TRUE(tix::e2e::Eventually(
        [&] {
            std::vector<std::string> lines = lf::Lines(noModel->Stdout());
            return !lines.empty() && lf::Rate(lines.back(), "cpuStress") > 0;
        },
        lf::kLineWaitMs))
        << noModel->Stdout();
    // A run stopped after 10 seconds would end near its 11th line; this one is still going at
    // its 14th. Checked and stopped now, before the 40 seconds it runs are over.
    ASSERT_TRUE(lf::WaitLines(*noModel, 14)) << noModel->Stdout() << noModel->Stderr();
    EXPECT_TRUE(noModel->Running()) << noModel->Stdout();
    noModel->Signal(SIGINT);
    EXPECT_EQ(lf::Interrupt(*noModel), 0) << noModel->Stderr();  // a second SIGINT changes nothing
    ASSERT_TRUE(tix::e2e::Eventually(
        [&] {
            std::vector<std::string> lines = lf::Lines(channel->Stdout());
            return !lines.empty() && lf::Rate(lines.back(), "vopuVrsStress") > 0;
        },
        lf::kLineWaitMs))
        << channel->Stdout();
    // Each failing kind first shows a rate, then 0 once its worker died.
    bool shown[3] = {false, false, false};
    ASSERT_TRUE(tix::e2e::Eventually(
        [&] {
            std::vector<std::string> lines = lf::Lines(midRun->Stdout());
            if (lines.empty()) {
                return false;
            }
            bool allZero = true;
            for (int k = 0; k < 3; ++k) {
                for (const std::string& line : lines) {
                    shown[k] = shown[k] || lf::Rate(line, failing[k]) > 0;
                }
                allZero = allZero && lf::Rate(lines.back(), failing[k]) == 0.0;
            }
            return allZero && shown[0] && shown[1] && shown[2] && lf::Rate(lines.back(), "cpuStress") > 0;
        },
        lf::kLineWaitMs))
        << faults << "\n"
        << midRun->Stdout() << midRun->Stderr();

    for (auto* p : {channel.get(), midRun.get()}) {
        p->Signal(SIGINT);
    }
    for (auto* p : {channel.get(), midRun.get()}) {
        EXPECT_EQ(lf::Interrupt(*p), 0) << p->Stderr();  // a second SIGINT changes nothing
    }

    for (const std::string& line : lf::Lines(noModel->Stdout())) {
        EXPECT_EQ(lf::Rate(line, "npuStress"), 0.0) << line;
    }
    const std::string& e1 = noModel->Stderr();
    EXPECT_EQ(lf::Count(e1, "[NpucoreStress] Init dnn model failed!"), 2u) << e1;
    EXPECT_EQ(lf::Count(e1, "[NpucoreStress] NpuCore stress node initialize failed."), 2u) << e1;
    EXPECT_NE(e1.find("===== Signal Interactive attention received. signal: 2 stopFlag_: 1 ====="),
              std::string::npos)
        << e1;

    const std::string& e2 = channel->Stderr();
    EXPECT_EQ(lf::Count(e2, "JovCreateChannel fail, ret = 1099"), 1u) << e2;
    EXPECT_EQ(lf::Count(e2, "JovImageResize failed"), 0u) << e2;

    const std::string& e3 = midRun->Stderr();
    EXPECT_EQ(lf::Count(e3, "JovImageResize failed, ret = 1099"), 1u) << e3;
    EXPECT_EQ(lf::Count(e3, "venc GetStream fail, ret = 1099"), 1u) << e3;
    EXPECT_EQ(lf::Count(e3, "venc ReleaseStream fail"), 0u) << e3;
    EXPECT_EQ(lf::Count(e3, "[NpucoreStress] NpuCore stress node inference failed."), 1u) << e3;

    // Failed workers gave back their images, channels, encoders, models and contexts.
    for (const std::string* err : {&e1, &e2, &e3}) {
        EXPECT_EQ(err->find(kLeak), std::string::npos) << *err;
    }
}

TEST(LoadforgeRun, ReportShapes) {
    lf::RunDir dir;
    struct Case {
        const char* name;
        const char* yaml;
        std::string expectedLine;  // exact, or a prefix ending before the first rate
        bool exact;
    } cases[] = {
        {"nokinds", "logLevel: 4\n", "ispStress : 30.0 fps.", true},
        {"zero",
         "VRS:\n  Level: 0\nVENC:\n  Level: 0\nCPU:\n  Level: 0\nNPU:\n  Level: 0\n  File: ./absent.pxnn\n",
         "npuStress : 0.000000 fps. cpuStress : 0.000000 fps. vopuVencStress : 0.000000 fps. "
         "vopuVrsStress : 0.000000 fps. ispStress : 30.0 fps.",
         true},
        {"cpuonly", "runTimes: 10\nCPU:\n  Level: 1\n", "cpuStress : ", false},
    };
    std::vector<std::unique_ptr<tix::e2e::Process>> runs;
    for (const Case& c : cases) {
        runs.push_back(lf::Start(dir, {dir.Config(std::string(c.name) + ".yaml", c.yaml)}));
    }
    for (auto& p : runs) {
        ASSERT_TRUE(lf::WaitLines(*p, 3)) << p->Stderr();
    }
    for (auto& p : runs) {
        EXPECT_TRUE(p->Running());
        p->Signal(SIGINT);
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        tix::e2e::Process& p = *runs[i];
        EXPECT_EQ(lf::Interrupt(p), 0) << cases[i].name << p.Stderr();
        for (const std::string& line : lf::Lines(p.Stdout())) {
            if (cases[i].exact) {
                EXPECT_EQ(line, cases[i].expectedLine) << cases[i].name;
            } else {
                EXPECT_EQ(line.rfind(cases[i].expectedLine, 0), 0u) << line;
                EXPECT_FALSE(lf::IsFullLine(line)) << line;  // not a line the optimizer takes
                EXPECT_GE(lf::Rate(line, "cpuStress"), 0.0) << line;
                EXPECT_EQ(line.substr(line.size() - 27), " fps. ispStress : 30.0 fps.") << line;
            }
        }
    }
    // runTimes below the floor is raised with a warning (the missing-model run above outlives 10 s).
    EXPECT_NE(runs[2]->Stderr().find("RunTimes should be larger 40 , now is: 10. runTimes will be set to 40"),
              std::string::npos)
        << runs[2]->Stderr();
}

TEST(LoadforgeRun, FailedReleaseExits255) {
    lf::RunDir dir;
    auto p = lf::Start(dir, {dir.Config("release.yaml", "CPU:\n  Level: 1\n")},
                       {{"TIX_PLEXA_FAULT", "release:1"}});
    ASSERT_TRUE(lf::WaitLines(*p, 1)) << p->Stderr();
    EXPECT_EQ(lf::Interrupt(*p), 255);
    EXPECT_NE(p->Stderr().find("Fail to relase ctx!"), std::string::npos) << p->Stderr();
}

}  // namespace
