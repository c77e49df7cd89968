// The kibo program run for real under the root override (TIX_SYSROOT): the
// configuration below <root>/opt/usr/, the output tree below <root>/opt/usr/mnt/kibo/,
// the /etc version files from <root>/etc/, and a test permexec and version tool
// on PATH where a test wants them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <thread>

#include "kibo_tree.h"
#include "tix/testsupport/full_pipe.h"

namespace {

namespace fs = std::filesystem;
using namespace tix::e2e;

// The smallest configuration the tests expect kibo to accept: the four mode lists are there but
// empty, and compareMode has both of its members. Tests compare the copy in env_info with this
// text byte for byte, so the line break inside the raw string counts too.
const char kEmptyModes[] =
    R"({"ManagerParam": {"parallelCollectMode": [], "collectMode": [], "analyzeMode": [],
 "optimizeMode": [], "compareMode": {"comparatorName": [], "versionMap": {}}}})";

// A configuration with these mode lists; managerExtra goes into "ManagerParam", rootExtra into the root.
std::string Modes(const std::string& parallel, const std::string& collect, const std::string& analyze,
                  const std::string& managerExtra = "", const std::string& rootExtra = "") {
    // The arguments are pasted in as JSON text and nothing is quoted or escaped. A list brings its
    // own quotes and commas, and an extra must begin with a comma: Modes("", "\"A\"", "", "", ",
    // \"A\": {}") gives "collectMode": ["A"] and a root member "A". This also lets a test write
    // broken or oddly typed values. optimizeMode and compareMode stay empty here; tests that need
    // them build their own text.
    return R"({"ManagerParam": {"parallelCollectMode": [)" + parallel + R"(], "collectMode": [)" + collect +
           R"(], "analyzeMode": [)" + analyze +
           R"(], "optimizeMode": [], "compareMode": {"comparatorName": [], "versionMap": {}})" +
           managerExtra + "}" + rootExtra + "}";
}

// Ties one root directory to the runs of a test: KiboTree supplies root_ and the helpers that
// write a configuration and list the run directories, and Options points the program at that root.
// Kibo() suits a run that may simply end; a test that must act on a live run passes Options() to
// Process::Start itself.
class KiboE2E : public ::testing::Test, protected tix::e2e::KiboTree {
  protected:
    // bin must exist in each test, since Options puts it on PATH and InstallPermexec writes its
    // scripts there.
    KiboE2E() : KiboTree("kibo_demo", Proc::kNone) { fs::create_directories(root_ + "/bin"); }

    // Kept apart from Kibo() so that a test can change the result before the start, such as argv
    // for a run behind a shell or stdoutFd for a pipe of its own.
    ProcessOptions Options(const std::vector<std::string>& args, const std::string& program = "kibo") {
        ProcessOptions o;
        o.argv = {tix::e2e::Bin(program)};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env["TIX_SYSROOT"] = root_;
        // The test's bin comes first, so the scripts of InstallPermexec are found ahead of any
        // system program of the same name. The system directories stay on PATH because those
        // scripts and the collectors' programs need them.
        o.env["PATH"] = root_ + "/bin:/usr/bin:/bin";
        return o;
    }

    // Blocks until the program has ended, then gives status, standard output and standard error
    // together. The program is kibo_test_missions where a test uses missions such as
    // SleepCollector or ProbeAnalyzer.
    RunResult Kibo(const std::vector<std::string>& args, const std::string& program = "kibo") {
        return RunProgram(Options(args, program), 120000);
    }

    // The platform launcher and version tool, as the test provides them.
    void InstallPermexec() {
        // Runs its arguments unchanged, so "permexec tavro-tool upgrade display version" ends up
        // in the script below. That one echoes its arguments through $* and prints "tavro-tool
        // upgrade display version: 1.2.3", which a test can tell from the output of any other
        // command line.
        WriteFile(root_ + "/bin/permexec", "#!/bin/sh\nexec \"$@\"\n");
        WriteFile(root_ + "/bin/tavro-tool", "#!/bin/sh\necho \"tavro-tool $*: 1.2.3\"\n");
        // Both scripts are started by name through PATH, which needs the execute bit.
        chmod((root_ + "/bin/permexec").c_str(), 0755);
        chmod((root_ + "/bin/tavro-tool").c_str(), 0755);
    }
};

// Pins what a run does when there is nothing to collect: it still succeeds, and the tree, the copy
// of the configuration and the complaints about absent version sources are all there.
TEST_F(KiboE2E, EmptyModeListsBuildTheOutputTree) {
    const std::string cfg = WriteConfig(kEmptyModes);
    RunResult r = Kibo({cfg});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> dirs = RunDirs();
    // Must be an ASSERT, as dirs[0] is read next and an empty vector would make that undefined.
    ASSERT_EQ(dirs.size(), 1U);
    const std::string run = dirs[0];
    // regex_match covers the whole name, so a suffix after the 17 digits fails as well as a
    // missing digit.
    EXPECT_TRUE(std::regex_match(fs::path(run).filename().string(), std::regex("kibo_data_\\d{17}")));
    const std::string env = run + "/env_info";
    // Compares the whole of standard output, which fixes the order of the lines and lets no extra
    // line slip in. Standard error is only searched for single lines below.
    EXPECT_EQ(r.out,
              "[KiboManager] parallelCollectMode: \n"
              "[KiboManager] collectMode: \n"
              "[KiboManager] analyzeMode: \n"
              "[KiboManager] optimizeMode: \n"
              "[KiboManager] compareMode: \n"
              "[KiboManager] collectMode & parallelCollectMode empty, using historyDataPath instead!\n"
              "[KiboManager] Create env info directory successfully: " +
                  env +
                  "\n"
                  "[KiboManager] Create raw data directory successfully: " +
                  run +
                  "/raw_data\n"
                  "[KiboManager] Create json directory successfully: " +
                  run +
                  "/json\n"
                  "[KiboManager] Create csv directory successfully: " +
                  run +
                  "/csv\n"
                  "[Main] Collection jobs finished.\n");
    EXPECT_EQ(ReadFile(env + "/kibo_config.json"), kEmptyModes);
    // The record file is made even though its command could not be run; it is then left empty. A
    // reader of the tree must take an empty file as "no version known", not as a missing step.
    EXPECT_TRUE(fs::exists(env + "/tavro_tool_upgrade_display_version"));
    EXPECT_EQ(fs::file_size(env + "/tavro_tool_upgrade_display_version"), 0U);
    // A failed version command and absent /etc files are reported, yet the status above is still
    // 0: they are notes about the environment, not errors of the run.
    EXPECT_TRUE(Has(r.err, "[KiboManager] Fail to execute: permexec tavro-tool upgrade display version\n"));
    // The reported path carries the root, which shows that the files were looked for below root_
    // and not in the machine's own /etc.
    for (const char* f : {"/etc/tavro_version", "/etc/umbo-latest", "/etc/sys_version_pelu.conf"}) {
        EXPECT_TRUE(Has(r.err, "[KiboManager] The env file " + root_ + f + " does not exist! \n")) << f;
    }
    for (const char* sub : {"raw_data", "json", "csv"}) {
        EXPECT_TRUE(fs::is_directory(run + "/" + sub)) << sub;
    }
    // No collector ran: no collection time record.
    EXPECT_FALSE(fs::exists(run + "/json/kibo_collector_start_end_timestamp.data"));
}

// The counterpart of the run without tools: the same configuration, but with the version command
// and two of the three /etc files in place. umbo-latest is left out on purpose, so one line about
// a missing file is still expected.
TEST_F(KiboE2E, VersionRecordAndEtcCopiesWithThePlatformTools) {
    InstallPermexec();
    fs::create_directories(root_ + "/etc");
    WriteFile(root_ + "/etc/tavro_version", "tavro 9.9\n");
    WriteFile(root_ + "/etc/sys_version_pelu.conf", "pelu=1\n");
    RunResult r = Kibo({WriteConfig(kEmptyModes)});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(RunDirs().size(), 1U);
    const std::string env = RunDirs()[0] + "/env_info";
    // The output is kept as the tool printed it, with the line end that echo adds.
    EXPECT_EQ(ReadFile(env + "/tavro_tool_upgrade_display_version"),
              "tavro-tool upgrade display version: 1.2.3\n");
    EXPECT_EQ(ReadFile(env + "/tavro_version"), "tavro 9.9\n");
    EXPECT_EQ(ReadFile(env + "/sys_version_pelu.conf"), "pelu=1\n");
    EXPECT_FALSE(Has(r.err, "Fail to execute"));
    // Equality, not a search: the line for umbo-latest is all of standard error, so the two copied
    // files drew no complaint.
    EXPECT_EQ(r.err, "[KiboManager] The env file " + root_ + "/etc/umbo-latest does not exist! \n");
}

