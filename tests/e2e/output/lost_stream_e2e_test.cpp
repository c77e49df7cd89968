// The commands that print until they are stopped, run for real against
// wardend and live_app, with their standard output lost while they run: a
// pipe whose reader left (SIGPIPE ignored, as service managers start
// programs), /dev/full, and a small disk that fills up. Each ends by itself
// soon after its first lost write, says so on standard error and exits 255.
// A reader merely late on a non-blocking pipe loses nothing. And the echo
// commands end, failed, when the daemon has no definition of
// the type they would decode.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "live_env.h"
#include "partition.h"
#include "tix/testsupport/full_pipe.h"
#include "tix/testsupport/text.h"
#include "tix/testsupport/tmpfs.h"

extern char** environ;

namespace {

using namespace tix::e2e;
using namespace tix::e2e::live;
using Clock = std::chrono::steady_clock;

const char kLost[] = "[ERROR]: Cannot write the output: ";

// A tool started with its standard output on outFd and its standard error
// in errPath, SIGPIPE ignored; killed at the end if it still runs.
class Tool {
  public:
    Tool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, int outFd,
         const std::string& errPath) {
        std::vector<std::string> words = args;
        words[0] = Bin(args[0]);
        std::vector<std::string> vars;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string var = *e;
            const std::string name = var.substr(0, var.find('='));
            if (env.count(name) == 0U && name != "TIXTOOLS_DDS_NETWORK" &&
                name != "TIXTOOLS_SOMEIP_NETWORK") {
                vars.push_back(var);
            }
        }
        for (const auto& [name, value] : env) {
            vars.push_back(name + "=" + value);
        }
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (auto& w : words) {
            argv.push_back(w.data());
        }
        for (auto& v : vars) {
            envp.push_back(v.data());
        }
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        start_ = Clock::now();
        pid_ = ::fork();
        if (pid_ == 0) {
            (void)::signal(SIGPIPE, SIG_IGN);
            if (::dup2(outFd, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) {
                ::_exit(126);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        (void)::close(err);
    }
    ~Tool() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            (void)::waitpid(pid_, nullptr, 0);
        }
    }
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    // Waits up to timeoutMs for the end: true with its exit status and time.
    bool Ended(int timeoutMs) {
        const auto until =
            Clock::now() + std::chrono::milliseconds(timeoutMs * tix::testsupport::DeadlineScale());
        while (!ended_ && Clock::now() < until) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                ended_ = true;
                end_ = Clock::now();
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return ended_;
    }
    int Status() const { return status_; }
    pid_t Pid() const { return pid_; }
    Clock::time_point Start() const { return start_; }
    Clock::time_point End() const { return end_; }

  private:
    pid_t pid_{-1};
    bool ended_{false};
    int status_{-1};
    Clock::time_point start_;
    Clock::time_point end_;
};

// One streaming command; its output while live_app publishes at 10 Hz comes
// at least once a second.
struct Stream {
    std::vector<std::string> args;
};

const Stream kStreams[] = {
    {{"tixevent", "echo", "/live/dds_tick[live]"}},
    {{"tixevent", "hz", "/live/dds_tick[live]"}},
    {{"tixevent", "latency", "/live/dds_tick[live]", "-w", "1"}},
    {{"tixfield", "echo", "/live/field[live]"}},
    {{"tixfield", "hz", "/live/field[live]"}},
};

std::string Name(const Stream& s) {
    std::string name;
    for (const auto& word : s.args) {
        name += (name.empty() ? "" : " ") + word;
    }
    return name;
}

double Since(Clock::time_point from, Clock::time_point to) {
    return Seconds(to - from);
}

// A command ends within this of its first lost write: its own stop, with
// room for a loaded machine.
constexpr double kEndSeconds = 1.5;

class LostStream : public NeedsOwnPidNamespace {
  protected:
    std::string Err(const std::string& what) const { return dir_ / (what + ".err"); }

    TempDir dir_{"tix-e2e-lost-stream"};
};

// What one stream showed on a pipe read to the end: when its first output
// came, and the longest time between two outputs.
struct Cadence {
    double first{0.0};
    double gap{0.0};
};

