/*
 * Runs the built command-line programs for address, message-type, event and snapshot conversion as
 * child processes and compares their exit status, output and log text with fixed expectations.
 * Each run goes through Exec, which passes settings such as the log level, the system root and the
 * tix.json path as environment variables. Input files are written to temporary directories first,
 * and the interface tests build their own network namespace, skipping where that is not possible.
 * Some expectations rest on the real machine: its loopback interface and its /proc.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "process.h"

using tix::e2e::Bin;
using tix::e2e::ProcessOptions;
using tix::e2e::ReadFile;
using tix::e2e::RunProgram;
using tix::e2e::RunResult;
using tix::e2e::TempDir;
using tix::e2e::WriteFile;

namespace {

// Starts argv[0] with the remaining arguments and waits for it under a limit of 20000, shared by
// the tools under test and the ip commands of the fixture.
RunResult Exec(std::vector<std::string> argv, std::map<std::string, std::string> env = {}) {
    ProcessOptions o;
    o.argv = std::move(argv);
    o.env = std::move(env);
    return RunProgram(o, 20000);
}

// Looks at fixed paths, so the result does not depend on PATH. An empty result means that no
// executable was found, which SetUp turns into a skip.
std::string IpTool() {
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (access(p, X_OK) == 0) {
            return p;
        }
    }
    return "";
}

// Advances by one character after each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa". The markers counted in this file cannot overlap themselves.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++n;
    }
    return n;
}

}  // namespace

// Covers both forms of netseg: address with mask, and lookup on the machine's interfaces. IPv6
// segments print as decimal groups, so fe80 becomes 65152. Status 1 stands for a request without
// an answer, such as mixed address families or an address no interface has, and 2 for a wrong
// argument count.
TEST(ConversionE2E, NetsegOnThisMachine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{"192.168.1.10", "255.255.255.0"}, 0, "192.168.1.0\n"},
        {{"fe80::a00:27ff:fe4e:66a1", "ffff:ffff:ffff:ffff::"}, 0, "65152:0:0:0:0:0:0:0\n"},
        {{"mask", "127.0.0.1"}, 0, "255.0.0.0\n"},
        {{"localip", "127.0.0.0"}, 0, "127.0.0.1\n"},
        {{"10.0.0.1", "ffff::"}, 1, ""},
        {{"mask", "203.0.113.9"}, 1, ""},
        {{"only-one-arg"}, 2, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{Bin("netseg")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = Exec(argv, {{"TIX_LOG_LEVEL", "warn"}});
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0];
        // A failing run must keep stdout empty, as the table expects, and explain itself on
        // stderr.
        if (c.status != 0) {
            EXPECT_NE(r.err.find("[ERROR]: "), std::string::npos);
        }
    }
    const auto r = Exec({Bin("netseg"), "mask", "203.0.113.9"}, {{"TIX_LOG_LEVEL", "warn"}});
    EXPECT_NE(r.err.find("[NetProcess] failed to get subnetMask for ip:203.0.113.9"), std::string::npos)
        << r.err;
}

// Two segments in a network namespace of our own (needs root).
class NetNamespace : public ::testing::Test {
  protected:
    // Skips, rather than fails, where the machine cannot provide a namespace; once one exists, a
    // failing setup step is a real failure.
    void SetUp() override {
        ip_ = IpTool();
        if (geteuid() != 0 || ip_.empty()) {
            GTEST_SKIP() << "needs root and the ip tool";
        }
        // The pid keeps test processes running at the same time from using the same namespace
        // name.
        ns_ = "tixconv" + std::to_string(getpid());
        if (Exec({ip_, "netns", "add", ns_}).status != 0) {
            GTEST_SKIP() << "network namespaces are not available";
        }
        // Set before the steps below: GoogleTest calls TearDown even after a failed ASSERT in
        // SetUp, and the namespace must then still be deleted.
        created_ = true;
        // On va, .5 is added before .3, so a lookup that took the first address added would give
        // the wrong answer. nodad skips duplicate address detection, which would otherwise leave
        // the IPv6 address tentative for a while.
        const std::vector<std::vector<std::string>> steps = {
            {"link", "add", "va", "type", "veth", "peer", "name", "vb"},
            {"addr", "add", "10.77.1.5/24", "dev", "va"},
            {"addr", "add", "10.77.1.3/24", "dev", "va"},
            {"addr", "add", "10.77.2.1/24", "dev", "vb"},
            {"-6", "addr", "add", "fd77::5/64", "dev", "vb", "nodad"},
            {"link", "set", "va", "up"},
            {"link", "set", "vb", "up"},
            // A pair that stays down, one end with an address.
            {"link", "add", "vc", "type", "veth", "peer", "name", "vd"},
            {"addr", "add", "10.77.4.1/24", "dev", "vc"},
        };
        for (const auto& s : steps) {
            // The first ip enters the namespace and starts the second one there, so the machine's
            // own interfaces stay untouched.
            std::vector<std::string> argv{ip_, "netns", "exec", ns_, ip_};
            argv.insert(argv.end(), s.begin(), s.end());
            const auto r = Exec(argv);
            ASSERT_EQ(r.status, 0) << s[0] << " " << s[1] << ": " << r.err;
        }
    }
    // Also runs after a skipped SetUp, when there may be no namespace to delete. Deleting it takes
    // the veth pairs with it.
    void TearDown() override {
        if (created_) {
            Exec({ip_, "netns", "del", ns_});
        }
    }
    // Runs netseg inside the namespace, where it sees only the interfaces made by SetUp and the
    // namespace's own loopback.
    RunResult InNs(std::vector<std::string> args) {
        std::vector<std::string> argv{ip_, "netns", "exec", ns_, Bin("netseg")};
        argv.insert(argv.end(), args.begin(), args.end());
        return Exec(argv, {{"TIX_LOG_LEVEL", "error"}});
    }
    std::string ip_;
    std::string ns_;
    bool created_{false};
};

TEST_F(NetNamespace, TwoSegmentsAndTwoAddressesOnOne) {
    // Two addresses on one segment: the one whose text sorts first.
    EXPECT_EQ(InNs({"localip", "10.77.1.0"}).out, "10.77.1.3\n");
    EXPECT_EQ(InNs({"localip", "10.77.2.0"}).out, "10.77.2.1\n");
    // The segment is given in the decimal form that netseg prints: fd77 is 64887.
    EXPECT_EQ(InNs({"localip", "64887:0:0:0:0:0:0:0"}).out, "fd77::5\n");
    EXPECT_EQ(InNs({"mask", "10.77.1.5"}).out, "255.255.255.0\n");
    EXPECT_EQ(InNs({"mask", "fd77::5"}).out, "ffff:ffff:ffff:ffff::\n");
    // vc was never brought up, yet the mask of its address must still be found.
    const auto down = InNs({"mask", "10.77.4.1"});
    EXPECT_EQ(down.status, 0) << down.err;
    EXPECT_EQ(down.out, "255.255.255.0\n");
    const auto outside = InNs({"localip", "192.0.2.0"});
    EXPECT_EQ(outside.status, 1);
    EXPECT_EQ(outside.out, "");
}

// A type name maps to a file name by turning its inner slash into a dash: /pkg/Point is read from
// pkg-Point.msg. The closure is printed depth first and keeps repeats, so Pose gives float64
// twice, once through Point and once as its own second element.
TEST(ConversionE2E, MsgClosureUserDirBeforeDefault) {
    TempDir root("tixconv-msg");
    ASSERT_EQ(system(("mkdir -p " + root.Path() + "/etc/tixtools/msg " + root.Path() + "/user").c_str()), 0);
    // The trailing slash is needed for float64.msg below; where a name adds another, the doubled
    // slash counts as one.
    const std::string def = root.Path() + "/etc/tixtools/msg/";
    WriteFile(
        def + "/pkg-Pose.msg",
        R"({"ShortName":"Pose","Type":"STRUCTURE","Subelements":[{"Type":"/pkg/Point"},{"Type":"float64"}]})");
    WriteFile(def + "/pkg-Point.msg",
              R"({"ShortName":"Point","Type":"STRUCTURE","Subelements":[{"Type":"float64"}]})");
    WriteFile(def + "float64.msg", R"({"ShortName":"float64","Type":"VALUE"})");
    WriteFile(def + "/pkg-Loop.msg", R"({"ShortName":"Loop","Type":"VECTOR","template":"/pkg/Loop"})");
    // Lies one level above the msg directory, so that ../secret names a file that exists and the
    // failure expected below cannot come from a missing file.
    WriteFile(root.Path() + "/etc/tixtools/secret.msg", R"({"ShortName":"secret","Type":"VALUE"})");
    const std::map<std::string, std::string> env{{"TIX_SYSROOT", root.Path()}, {"TIX_LOG_LEVEL", "error"}};

    auto r = Exec({Bin("msgclosure"), "", "/pkg/Pose"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Pose\nPoint\nfloat64\nfloat64\n");

    // Only Point is overridden: Pose and float64 still come from the default directory. Point3 has
    // two float64 elements, which with the one of Pose makes three.
    WriteFile(
        root.Path() + "/user/pkg-Point.msg",
        R"({"ShortName":"Point3","Type":"STRUCTURE","Subelements":[{"Type":"float64"},{"Type":"float64"}]})");
    r = Exec({Bin("msgclosure"), root.Path() + "/user", "/pkg/Pose"}, env);
    EXPECT_EQ(r.out, "Pose\nPoint3\nfloat64\nfloat64\nfloat64\n");

    r = Exec({Bin("msgclosure"), "", "/pkg/Loop"}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Loop\nLoop\n");  // followed once, then stopped

    // Runs at warn instead of the error level in env, because the refusal is looked for in the
    // log.
    r = Exec({Bin("msgclosure"), "", "../secret"}, {{"TIX_SYSROOT", root.Path()}, {"TIX_LOG_LEVEL", "warn"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Wardend refuses msg type name"), std::string::npos) << r.err;
}

// Converts one sample event per transport and checks the printed fields, the serialized bytes and
// the registration log, which is why the level is verbose.
TEST(ConversionE2E, EventConversionBytes) {
    const std::map<std::string, std::string> env{{"TIX_LOG_LEVEL", "verbose"}};
    auto r = Exec({Bin("eventconv"), "someip"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("serializationType=3\n"), std::string::npos);
    EXPECT_NE(r.out.find("someip.port=51270\n"), std::string::npos);
    // The space and newline after 5 pin the end of the list, so an additional id would fail the
    // check.
    EXPECT_NE(r.out.find("someip.eventGroupIds=1 3 5 \n"), std::string::npos);
    // Version 2, the default root (child count 1) and one 21-byte leaf.
    EXPECT_NE(
        r.out.find("someip.serializeData(46)=02 00 00 00 01 00 00 00 00 04 04 04 00 04 04 00 ff ff 00 00 00 "
                   "01 00 00 00 01 01 00 00 00 04 04 04 00 04 04 00 ff ff 00 00 00 00 00 00 00\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("Register someip group id is 1 3 5 "), std::string::npos);
    EXPECT_NE(r.err.find("[TixWardendConfig][Register someip event info][serviceId=4660"), std::string::npos);

    r = Exec({Bin("eventconv"), "signal"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("serializationType=2\n"), std::string::npos);
    EXPECT_NE(r.out.find("=03 00 00 00 04 00 00 00 50 44 55 31 08 00 00 00 00 00 00 00"), std::string::npos)
        << r.out;

    r = Exec({Bin("eventconv"), "dds"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("shortName=Svc/Speed\n"), std::string::npos);
    EXPECT_NE(r.out.find("dds.transportQos=0 3 6 \n"), std::string::npos);
    EXPECT_NE(r.out.find("dds.domainId=0\n"), std::string::npos);
    EXPECT_NE(r.out.find("dds.subnetMask=255.0.0.0\n"), std::string::npos);
    EXPECT_NE(r.err.find("[Register dds event info]"), std::string::npos);
    EXPECT_NE(r.err.find("NetSegment=127.0.0.0"), std::string::npos);
}

// The first run records one report from the real /proc; the second uses a fixture root with an
// oversized file to force new log files and the removal of old ones.
TEST(ConversionE2E, SnapshotsFromTixJson) {
    TempDir dir("tixconv-snap");
    const std::string snaps = dir / "snaps";
    ASSERT_EQ(mkdir(snaps.c_str(), 0700), 0);
    WriteFile(dir / "tix.json",
              R"({"snapshot":{"threshold":1,"cpu_usage":true,"net_statistics":true,"time_delay":true,)"
              R"("path":")" +
                  snaps + R"("}})");
    // Real /proc of this machine; this process's own pid is a live application.
    auto r = Exec({Bin("snapshot_driver"), "1", std::to_string(getpid()), "guid\r\nforged"},
                  {{"TIX_JSON", dir / "tix.json"}, {"TIX_LOG_LEVEL", "info"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("rc=0\n"), std::string::npos);
    const auto cur = r.out.find("current=");
    ASSERT_NE(cur, std::string::npos);
    // Cuts out the rest of the line after "current=", which is 8 characters long.
    const std::string file = r.out.substr(cur + 8, r.out.find('\n', cur) - cur - 8);
    // rfind with position 0 matches only at the start, so this is a prefix test. The configured
    // path has no trailing slash here but has one in tix2.json; both must give a single slash
    // before the file name.
    EXPECT_EQ(file.rfind(snaps + "/snapshot_", 0), 0U) << file;
    EXPECT_EQ(file.substr(file.size() - 6), "_0.log");
    const std::string text = ReadFile(file);
    EXPECT_EQ(text.rfind("#WRDNSNAPSHOT V100\n", 0), 0U);
    // One report holds two samples of /proc/stat but one of /proc/net/dev. The counters in
    // /proc/stat are cumulative, so a usage figure needs two readings.
    EXPECT_EQ(Count(text, "------/proc/stat------\n"), 2U);
    EXPECT_EQ(Count(text, "------/proc/net/dev------\n"), 1U);
    // The carriage return and the newline in the guid each become a question mark, so the guid
    // cannot start a line of its own in the snapshot.
    EXPECT_NE(text.find("#guid:guid??forged_writerPid:1_readerPid:2\n"), std::string::npos);
    EXPECT_NE(r.err.find("[SnapshotConfig in tix.json][threshold=1"), std::string::npos);

    // A large "/proc/net/dev" under a fixture root: rollover and removal.
    TempDir root("tixconv-proc");
    ASSERT_EQ(system(("mkdir -p " + root.Path() + "/proc/net " + root.Path() + "/snaps").c_str()), 0);
    // Large enough that each report fills a log file and the next one is opened.
    WriteFile(root.Path() + "/proc/net/dev", std::string(2200000, 'n') + "\n");
    WriteFile(dir / "tix2.json",
              R"({"snapshot":{"threshold":5,"net_statistics":true,"path":")" + root.Path() + R"(/snaps/"}})");
    r = Exec({Bin("snapshot_driver"), "11", "1", "g"},
             {{"TIX_JSON", dir / "tix2.json"}, {"TIX_SYSROOT", root.Path()}, {"TIX_LOG_LEVEL", "info"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Count(r.out, "rc=0\n"), 11U);
    // Eleven reports move the index from 0 to 11, which makes 12 files. Two are removed by the
    // limit of ten, as the two log lines below confirm, leaving 9 closed files and the current
    // one.
    EXPECT_EQ(Count(r.out, "closed="), 9U);
    EXPECT_NE(r.out.find("current=" + root.Path() + "/snaps/snapshot_"), std::string::npos);
    EXPECT_NE(r.out.find("_11.log\n"), std::string::npos);
    EXPECT_EQ(Count(r.err, "[SysInfoManage][Current logFile num is more than 10]"), 2U);
    const auto closed = r.out.find("closed=");
    const std::string newest = r.out.substr(closed + 7, r.out.find('\n', closed) - closed - 7);
    const std::string body = ReadFile(newest);
    EXPECT_EQ(body.rfind("#WRDNSNAPSHOT V100\n#snapshot time: ", 0), 0U);
    // A closed file must end with the end marker, 5 characters including its newline.
    EXPECT_EQ(body.substr(body.size() - 5), "#END\n");
}