// The local 17-digit stamp of a moment, as the run directory is named.
std::string Stamp(std::chrono::system_clock::time_point at) {
    // Local time, because the names are compared with those kibo gives its run directories; the
    // test and the program must see the same time zone for them to match.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32] = {};
    std::strftime(text, sizeof(text), "%Y%m%d%H%M%S", &local);
    // Only the part within the second is kept, since strftime has already written the rest.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    char millis[8] = {};
    // Padded to three digits so that the stamp stays 17 long: 7 ms becomes "007", after the 14
    // digits of date and time.
    std::snprintf(millis, sizeof(millis), "%03d", static_cast<int>(ms));
    return std::string(text) + millis;
}

// A link or another user's directory planted on the way to the output tree is refused:
// the run fails and nothing is written into what it points at.
TEST_F(KiboE2E, PlantedLinksAtTheOutputTreeAreRefused) {
    const std::string base = root_ + "/opt/usr/mnt/kibo";
    // What the planted links point at. It must stay empty through every step, for anything inside
    // it would have been written through a link.
    const std::string victim = root_ + "/victim";
    const std::string cfg = WriteConfig(kEmptyModes);
    // One refused run with what the plantings have in common: status 255, the line that gives the
    // reason, no tree announced, nothing in victim. victim has to exist before the first call, as
    // fs::is_empty throws for a path that is not there.
    auto expectRefused = [&](const std::string& refusedLine, const char* label) {
        RunResult r = Kibo({cfg});
        EXPECT_EQ(r.status, 255) << label << "\n" << r.out << r.err;
        EXPECT_TRUE(Has(r.err, refusedLine)) << label << "\n" << r.err;
        EXPECT_TRUE(Has(r.err, "[KiboManager] Output directory not exist!\n")) << label << "\n" << r.err;
        EXPECT_FALSE(Has(r.out, "Create env info directory successfully")) << label;
        EXPECT_TRUE(fs::is_empty(victim)) << label;
    };

    fs::create_directories(victim);
    // Only the parent is made, so that the last part of the path is free to be a link.
    fs::create_directories(root_ + "/opt/usr/mnt");
    fs::create_directory_symlink(victim, base);
    expectRefused("[kibo_utils] Refused directory " + base + ": it is a symbolic link\n", "base link");
    // Removes the link itself, not the directory it points at.
    fs::remove(base);

    // A run directory planted as a link for each stamp of the next seconds.
    fs::create_directories(base);
    // The test cannot know at which millisecond the run will name its directory, so it plants a
    // link for each of the next 20000, from now to now + 19999 ms. The run has to reach that step
    // within those 20 s, and the time spent on planting counts against them.
    const auto now = std::chrono::system_clock::now();
    for (int ms = 0; ms < 20000; ++ms) {
        fs::create_directory_symlink(victim,
                                     base + "/kibo_data_" + Stamp(now + std::chrono::milliseconds(ms)));
    }
    // The reason is searched for without the path, whose stamp is known only to the run.
    expectRefused(": it is a symbolic link\n", "run directory link");
    for (const auto& e : fs::directory_iterator(base)) {
        // symlink_status looks at the entry itself. A call that follows links would report the
        // planted ones as directories, and they could not be told from a real run tree.
        EXPECT_TRUE(fs::is_symlink(e.symlink_status()))
            << "a run tree was made beside the links: " << e.path();
    }
    // remove_all deletes links without following them, so victim is still there for the last step.
    fs::remove_all(base);

    // Giving a directory to another user takes root. The two link steps above have already been
    // judged by now, so only the ownership step is skipped.
    if (geteuid() != 0) {
        GTEST_SKIP() << "a directory of another user needs root to make";
    }
    fs::create_directories(base);
    // The run is root's here, so any uid but 0 makes the directory foreign; this one comes back in
    // the expected line.
    ASSERT_EQ(chown(base.c_str(), 65534, 65534), 0);
    expectRefused("[kibo_utils] Refused directory " + base + ": it is owned by another user (uid 65534)\n",
                  "foreign base");
    // The refusal comes before anything is made in the foreign directory, not after a run
    // directory was tried there.
    EXPECT_TRUE(fs::is_empty(base));
}