// The reader reads until it has seen the stream's output for a while, then
// goes away just after an output: the next write is the first one lost.
Cadence ClosedPipe(const Stream& s, const std::string& err) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    Tool tool(s.args, Env("stream.log"), ends[1], err);
    (void)::close(ends[1]);
    std::vector<Clock::time_point> reads;
    std::string out;
    const auto until = Clock::now() + std::chrono::seconds(30 * tix::testsupport::DeadlineScale());
    while (Clock::now() < until && (reads.size() < 4U || Seconds(reads.back() - reads.front()) < 2.5)) {
        pollfd p{ends[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = ::read(ends[0], buf, sizeof(buf));
        if (n <= 0) {
            break;
        }
        reads.push_back(Clock::now());
        out.append(buf, static_cast<std::size_t>(n));
    }
    const auto closed = Clock::now();
    (void)::close(ends[0]);
    Cadence c;
    if (reads.size() < 4U) {
        ADD_FAILURE() << "too little output before the reader left:\n" << out << ReadFile(err);
        return c;
    }
    c.first = Since(tool.Start(), reads.front());
    for (std::size_t i = 1; i < reads.size(); ++i) {
        c.gap = std::max(c.gap, Since(reads[i - 1], reads[i]));
    }
    // The first lost write comes with the next output, at most a gap later.
    const double bound = c.gap + kEndSeconds;
    if (!tool.Ended(static_cast<int>(bound * 1000) + 10000)) {
        ADD_FAILURE() << "still running 10 s past its bound of " << bound << " s after the reader left";
        return c;
    }
    const double took = Since(closed, tool.End());
    std::printf("%s: ended %.3f s after the reader left (outputs %.3f s apart at most)\n", Name(s).c_str(),
                took, c.gap);
    EXPECT_LE(took, bound * tix::testsupport::DeadlineScale());
    EXPECT_EQ(tool.Status(), 255);
    EXPECT_NE(ReadFile(err).find(kLost + std::string(std::strerror(EPIPE)) + "\n"), std::string::npos)
        << ReadFile(err);
    return c;
}

// /dev/full: the first output is the first lost write; it comes about as
// late as it came on the pipe.
void DevFull(const Stream& s, const Cadence& cadence, const std::string& err) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    Tool tool(s.args, Env("stream.log"), full, err);
    (void)::close(full);
    const double bound = cadence.first + cadence.gap + kEndSeconds;
    ASSERT_TRUE(tool.Ended(static_cast<int>(bound * 1000) + 10000)) << "still running on /dev/full";
    const double took = Since(tool.Start(), tool.End());
    std::printf("%s: ended %.3f s after its start on /dev/full\n", Name(s).c_str(), took);
    EXPECT_LE(took, bound * tix::testsupport::DeadlineScale());
    EXPECT_EQ(tool.Status(), 255);
    EXPECT_NE(ReadFile(err).find(kLost + std::string(std::strerror(ENOSPC)) + "\n"), std::string::npos)
        << ReadFile(err);
}

