// kibo run for real with the memory and system-call collectors: the root override
// holds the configuration and the output tree, and its proc is the real /proc.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "kibo_tree.h"
#include "tix/testsupport/emulation.h"

namespace {

namespace fs = std::filesystem;
using namespace tix::e2e;

const std::string kSeparator = std::string(12, ' ') + "\n";

std::string Config(const std::string& parallel, const std::string& sections) {
    return R"({"ManagerParam": {"parallelCollectMode": [)" + parallel +
           R"(], "collectMode": [], "analyzeMode": [], "optimizeMode": [],
 "compareMode": {"comparatorName": [], "versionMap": {}}}, )" +
           sections + "}";
}

class KiboMemE2E : public ::testing::Test, protected tix::e2e::KiboTree {
  protected:
    KiboMemE2E() : KiboTree("kibo_demo", Proc::kLink, "kibo-mem-e2e") {}

    ProcessOptions Options(const std::string& config) { return KiboTree::Options(WriteConfig(config)); }

    // Starts kibo_sc_threads once its second thread runs (a count of its tasks would also
    // see a sanitizer's own thread); the reason to skip when the traces cannot run here.
    std::string StartTwoThreads(std::unique_ptr<Process>& target) {
        if (tix::e2e::Which("strace").empty() || tix::e2e::Which("timeout").empty()) {
            return "strace or timeout is not installed here";
        }
        target = Process::Start({{tix::e2e::Bin("kibo_sc_threads")}, {}, {}, ""});
        if (!target || !target->WaitForStdout("ready\n", 10000)) {
            ADD_FAILURE() << "kibo_sc_threads did not start" << (target ? target->Stderr() : "");
            return "kibo_sc_threads did not start";
        }
        if (tix::testsupport::kEmulated) {
            return std::string(tix::testsupport::kNotFoundByName) + " (kibo_sc_threads)";
        }
        return "";
    }
};