// The symbol sits inside the value of "note", a member that is neither a mode list nor a mission's
// section. So a harmless text such as "a&b" is enough to have the configuration refused, wherever
// it stands.
TEST_F(KiboE2E, ShellControlCharactersAreRefused) {
    for (const char* symbol : {"&", "|", ";"}) {
        const std::string cfg =
            WriteConfig(Modes("", "", "", std::string(R"(, "note": "a)") + symbol + R"(b")"));
        RunResult r = Kibo({cfg});
        EXPECT_EQ(r.status, 255) << symbol;
        // These two lines are all of standard error, so the run stops at this check and does not
        // go on to report on the mode lists.
        EXPECT_EQ(r.err,
                  std::string("[KiboManager] Hazardous symbol \"") + symbol +
                      "\" detected!\n[KiboManager] Potential command injection risk! Please check config "
                      "file!\n")
            << symbol;
        // No "parallelCollectMode:" lines: the refusal comes before the modes are printed. The
        // closing line of main appears even for a refused run.
        EXPECT_EQ(r.out, "[Main] Collection jobs finished.\n");
    }
    EXPECT_TRUE(RunDirs().empty());
}

// An unknown name is told with the names that exist; a refused configuration leaves no tree.
TEST_F(KiboE2E, MissionNamesMustBeRegistered) {
    // The first name differs from a registered one only in letter case, so names are matched
    // exactly. The second is a real collector put into analyzeMode, so each kind of mission has a
    // set of names of its own. In the third the 7 is no string; the expected text goes from
    // MemCollector's failure straight to the closing line, so the element draws no line between
    // them.
    struct Case {
        std::string config;
        std::string lines;
    } cases[] = {
        {Modes("", R"("cpucollector")", ""),
         "[KiboManager] Not a supported collector type: cpucollector\n"
         "[KiboManager] parameter ManagerParam.collectMode: expected one of \"AcpuCollector\", "
         "\"BenchCollector\", "
         "\"CacheGrindCollector\", \"CallGrindCollector\", \"CpuCollector\", \"CpuPeakCollector\", "
         "\"DdrCollector\", \"HotFunCollector\", \"LibCollector\", \"MassifCollector\", \"MbufCollector\", "
         "\"MemCollector\", \"NpuCoreCollector\", \"SchedCollector\", \"SysCallCollector\", "
         "\"TopdownCollector\", \"VopuCollector\", found \"cpucollector\"\n"
         "[KiboManager] Failed to create mission object!\n"},
        {Modes("", "", R"("CpuCollector")"),
         "[KiboManager] Not a supported analyzer type: CpuCollector\n"
         "[KiboManager] parameter ManagerParam.analyzeMode: expected one of \"AcpuAnalyzer\", "
         "\"CorrelationAnalyzer\", \"CpuAnalyzer\", \"DdrAnalyzer\", \"MemAnalyzer\", \"SchedAnalyzer\", "
         "found "
         "\"CpuCollector\"\n"
         "[KiboManager] Failed to create mission object!\n"},
        // Registered, their sections missing: both option checks fail and report.
        {Modes(R"("CpuCollector")", R"("MemCollector", 7)", ""),
         "[CpuCollector] Failed to parse 'CpuCollector' field in config file.\n"
         "[CpuCollector] Error occurs: Invalid CpuCollector param type\n"
         "[CpuCollector] parameter CpuCollector: expected an object, but it is missing\n"
         "[KiboManager] Options check for parallelCollector mode CpuCollector failed!\n"
         "[MemCollector]: Error occurs: [MemCollector] MemCollector param is missing!\n"
         "[MemCollector]: parameter MemCollector: expected an object, but it is missing\n"
         "[KiboManager] Options check for collector mode MemCollector failed!\n"
         "[KiboManager] Some illegal config settings found, failed to start !\n"},
    };
    for (const auto& c : cases) {
        RunResult r = Kibo({WriteConfig(c.config)});
        EXPECT_EQ(r.status, 255) << c.config;
        // The lines are searched for as one block, so they must follow each other directly and in
        // this order. Text before or after the block is not judged.
        EXPECT_TRUE(Has(r.err, c.lines)) << r.err;
        EXPECT_TRUE(Has(r.out, "[Main] Collection jobs finished.\n"));
    }
    EXPECT_TRUE(RunDirs().empty());
}

// A configuration refused anywhere, in the manager's section or in a mission's, is
// refused before anything is collected: no collector starts, no tree is made.
TEST_F(KiboE2E, EverySectionIsCheckedBeforeAnythingIsCollected) {
    // Stands for the earlier run in versionMap. It has to exist, or the comparator cases would
    // fail on the map before their own section is looked at.
    const std::string earlier = root_ + "/opt/usr/earlier_run";
    fs::create_directories(earlier);
    // With 0 seconds the accepted run at the end loses no time, and a collector started too early
    // in a refused run would still print its line.
    const std::string sleeper = R"(, "SleepCollector": {"seconds": 0})";
    // Each configuration has a correct SleepCollector to run and, in the refused cases, one fault
    // in a later phase. That is what makes the test tell "checked first" from "checked when its
    // turn comes": in the second way the collector would have printed before the fault is met.
    // sections goes in as root members and brings its leading comma.
    auto config = [&](const std::string& analyze, const std::string& optimize, const std::string& compare,
                      const std::string& sections) {
        return R"({"ManagerParam": {"parallelCollectMode": [], "collectMode": ["SleepCollector"], "analyzeMode": [)" +
               analyze + R"(], "optimizeMode": [)" + optimize + R"(], "compareMode": {"comparatorName": [)" +
               compare + R"(], "versionMap": {"old": ")" + earlier + R"("}}})" + sleeper + sections + "}";
    };
    struct Case {
        const char* what;
        std::string config;
        std::string lines;  // in standard error, in this order
    } cases[] = {
        {"an analyzer's section",
         config(R"("CpuAnalyzer")", "", "",
                R"(, "CpuAnalyzer": {"job": ["global"], "peak_trought_threshold": 1, "process_set": {}})"),
         "[CpuAnalyzer] Error occurs: [CpuAnalyzer] Invalid CpuAnalyzer param type\n"
         "[CpuAnalyzer] parameter CpuAnalyzer.peak_trought_threshold: expected a number written with a "
         "fraction, "
         "such as 1.0, found 1\n"
         "[CpuAnalyzer] Failed to parse cpu config!\n"
         "[KiboManager] Options check for analyzer mode CpuAnalyzer failed!\n"
         "[KiboManager] Some illegal config settings found, failed to start !\n"},
        {"the optimizer's section",
         config("", R"("DdrOptimizer")", "", R"(, "DdrOptimizer": {"mode": "Manual"})"),
         "[DdrOptimizer] Invalid opt mode, please set mode as 'auto' or 'manual'. \n"
         "[DdrOptimizer] parameter DdrOptimizer.mode: expected one of \"manual\", \"auto\", found "
         "\"Manual\"\n"
         "[KiboManager] Options check for optimizer mode DdrOptimizer failed!\n"
         "[KiboManager] Some illegal config settings found, failed to start !\n"},
        {"a comparator's section", config("", "", R"("MemComparator")", R"(, "MemComparator": {"job": []})"),
         "[MemComparator] MemComparator param is missing!\n"
         "[MemComparator] parameter MemComparator.process: expected an array, but it is missing\n"
         "[KiboManager] Options check for comparator mode MemComparator failed!\n"},
        {"an unknown optimizer", config("", R"("QosOptimizer")", "", ""),
         "[KiboManager] Not a supported optimizer type: QosOptimizer\n"},
    };
    for (const Case& c : cases) {
        RunResult r = Kibo({WriteConfig(c.config)}, "kibo_test_missions");
        EXPECT_EQ(r.status, 255) << c.what;
        EXPECT_TRUE(Has(r.err, c.lines)) << c.what << "\n" << r.err;
        // The line a started SleepCollector prints; its absence shows that the fault was found
        // before the collection.
        EXPECT_FALSE(Has(r.out, "[SleepCollector] sleeping")) << c.what << "\n" << r.out;
        EXPECT_FALSE(Has(r.out, "Create env info directory")) << c.what;
        EXPECT_TRUE(RunDirs().empty()) << c.what;
    }
    // The same run with its sections right: checked first, then the tree, then the collection.
    RunResult ok = Kibo({WriteConfig(config("", "", R"("MemComparator")",
                                            R"(, "MemComparator": {"job": ["system_mem"], "process": []})"))},
                        "kibo_test_missions");
    // find gives npos, the largest value, for text that is not there. So a missing "checked" fails
    // the first comparison and a missing "tree" the second, but a missing "slept" would pass both,
    // which is why it is tested against npos by itself.
    const std::size_t checked =
        ok.out.find("[KiboManager] Options check for comparator mode MemComparator passed!");
    const std::size_t tree = ok.out.find("[KiboManager] Create env info directory successfully");
    const std::size_t slept = ok.out.find("[SleepCollector] sleeping 0 s");
    EXPECT_LT(checked, tree) << ok.out;
    EXPECT_LT(tree, slept) << ok.out;
    EXPECT_NE(slept, std::string::npos) << ok.out;
    // One directory in all, the accepted run's: the refused ones before it left none.
    EXPECT_EQ(RunDirs().size(), 1U);
}

// Four paths that must not be taken: a file outside, a link inside that leads outside, a file that
// is not there, and a path without the root's prefix.
TEST_F(KiboE2E, ConfigMustLieUnderOptUsr) {
    fs::create_directories(root_ + "/etc");
    WriteFile(root_ + "/etc/cfg.json", kEmptyModes);
    // The link's own path lies below /opt/usr/ but its target does not, so a check of the text
    // alone would let it pass. The expected message still names the link, not the target.
    fs::create_symlink(root_ + "/etc/cfg.json", root_ + "/opt/usr/kibo_demo/link.json");
    const std::string outside = root_ + "/etc/cfg.json";
    const std::string link = root_ + "/opt/usr/kibo_demo/link.json";
    const std::string missing = root_ + "/opt/usr/kibo_demo/none.json";
    struct Case {
        std::string path, first;
    } cases[] = {
        {outside, "File path illegal: " + outside + ", file path should under /opt/usr/\n"},
        {link, "File path illegal: " + link + ", file path should under /opt/usr/\n"},
        {missing, "Invalid file path: " + missing + "\nThe file does not exist: " + missing + "\n"},
        // The path as it would be on the target, without the root's prefix.
        {"/opt/usr/kibo_demo/cfg.json",
         "Invalid file path: /opt/usr/kibo_demo/cfg.json\nThe file does not exist: "
         "/opt/usr/kibo_demo/cfg.json (with the root " +
             root_ + " the path begins with it, such as " + root_ + "/opt/usr/...)\n"},
    };
    // Makes the last case meaningful: the file does exist at root_ + path, so the bare path fails
    // only because it lacks the root, and the message has to add its hint about that.
    WriteFile(root_ + "/opt/usr/kibo_demo/cfg.json", kEmptyModes);
    for (const auto& c : cases) {
        RunResult r = Kibo({c.path});
        EXPECT_EQ(r.status, 255);
        // Each refusal has its own beginning and shares the two closing lines, which repeat the
        // path as it was given.
        EXPECT_EQ(r.err, c.first + "[KiboManager] The input config file: [" + c.path +
                             "] is invalid!\n[KiboManager] Failed to load json config file!\n");
    }
    EXPECT_TRUE(RunDirs().empty());
}

// Asked for help, kibo answers with one usage line that names the document; without a
// file (or with two) it says so, gives that line and fails.
TEST_F(KiboE2E, UsageLine) {
    const std::string usage =
        "Usage: kibo <configuration file below /opt/usr/>; the configuration is described in docs/kibo.md\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"-h"}, 0, usage},
        {{"--help"}, 0, usage},
        {{}, 255, "[Main] Please input the config file path!\n" + usage},
        {{"a", "b"}, 255, "[Main] Please input the config file path!\n" + usage},
    };
    for (const Case& c : cases) {
        RunResult r = Kibo(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.size();
        EXPECT_EQ(r.out, c.out);
        // The usage line goes to standard output even when the call is wrong, so a failed call is
        // known by its status and not by text on standard error.
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(RunDirs().empty());
}

TEST_F(KiboE2E, StrictJsonAndTheSchemaChecks) {
    // A text that does not parse: the line, then why and at which byte.
    auto parse = [](const std::string& why) {
        // Builds the whole of standard error for a text that does not parse: a fixed first line,
        // the reason with its byte offset, and a fixed last line. Texts that parse but have the
        // wrong shape end with the line in mission instead.
        return "[KiboManager] Exception occurs while parsing json file.\n[KiboManager] " + why +
               "\n[KiboManager] Failed to load json config file!\n";
    };
    const std::string modes(kEmptyModes);
    const std::string mission = "[KiboManager] Failed to parse mission type!\n";
    // The four lists in good order, so that the cases about compareMode get past the checks that
    // come before it.
    const std::string lists =
        R"("parallelCollectMode": [], "collectMode": [], "analyzeMode": [], "optimizeMode": [])";
    // Each refusal gives its line, then the line of the setting it is about.
    const std::string param = "[KiboManager] parameter ManagerParam";
    const std::string names = ": expected an array of mission names, ";
    // Offsets count from 0. In {"ManagerParam": {},} the name takes bytes 1 to 14, the inner
    // braces 17 and 18 and the comma 19, so the name is missed at byte 20. Of 70 opening brackets
    // the first 64 are allowed and the 65th is at byte 64. After the accepted text and a space,
    // the x is at size + 1. The text with a NUL is built with its length, 21, because a plain C
    // string would end at that byte.
    struct Case {
        std::string config, err;
    } cases[] = {
        {"", parse("The document is empty (at byte 0)")},
        {R"({"ManagerParam": {},})", parse("Missing a name for object member (at byte 20)")},
        {modes + " x", parse("The document root must not be followed by other values (at byte " +
                             std::to_string(modes.size() + 1) + ")")},
        {"// comment\n" + modes, parse("Invalid value (at byte 0)")},
        {R"({"ManagerParam": 1e400})", parse("a JSON number lies beyond the range of a double (at byte 17)")},
        {std::string("{\"ManagerParam\": \0{}}", 21), parse("a NUL byte is not JSON (at byte 17)")},
        {std::string(70, '[') + std::string(70, ']'), parse("JSON nests deeper than 64 levels (at byte 64)")},
        {"[]", "[KiboManager] Error occurs: The root of the config file is not an object\n" + mission},
        {R"({"ManagerParam": "x"})", "[KiboManager] Error occurs: ManagerParam is not an object\n" + param +
                                         ": expected an object, found \"x\"\n" + mission},
        {R"({"Other": {}})", "[KiboManager] Failed to find ManagerParam Parameter!\n" + param +
                                 ": expected an object, but it is missing\n" + mission},
        {R"({"ManagerParam": {"collectMode": []}})",
         "[KiboManager] Failed to find parallelCollectMode Parameter!\n" + param + ".parallelCollectMode" +
             names + "but it is missing\n" + mission},
        {R"({"ManagerParam": {"parallelCollectMode": [], "collectMode": [], "analyzeMode": []}})",
         "[KiboManager] Failed to find optimizeMode Parameter!\n" + param + ".optimizeMode" + names +
             "but it is missing\n" + mission},
        {R"({"ManagerParam": {"parallelCollectMode": [], "collectMode": {}, "analyzeMode": [], "optimizeMode": []}})",
         "[KiboManager] Error occurs: Invalid mission type\n" + param + ".collectMode" + names +
             "found {}\n" + mission},
        {R"({"ManagerParam": {)" + lists + "}}",
         "[KiboManager] Failed to find compareMode Parameter!\n" + param +
             ".compareMode: expected an object, but it is missing\n" + mission},
        {R"({"ManagerParam": {)" + lists + R"(, "compareMode": []}})",
         "[KiboManager] Invalid compareMode mission type!\n" + param +
             ".compareMode: expected an object, found []\n" + mission},
        {R"({"ManagerParam": {)" + lists + R"(, "compareMode": {"comparatorName": []}}})",
         "[KiboManager] Failed to find versionMap Parameter!\n" + param +
             ".compareMode.versionMap: expected an object, but it is missing\n" + mission},
        {R"({"ManagerParam": {)" + lists + R"(, "compareMode": {"versionMap": {}}}})",
         "[KiboManager] Failed to find comparatorName Parameter!\n" + param + ".compareMode.comparatorName" +
             names + "but it is missing\n" + mission},
        {R"({"ManagerParam": {)" + lists + R"(, "compareMode": {"versionMap": [], "comparatorName": []}}})",
         "[KiboManager] Error occurs: Invalid compareMode setting type\n" + param +
             ".compareMode.versionMap: expected an object, found []\n" + mission},
    };
    for (const auto& c : cases) {
        RunResult r = Kibo({WriteConfig(c.config)});
        EXPECT_EQ(r.status, 255) << c.config;
        // Equality means that only the first fault is told: a configuration lacking several lists
        // gets the line of one of them.
        EXPECT_EQ(r.err, c.err) << c.config;
    }
    EXPECT_TRUE(RunDirs().empty());
}

// Settings that a tool or a later phase would refuse, or that would make a job collect
// nothing, are refused by the checks: the line names the setting, kibo ends 255 and
// makes no tree. A whole number given with a fraction and one out of its range get the
// same expectation.
TEST_F(KiboE2E, RefusedSettingsNameTheirParameterAndMakeNoTree) {
    const std::string v1 = root_ + "/opt/usr/v1";
    const std::string v2 = root_ + "/opt/usr/v2";
    // Both directories exist but are empty. The version map passes its own check, and the fault is
    // then found in the comparator's section: no version holds data of CPU 99.
    fs::create_directories(v1);
    fs::create_directories(v2);
    // Enters the collector in collectMode and gives it a root member of the same name, which is
    // where its settings are looked for.
    auto collect = [](const std::string& name, const std::string& section) {
        return Modes("", "\"" + name + "\"", "", "", ", \"" + name + "\": " + section);
    };
    // Always names HotFunComparator, because the version map is checked only when a comparator is
    // asked for.
    auto compare = [](const std::string& map, const std::string& sections) {
        return R"({"ManagerParam": {"parallelCollectMode": [], "collectMode": [], "analyzeMode": [],
 "optimizeMode": [], "compareMode": {"comparatorName": ["HotFunComparator"], "versionMap": )" +
               map + "}}" + sections + "}";
    };
    const std::string cpu = R"({"job": [JOB], "interval": INTERVAL, "process": [], "count": 2,
 "thread_collector": false, "json_output": true})";
    // The patterns are case sensitive, so JOB and INTERVAL are replaced while the keys "job" and
    // "interval" stay as they are. cpuWith("\"global\"", "0.0") gives "job": ["global"],
    // "interval": 0.0. The values are replacement texts for regex_replace, in which a $ would have
    // a special meaning.
    auto cpuWith = [&](const std::string& job, const std::string& interval) {
        return std::regex_replace(std::regex_replace(cpu, std::regex("JOB"), job), std::regex("INTERVAL"),
                                  interval);
    };
    // Stops before the value found, which each case adds. With 0.0 and -1.0 the cases try the
    // excluded lower end and a value below it.
    const std::string interval =
        "[CpuCollector] parameter CpuCollector.interval: expected a number of seconds above 0 and at most "
        "3600, "
        "written with a fraction, such as 1.0, found ";
    // Begins after the tag, because the two cases get different ones: "[MemCollector]: " for 1.0,
    // which is no whole number, and "[MemCollector] " for 0, which is one but out of range.
    const std::string count = "parameter MemCollector.count: expected a whole number from 1 to 2000, found ";
    const std::string hot = R"(, "HotFunComparator": {"job": ["core"], "core": [99]})";
    struct Case {
        std::string config;
        std::string line;
    } cases[] = {
        {collect("CpuCollector", cpuWith(R"("global")", "-1.0")), interval + "-1.0\n"},
        {collect("CpuCollector", cpuWith(R"("global")", "0.0")), interval + "0.0\n"},
        {collect("CpuCollector", std::regex_replace(cpuWith(R"("global")", "1.0"), std::regex("\"count\": 2"),
                                                    "\"count\": 0")),
         "[CpuCollector] parameter CpuCollector.count: expected a whole number of samples from 1 to "
         "4294967295 "
         "(above 600 taken as 600), found 0\n"},
        {collect("CpuCollector", cpuWith(R"("globl")", "1.0")),
         "[CpuCollector] parameter CpuCollector.job[0]: expected one of \"global\", \"core\", "
         "\"selected_process\", found \"globl\"\n"},
        {collect("MemCollector", R"({"job": ["system_mem"], "count": 1.0, "interval": 1, "process": []})"),
         "[MemCollector]: " + count + "1.0\n"},
        {collect("MemCollector", R"({"job": ["system_mem"], "count": 0, "interval": 1, "process": []})"),
         "[MemCollector] " + count + "0\n"},
        {collect("MemCollector", R"({"job": ["system"], "count": 1, "interval": 1, "process": []})"),
         "[MemCollector]: parameter MemCollector.job[0]: expected one of \"system_mem\", \"process_mem\" (in "
         "any letter case), found \"system\"\n"},
        {compare("{}", hot),
         "[KiboManager] parameter ManagerParam.compareMode.versionMap: expected an object of version names "
         "and "
         "the directories of their runs, not empty, found {}\n"},
        {compare(R"({"v1": ")" + v1 + R"(", "v2": ")" + v2 + R"("})", hot),
         "[HotFunComparator] parameter HotFunComparator.core[0]: expected a CPU whose data two versions of "
         "the "
         "version map hold at least, found 99\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = Kibo({WriteConfig(c.config)});
        EXPECT_EQ(r.status, 255) << c.config;
        EXPECT_TRUE(Has(r.err, c.line)) << c.config << "\n" << r.err;
        EXPECT_TRUE(RunDirs().empty()) << c.config;
        // Clears the output tree after each case, so a tree made by one wrongly accepted
        // configuration is counted once and not again in every later case. remove_all does not
        // mind a path that is not there, the usual state here.
        fs::remove_all(root_ + "/opt/usr/mnt");
    }
}

// The same bad map twice, first with no comparator and then with one. The first run has to
// succeed, so a map left over in a configuration does no harm as long as nothing compares.
TEST_F(KiboE2E, VersionMapIsCheckedOnlyForComparators) {
    const std::string badMap = R"({"v1": "/nonexistent/dir"})";
    auto config = [&](const std::string& comparators) {
        return R"({"ManagerParam": {"parallelCollectMode": [], "collectMode": [], "analyzeMode": [],
          "optimizeMode": [], "compareMode": {"comparatorName": [)" +
               comparators + R"(], "versionMap": )" + badMap + "}}}";
    };
    RunResult none = Kibo({WriteConfig(config(""))});
    EXPECT_EQ(none.status, 0) << none.err;
    ASSERT_EQ(RunDirs().size(), 1U);
    RunResult one = Kibo({WriteConfig(config(R"("CpuComparator")"))});
    EXPECT_EQ(one.status, 255);
    EXPECT_TRUE(
        Has(one.err,
            "[KiboManager] the dir of version is not valid!\n"
            "[KiboManager] parameter ManagerParam.compareMode.versionMap.v1: expected the directory of an "
            "earlier run, found \"/nonexistent/dir\"\n"
            "[KiboManager] Failed to create mission object!\n"))
        << one.err;
    // The modes are printed before the mission objects are made, so a refused run still shows what
    // was asked of it.
    EXPECT_TRUE(Has(one.out, "[KiboManager] compareMode:  CpuComparator \n"));
    EXPECT_EQ(RunDirs().size(), 1U);  // the refused run made none
}

// With both collector lists empty, an analyzer has to be told where its data is. The empty
// configuration of the other tests passes without historyDataPath, so it is the analyzer that
// makes the path required.
TEST_F(KiboE2E, AnalyzersAloneNeedAHistoryPath) {
    RunResult missing = Kibo({WriteConfig(Modes("", "", R"("ProbeAnalyzer")"))}, "kibo_test_missions");
    EXPECT_EQ(missing.status, 255);
    // Checked with the sections, before the tree is made.
    EXPECT_TRUE(
        Has(missing.err,
            "[KiboManager] historyDataPath param not exist!\n"
            "[KiboManager] parameter ManagerParam.historyDataPath: expected the directory of an earlier run "
            "below /opt/usr/, readable and writable, but it is missing\n"
            "[KiboManager] get history data path failed!\n"
            "[KiboManager] Some illegal config settings found, failed to start !\n"))
        << missing.err;
    EXPECT_TRUE(RunDirs().empty());

    const std::string history = root_ + "/opt/usr/old_run";
    fs::create_directories(history);
    // historyDataPath goes through managerExtra, since it belongs in "ManagerParam" and not in the
    // root.
    RunResult ok =
        Kibo({WriteConfig(Modes("", "", R"("ProbeAnalyzer")", R"(, "historyDataPath": ")" + history + "\""))},
             "kibo_test_missions");
    EXPECT_EQ(ok.status, 0) << ok.err;
    // The analyzer is given the history directory, with a slash added, and not the new run
    // directory. Stop flag 0 is its value in a run that no signal reached.
    EXPECT_TRUE(Has(ok.out, "[KiboManager] The historyDataPath is " + history +
                                "\n"
                                "[KiboManager] analyzers mode ProbeAnalyzer start ...\n"
                                "[ProbeAnalyzer] outputDir " +
                                history + "/ stop flag 0\n"))
        << ok.out;

    // /tmp is an ordinary directory, so what rules it out is its place outside /opt/usr/.
    RunResult outside =
        Kibo({WriteConfig(Modes("", "", R"("ProbeAnalyzer")", R"(, "historyDataPath": "/tmp")"))},
             "kibo_test_missions");
    EXPECT_EQ(outside.status, 255);
    EXPECT_TRUE(Has(outside.err,
                    "[KiboManager] The input historyDataPath [/tmp] is invalid!\n"
                    "[KiboManager] parameter ManagerParam.historyDataPath: expected the directory of an "
                    "earlier run below /opt/usr/, readable and writable, found \"/tmp\"\n"))
        << outside.err;
    EXPECT_EQ(RunDirs().size(), 1U);  // the one of the run that was not refused
}

TEST_F(KiboE2E, InterruptReachesTheSleepingMissionAndLaterPhasesStillRun) {
    // The same collector twice: the first call is cut short while it sleeps, the second is made
    // after the interrupt. The two leave different lines in the output and in the marker.
    const std::string cfg =
        WriteConfig(Modes("", R"("SleepCollector", "SleepCollector")", R"("ProbeAnalyzer")", "",
                          R"(, "SleepCollector": {"seconds": 120})"));
    auto p = tix::e2e::Process::Start(Options({cfg}, "kibo_test_missions"));
    // The signal must not go out before this line is seen, or it could arrive before the collector
    // sleeps and the test would judge another case.
    ASSERT_TRUE(p->WaitForStdout("[SleepCollector] sleeping 120 s", 60000)) << p->Stdout() << p->Stderr();
    // As a terminal's Ctrl-C: the whole foreground process group.
    kill(-p->Pid(), SIGINT);
    // A run cut short is no success.
    EXPECT_EQ(p->Wait(60000), 255) << p->Stderr();
    p->Drain();
    const std::string out = p->Stdout();
    EXPECT_TRUE(Has(out,
                    "[KiboManager] Signal Interactive attention received.\n"
                    "[KiboManager] Wait until the execution is complete.\n"))
        << out;
    std::smatch woke;
    // regex_search takes the first match, which is the first collector's line; the second one's is
    // looked for below with its full 120 s left.
    ASSERT_TRUE(std::regex_search(out, woke, std::regex("woke with (\\d+) s left, stop flag 1\n"))) << out;
    // Half of the 120 s is a wide margin for a slow machine, while a sleep that ran to its end
    // would have none left.
    EXPECT_GE(std::stoi(woke[1].str()), 60) << out;  // it returned early, not after its 120 s
    // The second collector is still called, and returns at once.
    EXPECT_TRUE(Has(out,
                    "[KiboManager] collector mode SleepCollector start ...\n"
                    "[SleepCollector] sleeping 120 s\n"
                    "[SleepCollector] woke with 120 s left, stop flag 1\n"))
        << out;
    EXPECT_TRUE(Has(out, "[KiboManager] analyzers mode ProbeAnalyzer start ...\n"));
    // The analyzer's line with stop flag 1 is followed directly by main's last line: the later
    // phase was really called, was told of the interrupt, and nothing came after it.
    EXPECT_TRUE(Has(out, " stop flag 1\n[Main] Collection jobs finished.\n")) << out;
    ASSERT_EQ(RunDirs().size(), 1U);
    // The time record is written for a cut short collection too, with both its start and its end.
    const std::string record = ReadFile(RunDirs()[0] + "/json/kibo_collector_start_end_timestamp.data");
    EXPECT_TRUE(
        std::regex_match(record, std::regex("\\{\"startCollectorTime\":\"\\d{17}\",\"endCollectorTime\":"
                                            "\"\\d{17}\"\\}\n")))
        << record;
    // One line for each call: the first took some whole number of seconds until the signal, the
    // second returned at once and must say 0s.
    EXPECT_TRUE(
        std::regex_match(ReadFile(RunDirs()[0] + "/env_info/time_cost.log"),
                         std::regex("\\[SleepCollector\\] cost time: \\d+s\n\\[SleepCollector\\] cost time: "
                                    "0s\n")));
    // The tree says it was cut short: each collector the interrupt reached, then the run;
    // the analyzer that reads the tree tells of it.
    const std::string marker = RunDirs()[0] + "/env_info/kibo_interrupted.log";
    const std::string lines = ReadFile(marker);
    // The match covers the whole file, so three lines in this order and no others. The first
    // collector had begun and gets its running time; the second was called too late and is
    // described in another way.
    EXPECT_TRUE(std::regex_match(
        lines,
        std::regex("\\[KiboManager\\] stopped early: collector mode SleepCollector ended [0-9.]+ s after "
                   "its start\n"
                   "\\[KiboManager\\] stopped early: collector mode SleepCollector was called after the "
                   "interrupt\n"
                   "\\[KiboManager\\] stopped early: the run was interrupted \\(SIGINT\\) during the "
                   "collector phase\n")))
        << lines;
    // lstat, so that a link in the marker's place would be seen as such: on Linux a link's own
    // mode is 0777 and would fail the next check.
    struct stat st {};
    ASSERT_EQ(lstat(marker.c_str(), &st), 0);
    // Read and write for the owner only, whatever the umask of the caller left open.
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    EXPECT_TRUE(Has(
        p->Stderr(),
        "[KiboManager] analyzers mode ProbeAnalyzer reads the data of an interrupted run: " + marker + "\n"))
        << p->Stderr();
}

// Of parallel collectors, only those the interrupt cut short are told of in the tree: the
// one that had already ended is not.
TEST_F(KiboE2E, InterruptMarksOnlyTheParallelCollectorsItCutShort) {
    // The kernel shows one entry in /proc/<pid>/task for each thread, so the size of the list is
    // the number of threads at that moment.
    auto tasks = [](pid_t pid) { return Files("/proc/" + std::to_string(pid) + "/task").size(); };
    // The threads of a run whose one parallel collector sleeps: the count to wait for
    // once the failing collector's thread has ended.
    std::size_t sleeping = 0;
    {
        // A run made only to be counted. Its configuration gets a file name of its own.
        const std::string cfg = WriteConfig(
            Modes(R"("SleepCollector")", "", "", "", R"(, "SleepCollector": {"seconds": 120})"), "one.json");
        auto alone = tix::e2e::Process::Start(Options({cfg}, "kibo_test_missions"));
        ASSERT_TRUE(alone->WaitForStdout("[SleepCollector] sleeping 120 s", 60000)) << alone->Stderr();
        sleeping = tasks(alone->Pid());
        // Nothing more is wanted of this run once its threads are counted, so it is killed rather
        // than left to finish its 120 s.
        alone->Signal(SIGKILL);
        alone->Wait(60000);
    }
    // The counted run left a tree as well. Without this the check for exactly one run directory
    // below would find two.
    fs::remove_all(root_ + "/opt/usr/mnt");
    const std::string cfg = WriteConfig(Modes(R"("FailingCollector", "SleepCollector")", "", "", "",
                                              R"(, "SleepCollector": {"seconds": 120})"));
    auto p = tix::e2e::Process::Start(Options({cfg}, "kibo_test_missions"));
    ASSERT_TRUE(p->WaitForStdout("[SleepCollector] sleeping 120 s", 60000)) << p->Stdout() << p->Stderr();
    ASSERT_TRUE(p->WaitForStdout("[FailingCollector] failing", 60000)) << p->Stdout();
    // "failing" is printed while that collector still runs, so seeing the line is not enough. Once
    // the number of threads has fallen to that of a run with one sleeper, the failed collector's
    // thread is gone. An interrupt sent sooner could find it unfinished, and the marker might then
    // name it too.
    ASSERT_TRUE(Eventually([&] { return tasks(p->Pid()) == sleeping; }, 60000)) << tasks(p->Pid());
    kill(-p->Pid(), SIGINT);
    EXPECT_EQ(p->Wait(60000), 255) << p->Stderr();
    ASSERT_EQ(RunDirs().size(), 1U);
    const std::string lines = ReadFile(RunDirs()[0] + "/env_info/kibo_interrupted.log");
    // A whole match again: a line about FailingCollector would make it fail.
    EXPECT_TRUE(std::regex_match(
        lines,
        std::regex("\\[KiboManager\\] stopped early: parallelCollector mode SleepCollector ended [0-9.]+ s "
                   "after its start\n"
                   "\\[KiboManager\\] stopped early: the run was interrupted \\(SIGINT\\) during the "
                   "collector phase\n")))
        << lines;
}

TEST_F(KiboE2E, InterruptOfTheProcessGroupDoesNotReachThePrograms) {
    const std::string cfg = WriteConfig(Modes("", R"("CommandCollector")", ""));
    // The interrupt goes to kibo's process group as a terminal would send it, so a program that
    // shared the group would be ended by it before its 3 s were over.
    auto p = tix::e2e::Process::Start(Options({cfg}, "kibo_test_missions"));
    ASSERT_TRUE(p->WaitForStdout("[CommandCollector] running sleep 3", 60000)) << p->Stdout() << p->Stderr();
    // The line only announces the program; the pause gives sleep time to be running when the
    // signal is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(-p->Pid(), SIGINT);
    EXPECT_EQ(p->Wait(60000), 255) << p->Stderr();
    p->Drain();
    // kibo's handler ran, and the program (in a group of its own) slept to its end.
    EXPECT_TRUE(Has(p->Stdout(), "[KiboManager] Signal Interactive attention received.\n")) << p->Stdout();
    // Status 0 says that sleep was not ended by a signal, and stop flag 1 that the collector still
    // learned of the interrupt. With a second interrupt the program is stopped instead, as a later
    // test shows.
    EXPECT_TRUE(Has(p->Stdout(), "[CommandCollector] sleep ended with status 0, stop flag 1\n"))
        << p->Stdout();
}

// A child of a process found by its command, and its start time, by which it is told
// from a later process of the same pid.
struct ChildProcess {
    pid_t pid{0};
    std::string start;
};

// Returns the first direct child of parent whose command is name, or pid 0 when there is none,
// which callers poll for with Eventually. The kernel cuts the names in comm to 15 characters, so a
// longer name would never match.
ChildProcess ChildNamed(pid_t parent, const std::string& name) {
    // With an error code the iterator ends up empty, instead of throwing, when /proc cannot be
    // opened.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string dir = e.path().filename().string();
        // Entries that are not all digits are no processes. Skipping them also keeps std::stol
        // below from throwing.
        if (dir.find_first_not_of("0123456789") != std::string::npos ||
            ReadFile(e.path().string() + "/comm") != name + "\n") {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(dir));
        const std::vector<std::string> stat = StatFields(pid);
        // The fields are counted from the state: 0 is the state, 1 the parent's pid and 19 the
        // start time. A process that ended since the directory was listed gives a short list, so
        // the size is tested before any field is read.
        if (stat.size() > 19 && stat[1] == std::to_string(parent)) {
            return {pid, stat[19]};
        }
    }
    return {};
}

