/*
 * Runs child programs for the tests and reads what the system shows about processes.
 * Process::Start forks a child into its own process group and gives each output pipe a reader
 * thread; these threads append to buffers under one mutex and wake the callers waiting for text.
 * Running is where the child gets reaped, and Wait, the destructor and RunProgram depend on the
 * state it records. Group kills matter throughout, since a surviving grandchild can hold a pipe
 * open and keep a reader from finishing.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tix/testsupport/text.h"

extern char** environ;

namespace tix {
namespace e2e {

std::string BinDir() {
    const char* env = std::getenv("TIX_BIN_DIR");
    // An empty variable counts as unset, so the built-in directory applies.
    if (env != nullptr && *env != '\0') {
        return env;
    }
    return TIX_E2E_BIN_DIR;
}

std::string Bin(const std::string& name) {
    return BinDir() + "/" + name;
}

std::string Which(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // For "/a:/b" the entries are cut at 0..2 and 3..5, then start becomes 6, past the length 5,
    // and the loop ends. The min turns a missing colon into the end of the string.
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

std::string PidNamespaceUnshare() {
    const std::string unshare = Which("unshare");
    const std::string yes = Which("true");
    if (geteuid() != 0 || unshare.empty() || yes.empty()) {
        return "";
    }
    ProcessOptions probe;
    // Being root is not enough, as a container may still refuse namespaces; only a real run with
    // the flags the daemon needs settles it.
    probe.argv = {unshare, "--pid", "--fork", "--mount-proc", yes};
    return RunProgram(probe, 5000).status == 0 ? unshare : "";
}

std::string MachineWidePerfProblem() {
    const std::string perf = Which("perf");
    if (perf.empty()) {
        return "perf is not installed";
    }
    // The trial recording lands in a directory that vanishes with this object.
    TempDir tmp("perf-probe");
    ProcessOptions probe;
    probe.argv = {perf, "record", "-a", "-o", tmp.Path() + "/p.data", "--", "true"};
    const RunResult r = RunProgram(probe, 60000);
    if (r.status == 0) {
        return "";
    }
    return "perf record -a cannot run here (needs root, or kernel.perf_event_paranoid of 0 or less): " +
           r.err;
}

std::unique_ptr<Process> StartUnderName(const std::string& program, const std::string& dir,
                                        const std::string& name, const std::vector<std::string>& args) {
    namespace fs = std::filesystem;
    const std::string path = dir + "/" + name;
    if (!fs::exists(path)) {
        fs::create_directories(dir);
        fs::copy_file(program, path);
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    ProcessOptions options;
    options.argv = {path};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    return Process::Start(options);
}

bool ShowsName(const Process& process, const std::string& name, int timeoutMs) {
    const std::string comm = "/proc/" + std::to_string(process.Pid()) + "/comm";
    // Until exec succeeds the child still shows its parent's command. The kernel cuts this name to
    // 15 characters, so a longer one never matches.
    return Eventually([&] { return ReadFile(comm) == name + "\n"; }, timeoutMs);
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

std::string ReadFile(const std::string& path) {
    return tix::testsupport::Slurp(path);
}

std::vector<std::string> StatFields(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) {
        return fields;
    }
    // "7 (a b) S 1 7" yields "S", "1", "7": splitting only after the command keeps its spaces from
    // shifting the indexes.
    std::istringstream in(stat.substr(close + 1));
    for (std::string field; in >> field;) {
        fields.push_back(field);
    }
    return fields;
}

std::vector<pid_t> RunningWardends() {
    std::vector<pid_t> out;
    std::error_code ec;
    // With the error code, a failure to open the directory gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = ReadFile(entry.path().string() + "/stat");
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        // A process can end between the listing and this read, leaving no usable text.
        if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) {
            continue;
        }
        // For "12 (wardend) S" open is 3 and close is 11, so 7 characters are compared and the
        // state is at 13.
        if (stat.compare(open + 1, close - open - 1, "wardend") == 0 && stat[close + 2] != 'Z') {
            out.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return out;
}

std::unique_ptr<Process> Process::Start(const ProcessOptions& options) {
    if (options.argv.empty()) {
        throw std::invalid_argument("empty argv");
    }
    int outPipe[2];
    int errPipe[2];
    int inPipe[2];
    // Close-on-exec keeps these ends out of other children, which would otherwise hold them open
    // and delay end of file.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos) {
            env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
    }
    // Removal comes before the additions, so a name in both unsetEnv and env ends up set.
    for (const auto& u : options.unsetEnv) {
        env.erase(u);
    }
    for (const auto& kv : options.env) {
        env[kv.first] = kv.second;
    }
    std::vector<std::string> envStrings;
    for (const auto& kv : env) {
        envStrings.push_back(kv.first + "=" + kv.second);
    }
    // All strings and pointer arrays are prepared before fork: reader threads of other Process
    // objects may hold the allocator's lock at that moment, and the child could then hang on an
    // allocation.
    std::vector<char*> envp;
    for (auto& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = options.argv;
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // dup2 clears close-on-exec on the copy, so descriptors 0, 1 and 2 survive the exec.
        dup2(inPipe[0], 0);
        dup2(options.stdoutFd >= 0 ? options.stdoutFd : outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The child leads a group numbered by its own pid, which is what makes kill(-pid_) reach
        // its descendants.
        setpgid(0, 0);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
            _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        const char* msg = "exec failed\n";
        (void)!write(2, msg, strlen(msg));
        // 127 tells a failed exec from 126, a failed chdir; _exit skips the exit handlers copied
        // from the parent.
        _exit(127);
    }
    // If the parent kept these write ends, its own readers would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    std::unique_ptr<Process> p(new Process());
    p->pid_ = pid;
    p->stdinFd_ = inPipe[1];
    p->outThread_ = std::thread(&Process::Reader, p.get(), outPipe[0], &p->out_);
    p->errThread_ = std::thread(&Process::Reader, p.get(), errPipe[0], &p->err_);
    return p;
}

void Process::Reader(int fd, std::string* sink) {
    char buf[4096];
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sink->append(buf, static_cast<size_t>(n));
        }
        cv_.notify_all();
    }
    // Reached at end of file, once the last holder of the write end has closed it, or on a read
    // error.
    close(fd);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++pipesClosed_;
    }
    cv_.notify_all();
}

Process::~Process() {
    if (!reaped_) {
        kill(-pid_, SIGKILL);
        // The second kill covers a child that has not yet reached setpgid, for which the group
        // does not exist.
        kill(pid_, SIGKILL);
        Wait(5000);
    }
    if (stdinFd_ >= 0) {
        close(stdinFd_);
    }
    // Grandchildren that kept the pipes open are in our process group.
    kill(-pid_, SIGKILL);
    if (outThread_.joinable()) {
        outThread_.join();
    }
    if (errThread_.joinable()) {
        errThread_.join();
    }
}

std::string Process::Stdout() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string Process::Stderr() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

namespace {
bool WaitIn(std::mutex& m, std::condition_variable& cv, const std::string& s, const std::string& fragment,
            int timeoutMs) {
    std::unique_lock<std::mutex> lock(m);
    // Text that arrived earlier satisfies the predicate at once. A child that exits without
    // printing it is not noticed, so the whole time passes.
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs) * tix::testsupport::DeadlineScale(),
                       [&] { return s.find(fragment) != std::string::npos; });
}
}  // namespace

bool Process::WaitForStdout(const std::string& fragment, int timeoutMs) const {
    return WaitIn(mutex_, cv_, out_, fragment, timeoutMs);
}

bool Process::WaitForStderr(const std::string& fragment, int timeoutMs) const {
    return WaitIn(mutex_, cv_, err_, fragment, timeoutMs);
}

std::size_t Process::CountStdout(const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    // Advancing by one counts overlaps: "aa" occurs twice in "aaa".
    for (auto pos = out_.find(fragment); pos != std::string::npos; pos = out_.find(fragment, pos + 1)) {
        ++n;
    }
    return n;
}

void Process::Signal(int sig) {
    // After reaping, the number may belong to another process.
    if (!reaped_) {
        kill(pid_, sig);
    }
}

bool Process::Running() {
    if (reaped_) {
        return false;
    }
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        // Exit code 3 gives 3; death by SIGKILL gives -9.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
        return false;
    }
    return true;
}

int Process::Wait(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(timeoutMs) * tix::testsupport::DeadlineScale();
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return kTimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The child is gone, but its last output may still sit in the pipes: read it before the caller
    // looks. A grandchild holding a pipe open bounds this wait.
    std::unique_lock<std::mutex> lock(mutex_);
    // Each reader adds one when its pipe ends, so 2 means that both outputs are complete.
    cv_.wait_for(lock, std::chrono::seconds(2), [&] { return pipesClosed_ == 2; });
    return status_;
}

void Process::WriteStdin(const std::string& data, bool closeAfter) {
    if (stdinFd_ < 0) {
        return;
    }
    size_t off = 0;
    while (off < data.size()) {
        // A pipe may accept only part of the data; off carries on from there.
        ssize_t n = write(stdinFd_, data.data() + off, data.size() - off);
        if (n <= 0) {
            break;
        }
        off += static_cast<size_t>(n);
    }
    if (closeAfter) {
        close(stdinFd_);
        stdinFd_ = -1;
    }
}

void Process::Drain() {
    // Killing the group closes the last write ends, which lets both readers finish and the joins
    // return.
    kill(-pid_, SIGKILL);
    if (outThread_.joinable()) {
        outThread_.join();
    }
    if (errThread_.joinable()) {
        errThread_.join();
    }
}

RunResult RunProgram(const ProcessOptions& options, int timeoutMs) {
    auto p = Process::Start(options);
    // Closing stdin at once gives a program that reads it end of file instead of a hang.
    p->WriteStdin("", true);
    RunResult r;
    r.status = p->Wait(timeoutMs);
    if (r.status == kTimedOut) {
        p->Signal(SIGKILL);
        p->Wait(5000);
        // The second Wait records the kill as -9, but the caller is told of the time-out.
        r.status = kTimedOut;
    }
    p->Drain();
    r.out = p->Stdout();
    r.err = p->Stderr();
    return r;
}

}  // namespace e2e
}  // namespace tix