TEST_F(KiboMemE2E, MemoryAndSystemCallsOfOurOwnProcesses) {
    if (tix::e2e::Which("strace").empty() || tix::e2e::Which("timeout").empty()) {
        GTEST_SKIP() << "strace or timeout is not installed here";
    }
    auto writer = Process::Start({{"/bin/sh", "-c", "exec yes > /dev/null"}, {}, {}, ""});
    auto napperA = Process::Start({{tix::e2e::Bin("kibo_mem_napper")}, {}, {}, ""});
    auto napperB = Process::Start({{tix::e2e::Bin("kibo_mem_napper")}, {}, {}, ""});
    // Programs whose names merely hold "sh" or "ps": a copy and a link of the napper.
    const std::string bin = root_ + "/bin";
    fs::create_directories(bin);
    fs::copy_file(tix::e2e::Bin("kibo_mem_napper"), bin + "/publisher");
    fs::create_symlink(tix::e2e::Bin("kibo_mem_napper"), bin + "/gpsd");
    auto publisher = Process::Start({{bin + "/publisher"}, {}, {}, ""});
    auto gpsd = Process::Start({{bin + "/gpsd"}, {}, {}, ""});
    ASSERT_TRUE(writer && napperA && napperB && publisher && gpsd);
    ASSERT_TRUE(tix::e2e::ShowsName(*writer, "yes"));

    RunResult r = RunProgram(
        Options(Config(
            R"("MemCollector", "SysCallCollector")",
            R"("MemCollector": {"job": ["system_mem", "Process_Mem"], "count": 2, "interval": 1, "process": []},
 "SysCallCollector": {"process": ["yes", "kibo_mem_napper"], "duration": 1, "saveDetailsToJson": true})")),
        120000);
    if (Has(r.err, "Operation not permitted")) {
        GTEST_SKIP() << "strace may not attach here (no ptrace permission): " << r.err;
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string run = RunDir();
    ASSERT_FALSE(run.empty());
    const std::string mem = run + "/raw_data/mem/";
    // The strace logs hold call arguments: 0600 like every file of the tree.
    for (const std::string& name : Files(run + "/raw_data/sys_call/")) {
        struct stat st {};
        ASSERT_EQ(lstat((run + "/raw_data/sys_call/" + name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600U) << name;
    }
    // One log per name found: under the emulator pidof finds only the writer, a program of
    // the host, and not the emulated nappers.
    EXPECT_EQ(Files(run + "/raw_data/sys_call/").size(), tix::testsupport::kEmulated ? 1U : 2U);

    // meminfo log: per cycle the header, the values and the separator.
    const std::vector<std::string> meminfo = Lines(ReadFile(OneFile(mem, "soc_rud_meminfo_info_1_")));
    ASSERT_EQ(meminfo.size(), 6U);
    const std::string header =
        "pss         pagetable   slabInfo    hugetlb     kermod      kernelStack sum         used        ";
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(meminfo[3 * c], header);
        EXPECT_EQ(meminfo[3 * c + 2], std::string(12, ' '));
    }
    // The free text: twice "Mem:" and a separator.
    const std::string memory = ReadFile(OneFile(mem, "soc_rud_memory_info_1_"));
    EXPECT_EQ(Lines(memory).size() % 2, 0U);
    EXPECT_TRUE(Has(memory, "Mem:")) << memory;
    // No share pool on this kernel: an empty summary cell, the header and the separator per cycle.
    const std::string poolCycle = kSeparator +
                                  "PID         Group_ID    SP_ALLOC    SP_K2U      SP_RES      VIRT        "
                                  "RES         Shm         PROT        COMMAND     \n" +
                                  kSeparator;
    EXPECT_EQ(ReadFile(OneFile(mem, "soc_rud_sharepool_mem_info_1_")), poolCycle + poolCycle);
    // Our writer is listed (its command word is "yes"), and so are publisher and gpsd,
    // each in the process log of both cycles, under its name, with a smaps log.
    const std::string writerPid = std::to_string(writer->Pid());
    const std::string processLog = ReadFile(OneFile(mem, "soc_rud_process_info_1_"));
    const std::pair<const Process*, const char*> listed[] = {
        {writer.get(), "yes"}, {publisher.get(), "publisher"}, {gpsd.get(), "gpsd"}};
    for (const auto& p : listed) {
        const std::string pid = std::to_string(p.first->Pid());
        EXPECT_EQ(Count(processLog, "\n" + pid + " "), 2U) << p.second << "\n" << processLog;
        EXPECT_TRUE(std::regex_search(processLog, std::regex("\n" + pid + " [^\n]* " + p.second + " *\n")))
            << p.second;
        EXPECT_FALSE(OneFile(mem, "soc_rud_process_smaps_" + pid + "_1_").empty()) << p.second;
    }

    // System records: 13 members per cycle, all digit strings.
    const std::vector<std::string> sys = Lines(ReadFile(OneFile(run + "/json/", "soc_rud_memory_info_1_")));
    ASSERT_EQ(sys.size(), 2U);
    for (const auto& line : sys) {
        rapidjson::Document d;
        ASSERT_FALSE(d.Parse(line.c_str()).HasParseError()) << line;
        EXPECT_STREQ(d["objectId"].GetString(), "soc_rud_memory_info");
        EXPECT_STREQ(d["eventId"].GetString(), "962201576");
        const auto& info = d["content"][0]["memInfo"];
        ASSERT_EQ(info.MemberCount(), 13U);
        EXPECT_STREQ(info.MemberBegin()->name.GetString(), "total");
        for (auto m = info.MemberBegin(); m != info.MemberEnd(); ++m) {
            const std::string v = m->value.GetString();
            EXPECT_FALSE(v.empty());
            EXPECT_EQ(v.find_first_not_of("-0123456789"), std::string::npos) << m->name.GetString();
        }
    }
    // Process records: at most ten, by PSS (token 6 of the info line), largest first.
    const std::vector<std::string> procs =
        Lines(ReadFile(OneFile(run + "/json/", "soc_rud_process_info_1_")));
    ASSERT_EQ(procs.size(), 2U);
    for (const auto& line : procs) {
        rapidjson::Document d;
        ASSERT_FALSE(d.Parse(line.c_str()).HasParseError());
        const auto& list = d["content"][0];
        ASSERT_GE(list.Size(), 1U);
        EXPECT_LE(list.Size(), 10U);
        long previous = -1;
        for (const auto& p : list.GetArray()) {
            std::istringstream tokens(p["info"].GetString());
            std::vector<std::string> t;
            for (std::string s; tokens >> s;) {
                t.push_back(s);
            }
            ASSERT_EQ(t.size(), 26U);
            const long pss = std::stol(t[6]);
            if (previous >= 0) {
                EXPECT_LE(pss, previous);
            }
            previous = pss;
        }
    }
    EXPECT_FALSE(OneFile(run + "/json/", "soc_rud_process_static_info_1_").empty());
    EXPECT_FALSE(OneFile(mem, "soc_rud_process_mem_rawdata_info_1_").empty());

    // System calls: the writer's "write" row with details, the nappers in one log.
    // (The nappers are found by name.)
    if (!tix::testsupport::kEmulated) {
        const std::string napLog =
            ReadFile(OneFile(run + "/raw_data/sys_call/", "soc_sys_call_info_kibo_mem_napper_1_"));
        EXPECT_TRUE(Has(napLog, std::to_string(napperA->Pid()) + " ")) << napLog.substr(0, 400);
        EXPECT_TRUE(Has(napLog, std::to_string(napperB->Pid()) + " "));
        EXPECT_TRUE(Has(r.out, "kibo_mem_napper(pid: ")) << r.out;
    }
    const std::vector<std::string> calls = Lines(ReadFile(OneFile(run + "/json/", "soc_sys_call_info_1_")));
    ASSERT_EQ(calls.size(), 1U);
    rapidjson::Document d;
    ASSERT_FALSE(d.Parse(calls[0].c_str()).HasParseError());
    EXPECT_STREQ(d["eventId"].GetString(), "222210210");
    ASSERT_TRUE(d["content"].HasMember("yes"));
    bool sawWrite = false;
    for (const auto& row : d["content"]["yes"].GetArray()) {
        if (std::string(row["syscall-name"].GetString()) == "write") {
            sawWrite = true;
            EXPECT_STREQ(row["errors"].GetString(), "0");
            ASSERT_GE(row["everyCall"].Size(), 1U);
            EXPECT_TRUE(Has(row["everyCall"][0]["start_time"].GetString(), ":"));
        }
    }
    EXPECT_TRUE(sawWrite) << calls[0].substr(0, 500);
    const std::string cost = ReadFile(run + "/env_info/time_cost.log");
    EXPECT_TRUE(Has(cost, "[MemCollector] cost time: ")) << cost;
    EXPECT_TRUE(Has(cost, "[SysCallCollector] cost time: ")) << cost;
    EXPECT_EQ(Lines(cost).size(), 2U);

    if (tix::testsupport::kEmulated) {
        GTEST_SKIP() << tix::testsupport::kNotFoundByName << " (kibo_mem_napper): the nappers' system calls";
    }
    // The nappers' calls are parsed from a log with a pid before each time of day.
    ASSERT_TRUE(d["content"].HasMember("kibo_mem_napper"));
    const auto& napRows = d["content"]["kibo_mem_napper"];
    ASSERT_GE(napRows.Size(), 1U) << calls[0].substr(0, 500);
    for (const auto& row : napRows.GetArray()) {
        for (const auto& call : row["everyCall"].GetArray()) {
            EXPECT_TRUE(Has(call["start_time"].GetString(), ":"));
        }
    }
}

// A name that runs twice: each instance gets its rows in the process log and the full
// record, and its smaps log. A configured name that no process carries fails the job.
TEST_F(KiboMemE2E, EveryInstanceOfANameIsReadAndAMissingOneFailsTheJob) {
    // Copies of the host's sleep, which pidof finds by name also under the emulator.
    const std::string bin = root_ + "/bin";
    auto twinA = tix::e2e::StartUnderName(tix::e2e::Which("sleep"), bin, "kibo_mem_twin", {"600"});
    auto twinB = tix::e2e::StartUnderName(tix::e2e::Which("sleep"), bin, "kibo_mem_twin", {"600"});
    ASSERT_TRUE(twinA && twinB && tix::e2e::ShowsName(*twinA, "kibo_mem_twin") &&
                tix::e2e::ShowsName(*twinB, "kibo_mem_twin"));
    RunResult r = RunProgram(
        Options(Config(
            R"("MemCollector")",
            R"("MemCollector": {"job": ["process_mem"], "count": 2, "interval": 1, "process": ["kibo_mem_twin"]})")),
        120000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(Has(r.err, "[MemCollector]")) << r.err;
    std::string mem = RunDir() + "/raw_data/mem/";
    const std::string processLog = ReadFile(OneFile(mem, "soc_rud_process_info_1_"));
    const std::vector<std::string> full =
        Lines(ReadFile(OneFile(mem, "soc_rud_process_mem_rawdata_info_1_")));
    ASSERT_EQ(full.size(), 2U);
    for (const Process* twin : {twinA.get(), twinB.get()}) {
        const std::string pid = std::to_string(twin->Pid());
        EXPECT_EQ(Count(processLog, "\n" + pid + " "), 2U) << processLog;
        EXPECT_TRUE(Has(full[1], "{\"PID\":\"" + pid + "\",")) << full[1];
        const std::string smaps = OneFile(mem, "soc_rud_process_smaps_" + pid + "_1_");
        ASSERT_FALSE(smaps.empty()) << pid;
        EXPECT_TRUE(Has(ReadFile(smaps), "Rss:"));
    }

    fs::remove_all(root_ + "/opt/usr/mnt");
    r = RunProgram(Options(Config(R"("MemCollector")",
                                  R"("MemCollector": {"job": ["system_mem", "process_mem"], "count": 1,
 "interval": 1, "process": ["kibo_mem_twin", "kibo_mem_absent"]})")),
                   120000);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_TRUE(Has(r.err,
                    "[MemCollector]: No process found for: \"kibo_mem_absent\"\n"
                    "[MemCollector]: Failed to process mem info!\n"))
        << r.err;
    // What could be read is kept.
    mem = RunDir() + "/raw_data/mem/";
    EXPECT_EQ(Count(ReadFile(OneFile(mem, "soc_rud_process_info_1_")), "kibo_mem_twin"), 2U);
    EXPECT_FALSE(OneFile(mem, "soc_rud_memory_info_1_").empty());
}

// A process's system-call profile covers all its threads: here nearly every call is the
// second thread's getpid.
TEST_F(KiboMemE2E, SystemCallsOfEveryThread) {
    std::unique_ptr<Process> target;
    const std::string skip = StartTwoThreads(target);
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    RunResult r = RunProgram(
        Options(Config(
            R"("SysCallCollector")",
            R"("SysCallCollector": {"process": ["kibo_sc_threads"], "duration": 2, "saveDetailsToJson": false})")),
        120000);
    if (Has(r.err, "Operation not permitted")) {
        GTEST_SKIP() << "strace may not attach here (no ptrace permission): " << r.err;
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> calls =
        Lines(ReadFile(OneFile(RunDir() + "/json/", "soc_sys_call_info_1_")));
    ASSERT_EQ(calls.size(), 1U) << r.out << r.err;
    rapidjson::Document d;
    ASSERT_FALSE(d.Parse(calls[0].c_str()).HasParseError());
    ASSERT_TRUE(d["content"].HasMember("kibo_sc_threads")) << calls[0].substr(0, 500);
    long getpidCalls = -1;
    for (const auto& row : d["content"]["kibo_sc_threads"].GetArray()) {
        if (std::string(row["syscall-name"].GetString()) == "getpid") {
            getpidCalls = std::stol(row["calls"].GetString());
        }
    }
    // About a thousand a second; well above what a stray main-thread call could give.
    EXPECT_GE(getpidCalls, 100) << calls[0].substr(0, 500);
}

// Beside a busy machine strace may warn as it detaches from a thread caught between two
// stops ("pid N: entering, ptrace_syscall_info.op == 2"): the trace is still whole, and
// a whole trace is a success. Twenty short traces of the real strace beside twice as
// many busy loops as cores (a check of correctness under load, not of timing), and one
// by a strace that is sure to print that warning.
TEST_F(KiboMemE2E, AWholeTraceUnderLoadIsASuccess) {
    std::unique_ptr<Process> target;
    const std::string skip = StartTwoThreads(target);
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    const std::string strace = tix::e2e::Which("strace");
    // The warning as strace prints it, before the real strace's own lines (started by
    // its name, as kibo starts it: strace begins its lines with the name it was given).
    const std::string bin = root_ + "/bin";
    fs::create_directories(bin);
    WriteFile(bin + "/strace",
              "#!/bin/sh\nprintf 'strace: pid %s: entering, ptrace_syscall_info.op == 2\\n' " +
                  std::to_string(target->Pid()) + " >&2\nPATH='" + fs::path(strace).parent_path().string() +
                  "' exec strace \"$@\"\n");
    fs::permissions(bin + "/strace", fs::perms::owner_all);
    const std::string config = WriteConfig(Config(
        R"("SysCallCollector")",
        R"("SysCallCollector": {"process": ["kibo_sc_threads"], "duration": 1, "saveDetailsToJson": false})"));
    const std::string base = Root() + "/opt/usr/mnt/kibo";
    struct Outcome {
        int failed = 0;
        int warned = 0;
        std::string firstFailure;
    };
    auto trace = [&](const ProcessOptions& options, int runs, Outcome& o) {
        for (int run = 0; run < runs; ++run) {
            const RunResult r = RunProgram(options, 120000);
            if (Has(r.err, "Operation not permitted")) {
                return false;
            }
            o.warned += Has(r.out, ") is whole; strace warned: ") ? 1 : 0;
            const std::string dir = RunDir();
            const std::vector<std::string> records =
                dir.empty() ? std::vector<std::string>{}
                            : Lines(ReadFile(OneFile(dir + "json/", "soc_sys_call_info_1_")));
            const bool whole = records.size() == 1U && Has(records[0], "\"kibo_sc_threads\":[{");
            if (r.status != 0 || !whole) {
                ++o.failed;
                if (o.firstFailure.empty()) {
                    o.firstFailure = "status " + std::to_string(r.status) + "\n" + r.out + r.err;
                }
            }
            std::error_code ec;
            fs::remove_all(base, ec);
        }
        return true;
    };

    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    const unsigned loops = std::min(2 * cores, 64U);
    std::atomic<bool> done{false};
    std::vector<std::thread> busy;
    for (unsigned i = 0; i < loops; ++i) {
        busy.emplace_back([&done] {
            while (!done.load(std::memory_order_relaxed)) {
            }
        });
    }
    constexpr int kRuns = 20;
    Outcome loaded;
    const bool permitted = trace(KiboTree::Options(config), kRuns, loaded);
    done = true;
    for (auto& t : busy) {
        t.join();
    }
    if (!permitted) {
        GTEST_SKIP() << "strace may not attach here (no ptrace permission)";
    }
    std::printf("%d of %d traces beside %u busy loops failed; strace warned in %d\n", loaded.failed, kRuns,
                loops, loaded.warned);
    EXPECT_EQ(loaded.failed, 0) << loaded.firstFailure;

    ProcessOptions warning = KiboTree::Options(config);
    const char* path = std::getenv("PATH");
    warning.env["PATH"] = bin + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    Outcome warned;
    ASSERT_TRUE(trace(warning, 1, warned));
    EXPECT_EQ(warned.failed, 0) << warned.firstFailure;
    EXPECT_EQ(warned.warned, 1);
}

TEST_F(KiboMemE2E, CtrlCDuringAPauseEndsTheRun) {
    auto kibo = Process::Start(Options(
        Config(R"("MemCollector")",
               R"("MemCollector": {"job": ["system_mem"], "count": 3, "interval": 60, "process": []})")));
    ASSERT_TRUE(kibo);
    // The first cycle is written (its separator), then the 60 s pause begins.
    std::string log;
    ASSERT_TRUE(tix::e2e::Eventually(
        [&] {
            const std::string run = RunDir();
            log = run.empty() ? "" : OneFile(run + "/raw_data/mem/", "soc_rud_memory_info_1_");
            return !log.empty() && Has(ReadFile(log), "\n" + kSeparator);
        },
        60000));
    const auto sent = std::chrono::steady_clock::now();
    kibo->Signal(SIGINT);
    // A run cut short is no success.
    EXPECT_EQ(kibo->Wait(20000), 255) << kibo->Stderr();
    const auto waited = std::chrono::steady_clock::now() - sent;
    const double secs = std::chrono::duration<double>(waited).count();
    std::printf("kibo ended %.3f s after SIGINT\n", secs);
    // Generous for a loaded machine, and still well short of the 60 s pause it must not sit out.
    EXPECT_LT(waited, std::min(std::chrono::seconds(20) * tix::testsupport::DeadlineScale(),
                               std::chrono::seconds(40)));
    // One cycle only, and said so: not listed as a collection that ran.
    EXPECT_EQ(Lines(ReadFile(OneFile(RunDir() + "/raw_data/mem/", "soc_rud_meminfo_info_1_"))).size(), 3U);
    kibo->Drain();
    EXPECT_TRUE(Has(kibo->Stderr(), "[MemCollector] stopped early: 1 of 3 cycles taken\n")) << kibo->Stderr();
    EXPECT_FALSE(fs::exists(RunDir() + "/env_info/time_cost.log"));
    EXPECT_EQ(ReadFile(RunDir() + "/env_info/kibo_interrupted.log"),
              "[MemCollector] stopped early: 1 of 3 cycles taken\n"
              "[KiboManager] stopped early: the run was interrupted (SIGINT) during the collector phase\n");
}

}  // namespace