// The state letter of the process ('T' stopped, 'Z' ended), 0 when it is gone.
char StateOf(pid_t pid) {
    const std::vector<std::string> stat = StatFields(pid);
    return stat.empty() ? '\0' : stat[0][0];
}

// Whether the process still runs (a zombie has ended).
bool Runs(const ChildProcess& child) {
    const std::vector<std::string> stat = StatFields(child.pid);
    // The start time must agree as well: a pid can be given to a new process, which would
    // otherwise pass for the old one still running.
    return stat.size() > 19 && stat[0] != "Z" && stat[19] == child.start;
}

// Fails when the program still runs, and ends it: it holds the run's standard error.
void EndIfRunning(const ChildProcess& child, const std::string& label) {
    if (Runs(child)) {
        // Records the failure without leaving the function, so the kill below is still reached.
        ADD_FAILURE() << label << ": " << ReadFile("/proc/" + std::to_string(child.pid) + "/comm")
                      << "outlived the run";
        kill(child.pid, SIGKILL);
    }
}

// A termination, a hangup or a second Ctrl-C stops the program that a collector runs
// (which the first Ctrl-C lets run to its end): the run ends soon, says why, and its
// tree names the signal.
TEST_F(KiboE2E, TerminationHangupAndASecondInterruptStopThePrograms) {
    // The received text of SIGINT has two lines and the others one; each stands for one signal
    // handled, as the loop counts its occurrences. name is how the marker file spells the signal.
    struct Case {
        std::vector<int> signals;
        std::string received;  // the handler's lines of each signal
        const char* name;
    } cases[] = {
        {{SIGTERM}, "[KiboManager] Signal Terminated received.\n", "SIGTERM"},
        {{SIGHUP}, "[KiboManager] Signal Hangup received.\n", "SIGHUP"},
        {{SIGINT, SIGINT},
         "[KiboManager] Signal Interactive attention received.\n"
         "[KiboManager] Wait until the execution is complete.\n",
         "SIGINT"},
    };
    const std::string cfg =
        WriteConfig(Modes("", R"("CommandCollector")", "", "", R"(, "CommandCollector": {"seconds": 600})"));
    for (const auto& c : cases) {
        // Each case starts from an empty output tree, so that one run directory is the right
        // number for it.
        fs::remove_all(root_ + "/opt/usr/mnt");
        auto p = tix::e2e::Process::Start(Options({cfg}, "kibo_test_missions"));
        ASSERT_TRUE(p->WaitForStdout("[CommandCollector] running sleep 600", 60000)) << c.name << p->Stderr();
        ChildProcess sleeper;
        // The predicate stores what it finds, so sleeper is filled in by the time it returns true.
        ASSERT_TRUE(Eventually([&] { return (sleeper = ChildNamed(p->Pid(), "sleep")).pid != 0; }, 60000));
        const auto sent = std::chrono::steady_clock::now();
        // For signal i the loop first waits until i receipts are printed. The first goes out at
        // once with 0 counted; the second SIGINT waits for the receipt of the first.
        for (std::size_t i = 0; i < c.signals.size(); ++i) {
            // Signals of one kind that are pending together count once.
            ASSERT_TRUE(Eventually([&] { return Count(p->Stdout(), c.received) == i; }, 60000))
                << p->Stdout();
            p->Signal(c.signals[i]);
        }
        EXPECT_EQ(p->Wait(120000), 255) << c.name << "\n" << p->Stdout() << p->Stderr();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        EXPECT_LT(took, 60.0) << c.name;  // of a program that would have run 600 s
        // Before Drain, because a surviving program would keep the run's standard error open.
        EndIfRunning(sleeper, c.name);
        p->Drain();
        const std::string out = p->Stdout();
        EXPECT_EQ(Count(out, c.received), c.signals.size()) << out;
        // Once for each case, also for the two SIGINTs, the first of which stops no program.
        EXPECT_EQ(Count(out, "[KiboManager] Stopping the programs of the run.\n"), 1U) << out;
        // The same status 130 is expected for all three cases, whichever signal the run was sent,
        // against 0 for the program that a single interrupt leaves alone.
        EXPECT_TRUE(Has(out, "[CommandCollector] sleep ended with status 130, stop flag 1\n")) << out;
        ASSERT_EQ(RunDirs().size(), 1U);
        const std::vector<std::string> marker =
            Lines(ReadFile(RunDirs()[0] + "/env_info/kibo_interrupted.log"));
        ASSERT_FALSE(marker.empty()) << c.name;
        // The line about the run as a whole comes last in the marker; the lines before it about
        // collectors are not judged here.
        EXPECT_EQ(marker.back(), std::string("[KiboManager] stopped early: the run was interrupted (") +
                                     c.name + ") during the collector phase");
    }
}