// A full disk: the output file (out, on it) has 40 bytes left in its page,
// the rest of the disk is taken. The write that reaches the page's end is
// lost (or, when it fits exactly, the next one).
void FullDisk(const Stream& s, const Cadence& cadence, const std::string& out, const std::string& fill,
              const std::string& err) {
    WriteFile(out, std::string(4096 - 40, 'x'));
    {
        const std::string block(4096, 'f');
        const int fd = ::open(fill.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        (void)::close(fd);
    }
    const int fd = ::open(out.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Tool tool(s.args, Env("stream.log"), fd, err);
    (void)::close(fd);
    struct stat st {};
    ASSERT_TRUE(Eventually([&] { return ::stat(out.c_str(), &st) == 0 && st.st_size >= 4096; }, 30000))
        << "the page did not fill: " << st.st_size << " bytes\n"
        << ReadFile(err);
    const auto filled = Clock::now();
    const double bound = cadence.gap + kEndSeconds;
    ASSERT_TRUE(tool.Ended(static_cast<int>(bound * 1000) + 10000)) << "still running on a full disk";
    const double took = Since(filled, tool.End());
    std::printf("%s: ended %.3f s after the disk was full\n", Name(s).c_str(), took);
    EXPECT_LE(took, bound * tix::testsupport::DeadlineScale());
    EXPECT_EQ(tool.Status(), 255);
    EXPECT_NE(ReadFile(err).find(kLost + std::string(std::strerror(ENOSPC)) + "\n"), std::string::npos)
        << ReadFile(err);
}

TEST_F(LostStream, EachStreamEndsSoonAfterItsFirstLostWrite) {
    ASSERT_TRUE(Eventually([] { return LiveEnvironment::App().CountStdout("SENT ") >= 1U; }, 10000));
    const std::string disk = dir_ / "disk";
    const tix::testsupport::TmpfsMount mount(disk, "size=64k,mode=0700");
    if (!mount.Mounted()) {
        GTEST_SKIP() << "no small disk: " << mount.Problem();
    }
    int n = 0;
    for (const Stream& s : kStreams) {
        SCOPED_TRACE(Name(s));
        const std::string run = std::to_string(++n);
        const Cadence cadence = ClosedPipe(s, Err("pipe" + run));
        DevFull(s, cadence, Err("full" + run));
        FullDisk(s, cadence, disk + "/out" + run, disk + "/fill" + run, Err("disk" + run));
        (void)::unlink((disk + "/out" + run).c_str());
        (void)::unlink((disk + "/fill" + run).c_str());
    }
}

// The ticks live_app has published by now (its last "SENT <ticks> <ns>" line).
std::uint64_t TicksSent() {
    const std::string out = LiveEnvironment::App().Stdout();
    const std::size_t at = out.rfind("SENT ");
    return at == std::string::npos ? 0U : std::stoull(out.substr(at + 5));
}

// Standard output a non-blocking pipe, full when the echo starts, whose reader comes
// 3 s late (as event loops and CI runners hand such pipes over): the echo waits for
// room instead of ending as if the output were lost, then prints on, whole, until
// SIGINT ends it with 0.
TEST_F(LostStream, ALateReaderOfANonBlockingPipeLosesNothing) {
    ASSERT_TRUE(Eventually([] { return TicksSent() >= 1U; }, 10000));
    tix::testsupport::FullPipe pipe;
    ASSERT_EQ(pipe.Problem(), "");
    const std::string err = Err("late");
    Tool tool({"tixevent", "echo", "/live/dds_tick[live]"}, Env("stream.log"), pipe.WriteEnd(), err);
    pipe.CloseWriteEnd();
    // Samples come at 10 Hz: the echo has met the full pipe long before the reader comes.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_FALSE(tool.Ended(0)) << "ended with " << tool.Status() << " before its reader came:\n"
                                << ReadFile(err);
    const std::size_t reports = LiveEnvironment::App().CountStdout("SENT ");
    pipe.StartReading();
    // Ticks published once the reader is there reach it too: those after the app's
    // first report from then on.
    ASSERT_TRUE(Eventually([&] { return LiveEnvironment::App().CountStdout("SENT ") > reports; }, 20000));
    const std::uint64_t sentThen = TicksSent();
    ASSERT_TRUE(Eventually([&] { return TicksSent() >= sentThen + 3U; }, 20000));
    ::kill(tool.Pid(), SIGINT);
    ASSERT_TRUE(tool.Ended(20000)) << "still running after SIGINT";
    EXPECT_EQ(tool.Status(), 0) << ReadFile(err);
    const std::string out = pipe.Finish();
    ASSERT_EQ(pipe.Problem(), "");
    EXPECT_EQ(ReadFile(err).find(kLost), std::string::npos) << ReadFile(err);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n') << out;
    std::vector<std::uint64_t> counts;
    for (const std::string& line : tix::testsupport::Lines(out)) {
        if (line.rfind("count: ", 0) == 0) {
            counts.push_back(std::stoull(line.substr(7)));
        }
    }
    ASSERT_GE(counts.size(), 2U) << out;
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << out;
    // Tick numbers start at 0: tick sentThen was published after the reader came.
    EXPECT_GE(counts.back(), sentThen) << out;
}

// A daemon without the .msg files of live_app: no sample of its events and
// no value of its fields can be decoded. The echo says so once and fails at
// once, instead of saying it for every sample until Ctrl-C and exiting 0; a
// get names the missing type after its line.
TEST_F(LostStream, EchoOfATypeWithoutDefinitionEndsFailed) {
    const std::string unshare = PidNamespaceUnshare();
    if (unshare.empty()) {
        GTEST_SKIP() << "no PID namespaces here (needs root and unshare)";
    }
    KillTrackedGroupsOnFault();
    std::filesystem::create_directories(dir_ / "nomsg");
    Partition bare(unshare, "9", dir_ / "nomsg", dir_ / "rt-bare");
    ASSERT_TRUE(bare.WaitLog("Wardend server init finished.")) << bare.Log();
    ASSERT_TRUE(bare.StartApp({"live_app"}, "READY")) << bare.AppLog("live_app");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::string missing = "[ERROR]: Can not get any type definition of type '/live/Tick'\n";
    const std::vector<Case> cases = {
        {{"tixevent", "echo", "/live/dds_tick[live]"}, missing},
        {{"tixfield", "echo", "/live/field[live]"}, missing},
        // A get says the same, as its reason.
        {{"tixfield", "get", "/live/field[live]"},
         "[ERROR]: Field reply deserialize failed.\nCan not get any type definition of type '/live/Tick'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        ProcessOptions o;
        o.argv = c.args;
        o.argv[0] = Bin(c.args[0]);
        o.env = bare.Env("echo.log");
        o.unsetEnv = {"TIXTOOLS_DDS_NETWORK", "TIXTOOLS_SOMEIP_NETWORK"};
        // Killed by the deadline, the old echo printed the line every tick.
        const RunResult r = RunProgram(o, 20000);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, c.out);
    }
}

}  // namespace
