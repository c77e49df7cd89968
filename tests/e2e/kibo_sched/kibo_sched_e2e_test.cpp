// kibo run for real with the scheduler collector: perf sched of the system, of cores 1
// and 0 and of our demo process; the lite trace over simulated driver files under the
// root override; the priorities, policies and CPU lists of the demo's threads.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <sstream>

#include <rapidjson/document.h>

#include "kibo_tree.h"
#include "tix/testsupport/emulation.h"

namespace {

namespace fs = std::filesystem;
using namespace tix::e2e;

// Splits on whitespace, so a run of blanks gives no empty token and a column keeps its index
// however the tool pads its output: "  root   12" gives "root" and "12". An empty line gives an
// empty vector, so callers check the size or use at().
std::vector<std::string> Tokens(const std::string& line) {
    std::vector<std::string> t;
    std::istringstream in(line);
    for (std::string s; in >> s;) {
        t.push_back(s);
    }
    return t;
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a function that returns
// void. An empty file therefore fails the line count here and still returns a null document, on
// which the caller's member lookups would then stop.
rapidjson::Document OneRecord(const std::string& path) {
    const std::vector<std::string> lines = Lines(ReadFile(path));
    rapidjson::Document d;
    EXPECT_EQ(lines.size(), 1U) << path;
    if (!lines.empty()) {
        d.Parse(lines[0].c_str());
    }
    EXPECT_FALSE(d.HasParseError()) << path;
    return d;
}

// Resolves argv[0] through Which and hands back standard output alone. Exit status and error text
// are dropped, so a command that fails shows up as empty or short text in the caller's comparison.
std::string Output(const std::vector<std::string>& argv) {
    ProcessOptions o;
    o.argv = argv;
    o.argv[0] = tix::e2e::Which(argv[0]);
    return RunProgram(o, 10000).out;
}

// One kibo run serves the whole test. The demo is started and its thread ids are read first, then
// the run's files are compared with those ids and with what chrt and taskset say about the same
// threads, which is why the demo has to stay alive to the end.
TEST(KiboSchedE2E, AllJobsAgainstTheDemo) {
    if (tix::e2e::Which("perf").empty() || tix::e2e::Which("top").empty()) {
        GTEST_SKIP() << "perf or top is not installed here";
    }
    const tix::e2e::KiboTree tree("kibo_demo", tix::e2e::KiboTree::Proc::kNone, "kibo-sched-e2e");
    const std::string root = tree.Root();
    {
        // Having perf installed does not mean that recording is permitted. A real recording of the
        // short command "true" settles it, so a machine without the rights skips the test instead
        // of failing it.
        ProcessOptions probe;
        probe.argv = {tix::e2e::Which("perf"), "sched", "record", "-o", root + "/probe.perf", "--", "true"};
        const RunResult pr = RunProgram(probe, 60000);
        if (pr.status != 0) {
            GTEST_SKIP() << "perf sched record is not permitted here: " << pr.err;
        }
        fs::remove(root + "/probe.perf");
    }
    // The proc directory is built by hand here, because the driver files must be writable. cpuinfo
    // and uptime are links rather than copies, so a read through them gives the machine's current
    // values.
    fs::create_directories(root + "/proc/perf");
    fs::create_symlink("/proc/cpuinfo", root + "/proc/cpuinfo");
    fs::create_symlink("/proc/uptime", root + "/proc/uptime");
    // The lite trace driver: control files and three result files.
    for (const char* control : {"sched_ctrl", "sched_record_size", "sched_threshold"}) {
        WriteFile(root + "/proc/perf/" + control, "");
    }
    // Each key is used twice: "log" names the driver file sched_log here and, later, the copies
    // that start with sched_lite_log_1_ and sched_lite_log_2_. The contents differ from each
    // other, so a mix-up of the files would show.
    const std::map<std::string, std::string> traces = {
        {"log", "lite log\nline 2\n"}, {"table", "cpu delay\n0 12\n"}, {"stacks", "stack a\n\tframe\n"}};
    for (const auto& t : traces) {
        WriteFile(root + "/proc/perf/sched_" + t.first, t.second);
    }

    auto demo = Process::Start({{tix::e2e::Bin("kibo_sched_demo")}, {}, {}, ""});
    ASSERT_TRUE(demo);
    // The demo prints "ready" after it has named its threads and set the affinity and policy of
    // worker2. Reading /proc before that could find threads that still bear the name inherited
    // from the main thread.
    ASSERT_TRUE(demo->WaitForStdout("ready\n", 10000));
    const std::string pid = std::to_string(demo->Pid());
    std::map<std::string, std::string> tids;  // thread name -> tid
    // Every thread of the demo: its main thread and three workers, plus any a sanitizer runtime starts.
    std::size_t threads = 0;
    for (const auto& e : fs::directory_iterator("/proc/" + pid + "/task")) {
        std::string comm = ReadFile(e.path().string() + "/comm");
        // comm ends with a newline, which must go before the name is used as a key. The kernel
        // keeps at most 15 characters of a name; "kibo_sched_demo" and "worker3longname" are
        // exactly that long, so neither is cut.
        comm.pop_back();
        tids[comm] = e.path().filename().string();
        ++threads;
    }
    // The map holds one entry per name, while threads counts each task directory. An extra thread
    // that shares the process name raises threads but not the map's size, so the later row counts
    // are compared with threads.
    ASSERT_EQ(tids.size(), 4U);
    ASSERT_GE(threads, 4U);
    ASSERT_TRUE(tids.count("worker1") && tids.count("worker2") && tids.count("worker3longname"));

    // A count of 2 asks for the cycles checked in the loop below. The cores are listed as 1 then
    // 0, so that a run in numeric order would be noticed, and worker2 is left out of the thread
    // list, so that its absence from the specified threads can be checked.
    const std::string config =
        R"({"ManagerParam": {"parallelCollectMode": [], "collectMode": ["SchedCollector"],
 "analyzeMode": [], "optimizeMode": [], "compareMode": {"comparatorName": [], "versionMap": {}}},
 "SchedCollector": {"job": ["lite", "priority_affinity", "process", "core", "global"], "count": 2,
   "sched": {"is_call_record": false, "duration": 1, "topN": 10, "sorted": "max", "coreID": [1, 0],
             "process": ["kibo_sched_demo"]},
   "priority_affinity": {"process": ["kibo_sched_demo"], "thread": ["worker1", "worker3longname"]},
   "lite": {"lite_duration_second": 5, "lite_threshold_ms": 150}}})";
    const RunResult r = tree.Run(config, 240000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[SchedCollector] Success:: SchedCollector has completed JSON data storage!"),
              std::string::npos)
        << r.out;
    const std::string run = tree.RunDir();
    ASSERT_FALSE(run.empty());
    const std::string raw = run + "raw_data/sched/";
    const std::string json = run + "json/";

    // perf sched files per cycle; one stamp per cycle for all cores, core 1 done before core 0 starts.
    for (const std::string n : {"1", "2"}) {
        EXPECT_EQ(FilesWith(raw, "sched_global_record_" + n + "_").size(), 1U);
        EXPECT_EQ(FilesWith(raw, "sched_global_latency_max_" + n + "_").size(), 1U);
        EXPECT_EQ(FilesWith(raw, "sched_global_timehist_" + n + "_").size(), 1U);
        const std::string proc = "sched_process_kibo_sched_demo_" + pid + "_";
        if (!tix::testsupport::kEmulated) {
            EXPECT_EQ(FilesWith(raw, proc + "record_" + n + "_").size(), 1U);
            EXPECT_EQ(FilesWith(raw, proc + "latency_max_" + n + "_").size(), 1U);
            EXPECT_EQ(FilesWith(raw, proc + "timehist_" + n + "_").size(), 1U);
        }
        for (const std::string core : {"0", "1"}) {
            EXPECT_EQ(FilesWith(raw, "sched_core_" + core + "_record_" + n + "_").size(), 1U);
            EXPECT_EQ(FilesWith(raw, "sched_core_" + core + "_latency_max_" + n + "_").size(), 1U);
        }
        const auto th1 = FilesWith(raw, "sched_core_1_timehist_" + n + "_");
        const auto rec0 = FilesWith(raw, "sched_core_0_record_" + n + "_");
        ASSERT_EQ(th1.size(), 1U);
        ASSERT_EQ(rec0.size(), 1U);
        // The two names end in the same 17-digit stamp with different extensions. The last 21
        // characters of the timehist name are stamp plus ".log"; the last 22 of the record name
        // are stamp plus ".perf", of which the first 17 are taken and ".log" is added.
        EXPECT_EQ(th1[0].substr(th1[0].size() - 21), rec0[0].substr(rec0[0].size() - 22, 17) + ".log");
        // The modification times show the order of work: the timehist text of core 1 may not be
        // newer than the trace of core 0. Equal times pass, since the file system's clock may be
        // coarse.
        EXPECT_LE(fs::last_write_time(raw + th1[0]), fs::last_write_time(raw + rec0[0]));
        // Lite copies of the traced period and the control values the driver received.
        for (const auto& t : traces) {
            const auto copies = FilesWith(raw, "sched_lite_" + t.first + "_" + n + "_");
            ASSERT_EQ(copies.size(), 1U) << t.first;
            EXPECT_EQ(ReadFile(raw + copies[0]), t.second);
        }
    }
    // The threshold is set as 150 ms and arrives multiplied by 1,000,000: 150 becomes 150000000.
    // The control files are plain files here, so what is read back is the content left at the end
    // of the run, which for sched_ctrl is 0.
    EXPECT_EQ(ReadFile(root + "/proc/perf/sched_threshold"), "150000000\n");
    EXPECT_EQ(ReadFile(root + "/proc/perf/sched_record_size"), "100,1000\n");
    EXPECT_EQ(ReadFile(root + "/proc/perf/sched_ctrl"), "0\n");
    EXPECT_NE(r.err.find("[SchedCollector] Completed 100% lite sched data collection time."),
              std::string::npos);

    // Latency records of cycle 1 only: the global one and one per core.
    EXPECT_TRUE(FilesWith(json, "soc_sched_global_latency_info_2_").empty());
    const auto global = FilesWith(json, "soc_sched_global_latency_info_1_");
    ASSERT_EQ(global.size(), 1U);
    rapidjson::Document g = OneRecord(json + global[0]);
    EXPECT_STREQ(g["eventId"].GetString(), "222200002");
    EXPECT_STREQ(g["objectId"].GetString(), "soc_sched_global_latency_info");
    ASSERT_TRUE(g["content"].IsArray());
    ASSERT_GE(g["content"].Size(), 1U);
    // The upper bound is the topN of 10 from the configuration. The lower bound of one row is
    // needed because the first row is taken apart next.
    EXPECT_LE(g["content"].Size(), 10U);
    const auto& first = g["content"][0];
    ASSERT_EQ(first.MemberCount(), 7U);
    EXPECT_NE(std::string(first["runtime"].GetString()).find(" ms"), std::string::npos);
    EXPECT_EQ(std::string(first["maximumDelayAt"].GetString()).back(), 's');
    EXPECT_EQ(std::string(first["systemStartUpTime"].GetString()).size(), 14U);
    for (const std::string core : {"0", "1"}) {
        const auto c = FilesWith(json, "soc_sched_core_latency_info_core" + core + "_1_");
        ASSERT_EQ(c.size(), 1U);
        rapidjson::Document d = OneRecord(json + c[0]);
        EXPECT_STREQ(d["objectId"].GetString(), "soc_sched_core_latency_info");
        // A core's content has to be an array but may be empty, so a core with no rows to report
        // does not fail the test.
        EXPECT_TRUE(d["content"].IsArray());
    }

    // The process and thread jobs find the demo by its name.
    if (tix::testsupport::kEmulated) {
        // GTEST_SKIP returns from the test body at this point. The checks above have already run,
        // and a failure among them still makes the test fail.
        GTEST_SKIP() << tix::testsupport::kNotFoundByName
                     << " (kibo_sched_demo): the process and thread jobs";
    }

    // Process priority and affinity records.
    const std::string demoTask = "kibo_sched_demo:" + pid;
    const auto prio = FilesWith(json, "soc_sched_priority_info_1_");
    ASSERT_EQ(prio.size(), 1U);
    rapidjson::Document p = OneRecord(json + prio[0]);
    ASSERT_EQ(p["content"].Size(), 1U);
    EXPECT_EQ(p["content"][0]["Task"].GetString(), demoTask);
    // The demo runs at the test's own nice value.
    errno = 0;
    // getpriority can return -1 as a valid nice value, so errno, cleared just before, is what
    // tells an error from a result. The demo is a child of this process and inherits its nice
    // value, which makes the two comparable.
    const int nice = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    EXPECT_EQ(p["content"][0]["NI"].GetString(), std::to_string(nice));
    const auto aff = FilesWith(json, "soc_sched_affinity_info_1_");
    ASSERT_EQ(aff.size(), 1U);
    rapidjson::Document a = OneRecord(json + aff[0]);
    ASSERT_EQ(a["content"].Size(), 1U);
    EXPECT_EQ(a["content"][0]["Task"].GetString(), demoTask);
    // taskset prints a line such as "pid 1234's current affinity list: 0-3", whose sixth word is
    // the list. Should the command print less, at() throws rather than reading past the end. The
    // main thread was never pinned, so this is also the list of each thread but worker2.
    const std::string demoCpus = Tokens(Output({"taskset", "-pc", pid})).at(5);
    EXPECT_EQ(a["content"][0]["coreList"].GetString(), demoCpus);

    // Thread records: each thread with its own policy and CPU list, the texts chrt and taskset print.
    const auto tp =
        FilesWith(json, "soc_sched_thread_priority_process_kibo_sched_demo_all_thread_priority_info_1_");
    ASSERT_EQ(tp.size(), 1U);
    rapidjson::Document t = OneRecord(json + tp[0]);
    EXPECT_STREQ(t["objectId"].GetString(), "soc_sched_thread_priority_info");
    ASSERT_EQ(t["content"].Size(), threads);
    std::map<std::string, std::string> policies;
    for (const auto& row : t["content"].GetArray()) {
        policies[row["Task"].GetString()] = row["SchedPolicy"].GetString();
    }
    // A task missing from the record yields an empty policy through operator[], so it fails the
    // comparison instead of passing unnoticed.
    EXPECT_EQ(policies["worker1:" + tids["worker1"]], "SCHED_OTHER");
    EXPECT_EQ(policies["worker2:" + tids["worker2"]], "SCHED_BATCH");
    // The double underscore in "affinity__info" belongs to the expected file name; the priority
    // record above has a single one.
    const auto ta =
        FilesWith(json, "soc_sched_thread_affinity_process_kibo_sched_demo_all_thread_affinity__info_1_");
    ASSERT_EQ(ta.size(), 1U);
    rapidjson::Document ad = OneRecord(json + ta[0]);
    ASSERT_EQ(ad["content"].Size(), threads);
    for (const auto& row : ad["content"].GetArray()) {
        const std::string task = row["Task"].GetString();
        EXPECT_EQ(row["CoreList"].GetString(), task == "worker2:" + tids["worker2"] ? "0" : demoCpus) << task;
    }
    const auto policyLog =
        FilesWith(raw, "sched_thread_priority_process_kibo_sched_demo_all_thread_schedPolicy_");
    ASSERT_EQ(policyLog.size(), 1U);
    // The expected policy log is rebuilt by asking chrt about each thread in the order of the
    // priority listing, so both the text and the order must agree. The thread id is the fifth
    // column; the size check passes over short lines and the "SPID" check passes over the heading.
    std::string chrtText;
    for (const auto& line : Lines(ReadFile(raw + FilesWith(raw,
                                                           "sched_thread_priority_process_kibo_sched_demo_"
                                                           "all_thread_priority_")[0]))) {
        const auto tokens = Tokens(line);
        if (tokens.size() > 4 && tokens[4] != "SPID") {
            chrtText += Output({"chrt", "-p", tokens[4]});
        }
    }
    EXPECT_EQ(ReadFile(raw + policyLog[0]), chrtText);

    // The specified threads, the long name whole (top at a wide width).
    const auto st = FilesWith(json, "soc_sched_thread_specified_thread_info_1_");
    ASSERT_EQ(st.size(), 1U);
    rapidjson::Document s = OneRecord(json + st[0]);
    // The stamp in the file name and the record's happenTime must be the same text.
    EXPECT_EQ(st[0], std::string("soc_sched_thread_specified_thread_info_1_") + s["happenTime"].GetString() +
                         ".data");
    // The rows follow the thread list of the configuration: worker1, then worker3longname. A third
    // row would mean that a thread nobody asked for, such as worker2, was reported.
    ASSERT_EQ(s["content"].Size(), 2U);
    EXPECT_EQ(s["content"][0]["Task"].GetString(), "worker1:" + tids["worker1"]);
    EXPECT_STREQ(s["content"][0]["SchedPolicy"].GetString(), "SCHED_OTHER");
    EXPECT_EQ(s["content"][1]["Task"].GetString(), "worker3longname:" + tids["worker3longname"]);
    EXPECT_EQ(s["content"][1]["CoreList"].GetString(), demoCpus);

    // The thread table: the demo's threads by key, then the specified thread; every line ends with a comma.
    const std::vector<std::string> csv = Lines(ReadFile(run + "csv/soc_sched_thread_info.csv"));
    // One heading, one line for each thread and two lines for the specified threads: with the
    // usual four threads that makes 7.
    ASSERT_EQ(csv.size(), threads + 3);
    EXPECT_EQ(csv[0], "ProcessName:PID,ThreadName:SPID,PRI,NI,SchedPolicy,CoreList,");
    std::string cells = demoCpus;
    // A CPU list may itself contain commas, which would split the cell, so the table is expected
    // to hold semicolons in their place: "0-3,6" is looked for as "0-3;6".
    std::replace(cells.begin(), cells.end(), ',', ';');
    const std::string worker2 = demoTask + ",worker2:" + tids["worker2"] + ",";
    bool sawWorker2 = false;
    for (std::size_t i = 1; i <= threads; ++i) {
        EXPECT_EQ(csv[i].rfind(demoTask + ",", 0), 0U) << csv[i];
        EXPECT_EQ(csv[i].back(), ',');
        // The order of the thread rows is not assumed. The row of worker2 is recognised by its
        // prefix, and sawWorker2 later proves that it was there, since otherwise its special check
        // could be passed over silently.
        if (csv[i].rfind(worker2, 0) == 0) {
            sawWorker2 = true;
            EXPECT_NE(csv[i].find(",SCHED_BATCH,0,"), std::string::npos) << csv[i];
        } else {
            EXPECT_NE(csv[i].find(",SCHED_OTHER," + cells + ","), std::string::npos) << csv[i];
        }
    }
    EXPECT_TRUE(sawWorker2);
    // Specified-thread keys in byte order of their thread ids.
    std::vector<std::string> specified = {
        "specifiedThread:" + tids["worker1"] + ",worker1:" + tids["worker1"] + ",",
        "specifiedThread:" + tids["worker3longname"] + ",worker3longname:" + tids["worker3longname"] + ","};
    // Byte order is not numeric order: with ids 9999 and 10000, the key of 10000 comes first
    // because '1' sorts before '9'. Sorting the expected prefixes the same way keeps the test
    // right when the two ids differ in length.
    std::sort(specified.begin(), specified.end());
    EXPECT_EQ(csv[threads + 1].rfind(specified[0], 0), 0U) << csv[threads + 1];
    EXPECT_EQ(csv[threads + 2].rfind(specified[1], 0), 0U) << csv[threads + 2];
    EXPECT_NE(ReadFile(run + "env_info/time_cost.log").find("[SchedCollector] cost time: "),
              std::string::npos);
}

}  // namespace