// A run killed outright (SIGKILL, which it cannot handle) leaves no program behind.
TEST_F(KiboE2E, NoProgramOutlivesAKilledRun) {
    const std::string cfg =
        WriteConfig(Modes("", R"("CommandCollector")", "", "", R"(, "CommandCollector": {"seconds": 600})"));
    auto p = tix::e2e::Process::Start(Options({cfg}, "kibo_test_missions"));
    ASSERT_TRUE(p->WaitForStdout("[CommandCollector] running sleep 600", 60000)) << p->Stderr();
    ChildProcess sleeper;
    // The child has to be identified while its parent lives: once kibo is dead the program has
    // another parent and could not be found by it.
    ASSERT_TRUE(Eventually([&] { return (sleeper = ChildNamed(p->Pid(), "sleep")).pid != 0; }, 60000));
    p->Signal(SIGKILL);
    // Wait gives the negated signal number for a process that a signal ended, which tells this
    // from any exit status.
    EXPECT_EQ(p->Wait(60000), -SIGKILL);
    // Polled, since the program's end need not coincide with that of the run.
    EXPECT_TRUE(Eventually([&] { return !Runs(sleeper); }, 20000));
    EndIfRunning(sleeper, "SIGKILL");
    p->Drain();
}

// Runs started at the same time each write a tree of their own, never into another's.
TEST_F(KiboE2E, RunsStartedTogetherGetATreeEach) {
    const std::string cfg = WriteConfig(kEmptyModes);
    // 4 rounds of 8 runs, so 32 trees are expected at the end; the output tree is not cleared
    // between the rounds.
    constexpr std::size_t kRounds = 4;
    constexpr std::size_t kRuns = 8;
    for (std::size_t round = 0; round < kRounds; ++round) {
        // Each run stops itself before kibo starts; all go on at once.
        std::vector<std::unique_ptr<tix::e2e::Process>> runs;
        for (std::size_t i = 0; i < kRuns; ++i) {
            ProcessOptions o = Options({cfg});
            // The shell stops itself through $$ and, once continued, replaces itself with kibo: $0
            // is the program and $1 the configuration. exec keeps the pid, so the handle of the
            // shell goes on to signal and wait for kibo itself.
            o.argv = {"/bin/sh", "-c", "kill -STOP $$ && exec \"$0\" \"$1\"", Bin("kibo"), cfg};
            runs.push_back(tix::e2e::Process::Start(o));
        }
        // All must be stopped before the first is let go, or the early ones would be done while
        // the others are still starting and the runs would hardly overlap.
        for (auto& run : runs) {
            ASSERT_TRUE(Eventually([&] { return StateOf(run->Pid()) == 'T'; }, 60000));
        }
        for (auto& run : runs) {
            run->Signal(SIGCONT);
        }
        for (auto& run : runs) {
            EXPECT_EQ(run->Wait(120000), 0) << run->Stdout() << run->Stderr();
            run->Drain();
            EXPECT_FALSE(Has(run->Stderr(), "kibo_config.json")) << run->Stderr();
        }
    }
    const std::vector<std::string> dirs = RunDirs();
    // Runs that start within the same millisecond still need different names. As the loop below
    // allows nothing but the 17 digits, such a run has to end up with another stamp rather than a
    // suffix.
    EXPECT_EQ(dirs.size(), kRounds * kRuns);
    for (const std::string& dir : dirs) {
        EXPECT_TRUE(std::regex_match(fs::path(dir).filename().string(), std::regex("kibo_data_\\d{17}")))
            << dir;
        // The copy must be whole in each tree, which two runs writing into one directory could
        // spoil.
        EXPECT_EQ(ReadFile(dir + "/env_info/kibo_config.json"), kEmptyModes) << dir;
    }
}

// Collectors that print at once, each line in pieces, on both streams: every line
// comes out whole.
TEST_F(KiboE2E, LinesOfParallelCollectorsStayWhole) {
    std::string parallel;
    // Puts a comma before each name but the first, giving a list of eight "ChattyCollector"
    // entries.
    for (int i = 0; i < 8; ++i) {
        parallel += std::string(i == 0 ? "" : ", ") + "\"ChattyCollector\"";
    }
    const RunResult r = Kibo({WriteConfig(Modes(parallel, "", ""))}, "kibo_test_missions");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::regex said("\\[ChattyCollector\\] \\d+ says \\d+ of 300");
    const std::regex warned("\\[ChattyCollector\\] \\d+ warns \\d+ of 300");
    std::size_t chatty = 0;
    for (const std::string& line : Lines(r.out)) {
        // The "] " after the name picks out the collector's own lines. The manager's lines about
        // the mission also hold its name, but without the bracket, and only have to begin with a
        // tag.
        if (Has(line, "ChattyCollector] ")) {
            EXPECT_TRUE(std::regex_match(line, said)) << line;
            ++chatty;
        } else {
            EXPECT_EQ(line.rfind("[", 0), 0U) << line;
        }
    }
    // The pattern catches lines that were mixed; the count catches lines that were lost: 8
    // collectors with 300 lines each make 2400.
    EXPECT_EQ(chatty, 8U * 300U);
    const std::vector<std::string> errLines = Lines(r.err);
    std::size_t warnings = 0;
    for (const std::string& line : errLines) {
        if (Has(line, "ChattyCollector] ")) {
            EXPECT_TRUE(std::regex_match(line, warned)) << line;
            ++warnings;
        }
    }
    EXPECT_EQ(warnings, 8U * 300U);
}

TEST_F(KiboE2E, AFailingSequentialCollectorLetsTheNextRunAndStopsThePhases) {
    // The failing collector stands first, so that the sleeper's start shows that the list goes on
    // after a failure, and ProbeAnalyzer's silence that the phases do not.
    const std::string cfg =
        WriteConfig(Modes("", R"("FailingCollector", "SleepCollector")", R"("ProbeAnalyzer")", "",
                          R"(, "SleepCollector": {"seconds": 0})"));
    RunResult r = Kibo({cfg}, "kibo_test_missions");
    EXPECT_EQ(r.status, 255);
    // The two lines are adjacent: the next collector starts directly after the failed one.
    EXPECT_TRUE(
        Has(r.out, "[FailingCollector] failing\n[KiboManager] collector mode SleepCollector start ...\n"))
        << r.out;
    EXPECT_TRUE(Has(r.err,
                    "[KiboManager] collector mode FailingCollector failed!\n"
                    "[KiboManager] Some Collector missions failed to start!\n"))
        << r.err;
    EXPECT_FALSE(Has(r.out, "ProbeAnalyzer start"));
}

TEST_F(KiboE2E, ParallelCollectorsRunTogetherAndAFailureFailsTheRun) {
    // 3 s leave the second sleeper ample time to start before the first wakes, so the order of
    // their lines shows whether they overlap.
    const std::string cfg = WriteConfig(Modes(R"("SleepCollector", "SleepCollector", "FailingCollector")", "",
                                              "", "", R"(, "SleepCollector": {"seconds": 3})"));
    RunResult r = Kibo({cfg}, "kibo_test_missions");
    // Both sleepers started before either finished.
    const std::size_t secondStart =
        r.out.find("[SleepCollector] sleeping", r.out.find("[SleepCollector] sleeping") + 1);
    const std::size_t firstEnd = r.out.find("[SleepCollector] woke");
    ASSERT_NE(secondStart, std::string::npos) << r.out;
    EXPECT_LT(secondStart, firstEnd) << r.out;
    EXPECT_TRUE(Has(r.err, "[KiboManager] parallelCollector mode FailingCollector failed!\n")) << r.err;
    // The phase itself goes on: the record is written, and no phase-failure line.
    EXPECT_FALSE(Has(r.err, "Some Collector missions failed"));
    ASSERT_EQ(RunDirs().size(), 1U);
    EXPECT_TRUE(fs::exists(RunDirs()[0] + "/json/kibo_collector_start_end_timestamp.data"));
    // The phase is not stopped, but the failure is not forgotten: the run still ends with 255. A
    // failed sequential collector differs in that it also stops the later phases.
    EXPECT_EQ(r.status, 255);
}

// Standard output a non-blocking pipe, full when kibo starts, whose reader comes 3 s
// late: kibo waits for room, then writes every line and ends with 0.
TEST_F(KiboE2E, ALateReaderOfANonBlockingOutputLosesNothing) {
    // The reference: the same configuration with an ordinary output. Its tree is removed
    // afterwards, so that the second run starts from the same state.
    const RunResult plain = Kibo({WriteConfig(kEmptyModes)});
    ASSERT_EQ(plain.status, 0) << plain.err;
    fs::remove_all(root_ + "/opt/usr/mnt");
    tix::testsupport::FullPipe pipe;
    ASSERT_EQ(pipe.Problem(), "");
    ProcessOptions o = Options({WriteConfig(kEmptyModes)});
    o.stdoutFd = pipe.WriteEnd();
    auto p = tix::e2e::Process::Start(o);
    // The test gives up its own copy of the write end. While it held one, the reader would see no
    // end of file after kibo had ended.
    pipe.CloseWriteEnd();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Still alive after 3 s without a reader: the run waits for room instead of dropping lines or
    // giving up with an error.
    EXPECT_TRUE(p->Running()) << "ended before its reader came:\n" << p->Stderr();
    pipe.StartReading();
    EXPECT_EQ(p->Wait(60000), 0) << p->Stderr();
    const std::string out = pipe.Finish();
    EXPECT_EQ(pipe.Problem(), "");
    // The same lines as the run on a blocking pipe, the run's own folder aside.
    const std::regex stamp("kibo_data_\\d{17}");
    EXPECT_EQ(std::regex_replace(out, stamp, "kibo_data_X"),
              std::regex_replace(plain.out, stamp, "kibo_data_X"));
    EXPECT_FALSE(Has(p->Stderr(), "Cannot write the output")) << p->Stderr();
}

// A program of the run that started a daemon in its group and exited by itself: the
// daemon does not outlive the run killed outright.
TEST_F(KiboE2E, TheDaemonOfAProgramThatEndedDiesWithAKilledRun) {
    auto p = tix::e2e::Process::Start(
        Options({WriteConfig(Modes("", R"("DetachingCollector")", ""))}, "kibo_test_missions"));
    ASSERT_TRUE(p->WaitForStdout("[DetachingCollector] status 0, left ", 60000))
        << p->Stdout() << p->Stderr();
    // The text is read while the program is still writing. Waiting for the line end after ", left
    // " makes sure that the pid is complete; without it 1234 could be read as 12.
    ASSERT_TRUE(
        Eventually([&] { return Has(p->Stdout().substr(p->Stdout().find(", left ")), "\n"); }, 10000));
    const std::string out = p->Stdout();
    // 7 is the length of ", left "; stol reads the digits and stops at the line end.
    const pid_t pid = static_cast<pid_t>(std::stol(out.substr(out.find(", left ") + 7)));
    // The start time is taken while the daemon is known to live, so that Runs can later tell it
    // from another process with the same pid. It cannot be looked up with ChildNamed, as the
    // program that started it has ended and it is no child of kibo's to search for.
    const std::vector<std::string> stat = StatFields(pid);
    ASSERT_GT(stat.size(), 19U) << "no daemon " << pid;
    const ChildProcess daemon{pid, stat[19]};
    ASSERT_TRUE(Runs(daemon));
    p->Signal(SIGKILL);
    EXPECT_EQ(p->Wait(60000), -SIGKILL);
    EXPECT_TRUE(Eventually([&] { return !Runs(daemon); }, 20000));
    EndIfRunning(daemon, "SIGKILL");
    p->Drain();
}

// A program's message without a line end on kibo's standard error (perf's on a full
// device, and the same text from a shell): kibo's next line begins a line of its own.
TEST_F(KiboE2E, AProgramsUnendedMessageGetsNoLineOfKibosGlued) {
    const bool perf = !tix::e2e::Which("perf").empty();
    // The shell's imitation always runs; perf itself is tried only where it is installed.
    for (const bool realPerf : {false, true}) {
        if (realPerf && !perf) {
            continue;
        }
        SCOPED_TRACE(realPerf ? "perf" : "sh");
        fs::remove_all(root_ + "/opt/usr/mnt");
        const RunResult r =
            Kibo({WriteConfig(Modes("", R"("UnendedCollector")", "", "",
                                    realPerf ? R"(, "UnendedCollector": {"perf": true})" : ""))},
                 "kibo_test_missions");
        EXPECT_EQ(r.status, 0) << r.err;
        // The message itself has no line end, so the "\n" between the two texts must come from
        // kibo, which has to notice that the program left the line open.
        EXPECT_TRUE(Has(r.err,
                        "write failure on standard output: No space left on device\n"
                        "[UnendedCollector] Fail to compare global info!\n"))
            << r.err;
        for (const std::string& line : Lines(r.err)) {
            // Looks for the opposite fault too: text glued to the front of a line, or a stray
            // empty line, would begin with neither of the two.
            EXPECT_TRUE(line.rfind("[", 0) == 0 || line.rfind("write failure", 0) == 0) << line;
        }
    }
    // Comes last, so the shell's message has been judged before the test is marked as skipped.
    if (!perf) {
        GTEST_SKIP() << "perf missing: only the shell's message was tried";
    }
}

}  // namespace
