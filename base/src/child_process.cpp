/*
 * Starts programs with fork and exec, serves their standard streams and ends them on a timeout or
 * a stop request. Child::Start prepares pipes, arguments and environment before the fork and
 * learns of a failed exec through an error pipe. Child::Wait runs one poll loop over the pipes,
 * the process descriptor and the stop pipe until the child has ended and its output is read, then
 * reaps it. Reaping comes last because an unreaped child keeps its pid and group id from being
 * reused, so a signal cannot reach a stranger. Child::Impl holds the state these steps share.
 */
#include "tix/base/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "child_guard.h"
#include "tix/base/eintr.h"
#include "tix/base/standard_output.h"
#include "tix/base/unique_fd.h"

extern char** environ;

namespace tix {
namespace base {

namespace {

using Clock = std::chrono::steady_clock;

// A standard descriptor the child starts without (ChildStream::kClosed).
constexpr int kClosedFd = -2;
// After the child ended, output still arriving from what it left behind is
// read until this much silence.
constexpr int kDrainSilenceMs = 1000;
// Without a process descriptor the end of the child is polled this often.
constexpr int kExitPollMs = 10;
// The stop flag is looked at this often.
constexpr int kStopPollMs = 20;

// Moves a descriptor above the standard ones so that dup2 in the child never
// overwrites a source it still needs.
int AboveStandard(int fd) {
    // A failed open passes through with errno untouched, so callers can wrap the call directly.
    if (fd < 0 || fd > 2) {
        return fd;
    }
    // Takes the lowest free number from 3 up and sets close-on-exec, which a plain dup would drop.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    (void)::close(fd);
    errno = saved;
    return moved;
}

// Both ends are stored before either is checked, so that neither leaks when moving the other one
// fails. Close-on-exec keeps them out of children started by other threads, where a stray write
// end would hold back the end of file.
bool MakePipe(UniqueFd* readEnd, UniqueFd* writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    readEnd->Reset(AboveStandard(fds[0]));
    writeEnd->Reset(AboveStandard(fds[1]));
    return readEnd->Valid() && writeEnd->Valid();
}

void SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

// The descriptor turns readable when the process ends, so one poll can wait for the exit and the
// pipes together. With -1, where headers or kernel lack the call, Wait looks every kExitPollMs
// instead.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        (void)::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

// write() to a pipe whose reader may be gone, without a SIGPIPE ending this
// process: the signal is blocked on this thread and a pending one taken back.
ssize_t WriteNoSigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipeSet;
    sigset_t old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    (void)sigpending(&pending);
    // A SIGPIPE already pending before the write is not ours to take back.
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    (void)pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    const ssize_t n = RetryOnEintr([&] { return ::write(fd, data, size); });
    const int saved = errno;
    // The signal raised by this write is still pending here and would be delivered as soon as the
    // old mask returns, so it is consumed first; the zero timeout keeps this from waiting.
    if (n < 0 && saved == EPIPE && !wasPending) {
        const struct timespec zero {};
        (void)RetryOnEintr([&] { return sigtimedwait(&pipeSet, nullptr, &zero); });
    }
    (void)pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return n;
}

// The environment of the child: ours, with entries replaced, added or removed.
std::vector<std::string> BuildEnvironment(const ChildOptions& options) {
    std::set<std::string> dropped(options.unsetEnv.begin(), options.unsetEnv.end());
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        const std::string key =
            eq == nullptr ? std::string(*e) : std::string(*e, static_cast<std::size_t>(eq - *e));
        // Names set by options.env are left out here and added below, so the old value does not
        // stay beside the new one: A=1 and B=3 with env {A: 2} give B=3, A=2. A name in both
        // unsetEnv and env ends up absent.
        if (dropped.count(key) != 0 || options.env.count(key) != 0) {
            continue;
        }
        env.emplace_back(*e);
    }
    for (const auto& kv : options.env) {
        if (dropped.count(kv.first) == 0) {
            env.push_back(kv.first + "=" + kv.second);
        }
    }
    return env;
}

// The pointers lead into the strings of `words`, which must outlive them and stay unchanged. The
// null at the end is how exec finds the end of the array.
std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> out;
    out.reserve(words.size() + 1);
    for (auto& w : words) {
        out.push_back(&w[0]);
    }
    out.push_back(nullptr);
    return out;
}

// O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The mode
// counts only for a file created here; an existing one keeps its own.
int OpenOutputFile(const std::string& path, bool append) {
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    return AboveStandard(RetryOnEintr([&] { return ::open(path.c_str(), flags, 0600); }));
}

}  // namespace

// True when a process other than `except` (zombies aside) belongs to the group.
bool guard::GroupHasMembers(pid_t pgid, pid_t except) {
    // kill(-pgid, 0) succeeds for a group of zombies too, so the state of each process is read
    // from /proc. When /proc cannot be opened the answer is false.
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (!found) {
        const struct dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            break;
        }
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only names made wholly of digits are processes; "self" or "meminfo" are passed over.
        if (end == entry->d_name || *end != '\0' || pid == except) {
            continue;
        }
        char path[64];
        std::snprintf(path, sizeof(path), "/proc/%ld/stat", pid);
        UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
        // The process may have ended since its directory entry was read.
        if (!fd.Valid()) {
            continue;
        }
        char buf[512];
        const ssize_t n = RetryOnEintr([&] { return ::read(fd.Get(), buf, sizeof(buf) - 1); });
        if (n <= 0) {
            continue;
        }
        buf[n] = '\0';
        // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses.
        const char* close = std::strrchr(buf, ')');
        char state = 0;
        long ppid = 0;
        long pgrp = 0;
        // Parsing starts after the last ')': "42 (a) b) S 1 40" gives state S, parent 1 and group
        // 40.
        if (close != nullptr && std::sscanf(close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 &&
            pgrp == pgid && state != 'Z' && state != 'X') {
            found = true;
        }
    }
    ::closedir(dir);
    return found;
}

namespace {

// True when a process other than the leader belongs to the group `pgid`.
bool GroupHasOthers(pid_t pgid) {
    return guard::GroupHasMembers(pgid, pgid);
}

// Milliseconds until `at`, for poll. The cast cuts fractions off, so 1 is added: 0.4 ms left gives
// 1 and not 0, which would make the loop spin until the deadline. A deadline already reached gives
// 0, a very distant one INT_MAX.
int Remaining(Clock::time_point now, Clock::time_point at) {
    if (at <= now) {
        return 0;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count() + 1;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Child side between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecChild(int errWrite, bool newGroup, pid_t parent, const int* stdFds, const char* cwd,
                            char* const* argv, char* const* envp) {
    if (newGroup) {
        (void)::setpgid(0, 0);
    }
    if (newGroup && guard::WatchdogFd() >= 0) {
        // Until the watchdog knows the group, the parent's death kills this child.
        (void)::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        // If the parent ended before prctl took effect, its death signal will never come; a
        // changed parent pid shows that.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        guard::Tell(::getpid());
        // The signal follows the thread that forked, which may end before the program.
        (void)::prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0);
    }
    // Dispositions and the mask of this process are not the child's business.
    sigset_t none;
    sigemptyset(&none);
    (void)sigprocmask(SIG_SETMASK, &none, nullptr);
    // exec resets handlers by itself but keeps ignored signals ignored, so each one is put back to
    // its default here. SIGKILL and SIGSTOP cannot be changed.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            (void)::signal(sig, SIG_DFL);
        }
    }
    // kClosedFd closes the target, and any other negative number leaves it as inherited. A source
    // equal to its target only needs close-on-exec cleared, as dup2 onto itself changes nothing;
    // other sources are copied, and the copy stays open across exec.
    for (int target = 0; target < 3; ++target) {
        const int src = stdFds[target];
        if (src == kClosedFd) {
            (void)::close(target);
            continue;
        }
        if (src < 0) {
            continue;
        }
        if (src == target) {
            (void)::fcntl(src, F_SETFD, 0);
        } else if (::dup2(src, target) < 0) {
            goto fail;
        }
    }
    if (cwd != nullptr && ::chdir(cwd) != 0) {
        goto fail;
    }
    ::execvpe(argv[0], argv, envp);
fail : {
    // Start reads this errno from the error pipe. _exit skips exit handlers and the stdio buffers
    // copied from the parent, whose text would otherwise be printed twice.
    const int err = errno;
    (void)!::write(errWrite, &err, sizeof(err));
    ::_exit(127);
}
}

}  // namespace

// Follows the shells: an exit code stands as it is and a signal gives 128 plus its number, so
// SIGKILL (9) gives 137. -1 means that neither is known.
int ChildResult::Status() const {
    if (exited) {
        return exitCode;
    }
    if (termSignal != 0) {
        return 128 + termSignal;
    }
    return -1;
}

struct Child::Impl {
    ChildOptions options;
    pid_t pid{-1};
    // The child leads its own process group; signals then go to the whole group.
    bool groupLed{false};
    bool reaped{false};
    // Wait has finished; later calls return the stored result.
    bool waited{false};
    // errno of a failed dup2, chdir or exec in the child, 0 when none was reported.
    int execErrno{0};
    // This process's ends of the child's pipes. Wait polls those that are valid; one that is not
    // was never asked for or has been closed.
    UniqueFd stdinW;
    UniqueFd stdoutR;
    UniqueFd stderrR;
    // Streams of this process's own that the child writes through it (see
    // ChildStream::kInherit): the read ends for descriptors 1 and 2, and their open lines.
    UniqueFd relayR[2];
    std::string relayText[2];
    UniqueFd pidFd;
    Clock::time_point start;
    std::size_t stdinOffset{0};
    // Standard output after the last newline, held until its line is complete.
    std::string lineBuf;
    ChildResult result;

    bool Send(int sig) {
        if (reaped || pid <= 0) {
            return false;
        }
        // While the child is not reaped its pid (and the group it leads) cannot
        // belong to anyone else.
        return ::kill(groupLed ? -pid : pid, sig) == 0;
    }

    bool Exited() {
        if (reaped) {
            return true;
        }
        siginfo_t info{};
        // WNOWAIT only looks and leaves the child unreaped, so its ids stay reserved. With WNOHANG
        // a running child gives 0 and leaves si_pid at the 0 set above. ECHILD means there is
        // nothing to wait for any more and counts as ended.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            return errno == ECHILD;
        }
        return info.si_pid == pid;
    }

    // waitpid blocks here until the child ends, so callers come only after seeing its exit or
    // sending SIGKILL. When waitpid fails, neither exit code nor signal is set and Status gives
    // -1.
    void Reap() {
        if (reaped) {
            return;
        }
        if (groupLed) {
            guard::Tell(-pid);  // while the unreaped leader keeps its id ours
        }
        int status = 0;
        const pid_t r = RetryOnEintr([&] { return ::waitpid(pid, &status, 0); });
        reaped = true;
        if (r != pid) {
            return;
        }
        if (WIFEXITED(status)) {
            result.exited = true;
            result.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.termSignal = WTERMSIG(status);
        }
    }

    void TakeStdout(const char* data, std::size_t n) {
        if (options.keepStdout) {
            result.out.append(data, n);
        }
        if (!options.onStdoutLine) {
            return;
        }
        // A line may come in pieces: "ab\ncd" hands over "ab" and keeps "cd", and a following
        // "e\n" then hands over "cde". Lines are passed on without their newline.
        lineBuf.append(data, n);
        std::size_t from = 0;
        for (;;) {
            const std::size_t nl = lineBuf.find('\n', from);
            if (nl == std::string::npos) {
                break;
            }
            options.onStdoutLine(lineBuf.substr(from, nl - from));
            from = nl + 1;
        }
        lineBuf.erase(0, from);
    }

    // Reads what is there; false at end of file or error (the descriptor is closed).
    bool Drain(UniqueFd* fd, bool isStdout) {
        char buf[65536];
        // Reads until the pipe is empty, which relies on Start having made it non-blocking;
        // otherwise the read after the last byte would hang.
        for (;;) {
            const ssize_t n = RetryOnEintr([&] { return ::read(fd->Get(), buf, sizeof(buf)); });
            if (n > 0) {
                if (isStdout) {
                    TakeStdout(buf, static_cast<std::size_t>(n));
                } else {
                    result.err.append(buf, static_cast<std::size_t>(n));
                }
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return true;
            }
            fd->Reset();
            return false;
        }
    }

    // Passes what is there on to this process's descriptor (index + 1), in whole
    // lines; false at end of file or error (the rest is written, ended, and the
    // read end closed).
    bool Relay(int index) {
        char buf[65536];
        for (;;) {
            const ssize_t n = RetryOnEintr([&] { return ::read(relayR[index].Get(), buf, sizeof(buf)); });
            if (n > 0) {
                relayText[index].append(buf, static_cast<std::size_t>(n));
                (void)RelayLines(index + 1, &relayText[index], false);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return true;
            }
            EndRelay(index);
            return false;
        }
    }

    void EndRelay(int index) {
        (void)RelayLines(index + 1, &relayText[index], true);
        relayR[index].Reset();
    }

    // Writes until the data ends or the pipe is full; in the latter case stdinOffset marks where
    // the next POLLOUT goes on. Closing the pipe at the end is what gives the child its end of
    // file. After an error the rest of the data is dropped.
    void Feed() {
        const std::string& data = options.stdinData;
        while (stdinOffset < data.size()) {
            const std::size_t chunk = std::min<std::size_t>(data.size() - stdinOffset, 65536);
            const ssize_t n = WriteNoSigpipe(stdinW.Get(), data.data() + stdinOffset, chunk);
            if (n > 0) {
                stdinOffset += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            break;  // the child closed its standard input
        }
        stdinW.Reset();
    }
};

Child::Child() : impl_(new Impl) {}

Child::~Child() {
    if (!impl_->reaped && impl_->pid > 0) {
        // A child not waited for is killed, with its group if it leads one. One that has already
        // ended is only reaped, and what it left in its group gets no signal.
        if (!impl_->Exited()) {
            (void)impl_->Send(SIGKILL);
        }
        impl_->Reap();
    }
    // What the child left for this process's streams goes out, ended.
    for (int i = 0; i < 2; ++i) {
        if (impl_->relayR[i].Valid()) {
            (void)impl_->Relay(i);
            impl_->EndRelay(i);
        }
    }
}

pid_t Child::Pid() const {
    return impl_->pid;
}

bool Child::Signal(int sig) {
    return impl_->Send(sig);
}

// Only looks and never reaps, so Signal and Wait still work afterwards.
bool Child::Running() {
    return !impl_->reaped && !impl_->Exited();
}

// Gives null, with the reason in errno and `startErrno`, when the preparation or the fork fails. A
// failed exec still gives a Child; its error comes out of Wait as started == false with startErrno
// set.
std::unique_ptr<Child> Child::Start(const ChildOptions& options, int* startErrno) {
    auto fail = [&](int err) -> std::unique_ptr<Child> {
        if (startErrno != nullptr) {
            *startErrno = err;
        }
        errno = err;
        return nullptr;
    };
    if (options.argv.empty() || options.argv[0].empty()) {
        return fail(EINVAL);
    }
    // After StopAllChildren no new child is started.
    if (AllChildrenStopped()) {
        return fail(ECANCELED);
    }
    std::unique_ptr<Child> child(new Child);
    Impl& im = *child->impl_;
    im.options = options;

    // Everything the child needs is made before fork.
    std::vector<std::string> argvWords = options.argv;
    // Another thread may hold the heap's lock at the moment of the fork, and the child's copy of
    // it would stay locked. So all words and pointer arrays are allocated here, as the child must
    // not allocate.
    std::vector<char*> argvPtrs = Pointers(argvWords);
    std::vector<std::string> envWords = BuildEnvironment(options);
    std::vector<char*> envPtrs = Pointers(envWords);
    const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

    UniqueFd devNull(AboveStandard(::open("/dev/null", O_RDWR | O_CLOEXEC)));
    UniqueFd stdinR;
    UniqueFd stdoutW;
    UniqueFd stderrW;
    UniqueFd errR;
    UniqueFd errW;
    if (!devNull.Valid() || !MakePipe(&errR, &errW)) {
        return fail(errno);
    }
    if (options.feedStdin && !MakePipe(&stdinR, &im.stdinW)) {
        return fail(errno);
    }
    auto output = [&](ChildStream mode, const std::string& path, UniqueFd* readEnd, UniqueFd* writeEnd) {
        switch (mode) {
            case ChildStream::kCapture:
                return MakePipe(readEnd, writeEnd);
            case ChildStream::kFile:
                writeEnd->Reset(OpenOutputFile(path, options.appendToFile));
                return writeEnd->Valid();
            // The other modes need no descriptor of their own; `target` below picks one for them.
            default:
                return true;
        }
    };
    if (!output(options.stdoutMode, options.stdoutPath, &im.stdoutR, &stdoutW) ||
        !output(options.stderrMode, options.stderrPath, &im.stderrR, &stderrW)) {
        return fail(errno);
    }
    // A program that writes whole lines has its children's lines pass through it.
    UniqueFd relayW[2];
    const bool relay = WritesWholeLines();
    if (relay && ((options.stdoutMode == ChildStream::kInherit && !MakePipe(&im.relayR[0], &relayW[0])) ||
                  (options.stderrMode == ChildStream::kInherit && !MakePipe(&im.relayR[1], &relayW[1])))) {
        return fail(errno);
    }
    // Chooses the source descriptor for the child's stream `own` (1 or 2): a relay pipe when there
    // is one, else for kInherit the stream itself.
    auto target = [&](ChildStream mode, const UniqueFd& writeEnd, int own) {
        switch (mode) {
            case ChildStream::kInherit:
                return relayW[own - 1].Valid() ? relayW[own - 1].Get() : own;
            case ChildStream::kDiscard:
                return devNull.Get();
            case ChildStream::kClosed:
                return kClosedFd;
            default:
                return writeEnd.Get();
        }
    };
    int stdFds[3];
    // Without data to feed, the child reads /dev/null and meets the end of file at once.
    stdFds[0] = options.feedStdin ? stdinR.Get() : devNull.Get();
    stdFds[1] = target(options.stdoutMode, stdoutW, 1);
    if (options.stderrMode == ChildStream::kStdout) {
        // Shares whatever standard output was given, be it pipe, file, /dev/null or closed, like
        // 2>&1 in a shell.
        stdFds[2] = stdFds[1];
    } else {
        stdFds[2] = target(options.stderrMode, stderrW, 2);
    }

    // options.timeoutMs counts from here, not from the call of Wait.
    im.start = Clock::now();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        return fail(errno);
    }
    if (pid == 0) {
        ExecChild(errW.Get(), options.newProcessGroup, parent, stdFds, cwd, argvPtrs.data(), envPtrs.data());
    }
    im.pid = pid;
    if (options.newProcessGroup) {
        // Both sides set the group, so that it stands before either goes on.
        // The child's own setpgid cannot fail (it leads no session).
        (void)::setpgid(pid, pid);
        im.groupLed = true;
    }
    // The child has its own copies by now. An open write end here would hold back the end of file
    // for good, and the read of the error pipe below would never return after a successful exec.
    errW.Reset();
    stdinR.Reset();
    stdoutW.Reset();
    stderrW.Reset();
    relayW[0].Reset();
    relayW[1].Reset();
    // The error pipe closes on a successful exec, or carries errno.
    int err = 0;
    const ssize_t n = RetryOnEintr([&] { return ::read(errR.Get(), &err, sizeof(err)); });
    if (n == static_cast<ssize_t>(sizeof(err))) {
        im.execErrno = err;
    }
    // The child is not reaped yet, so the pid still means this child even if it has already ended.
    im.pidFd.Reset(OpenPidFd(pid));
    if (im.stdinW.Valid()) {
        // A blocking write could hang both sides: this process waiting for room in the pipe, the
        // child waiting for its own output to be read.
        SetNonBlocking(im.stdinW.Get());
        if (options.stdinData.empty()) {
            im.stdinW.Reset();
        }
    }
    for (UniqueFd* fd : {&im.stdoutR, &im.stderrR, &im.relayR[0], &im.relayR[1]}) {
        if (fd->Valid()) {
            SetNonBlocking(fd->Get());
        }
    }
    if (im.execErrno != 0) {
        im.stdinW.Reset();
    }
    return child;
}

ChildResult Child::Wait(int extraTimeoutMs) {
    Impl& im = *impl_;
    if (im.waited) {
        return im.result;
    }
    const ChildOptions& opt = im.options;
    const Clock::time_point never = Clock::time_point::max();
    Clock::time_point timeoutAt = never;
    if (opt.timeoutMs > 0) {
        timeoutAt = im.start + std::chrono::milliseconds(opt.timeoutMs);
    }
    if (extraTimeoutMs > 0) {
        // The earlier deadline wins: with timeoutMs 5000, a Wait called 2 s after the start with
        // 1000 ends the child 3 s after the start.
        timeoutAt = std::min(timeoutAt, Clock::now() + std::chrono::milliseconds(extraTimeoutMs));
    }
    // `signalled` is set with the first signal, `killed` once SIGKILL was sent or is no longer
    // needed. Neither goes back to false, so a stop request after a timeout sends no second
    // signal.
    bool signalled = false;
    bool killed = false;
    Clock::time_point killAt = never;
    bool exited = false;
    Clock::time_point quietSince = never;

    auto endGroup = [&](int sig, Clock::time_point now) {
        (void)im.Send(sig);
        signalled = true;
        // A negative grace counts as 0, and SIGKILL then follows in the same pass of the loop.
        killAt = now + std::chrono::milliseconds(std::max(0, opt.killGraceMs));
    };

    for (;;) {
        const Clock::time_point now = Clock::now();
        // Checked before the timeout: when both hold in one pass, the result says stopped and not
        // timedOut.
        if (!signalled && !exited &&
            ((opt.stopFlag != nullptr && opt.stopFlag->load()) || AllChildrenStopped())) {
            im.result.stopped = true;
            endGroup(opt.stopSignal, now);
        }
        if (!signalled && !exited && now >= timeoutAt) {
            im.result.timedOut = true;
            endGroup(opt.timeoutSignal, now);
        }
        if (signalled && !killed && now >= killAt) {
            (void)im.Send(SIGKILL);
            killed = true;
        }
        if (!exited && im.Exited()) {
            exited = true;
            quietSince = now;
        }
        // The child ended on the signal; what it left in its group gets the rest
        // of the grace time. The unreaped child keeps the group's id ours.
        const bool groupWaits = exited && signalled && !killed && im.groupLed && GroupHasOthers(im.pid);
        // Nothing is left in the group to kill, so the grace deadline no longer counts.
        if (exited && signalled && !killed && !groupWaits) {
            killed = true;
        }
        const bool pipesOpen = im.stdinW.Valid() || im.stdoutR.Valid() || im.stderrR.Valid() ||
                               im.relayR[0].Valid() || im.relayR[1].Valid();
        // Something the child left running may hold its pipes open for as long as it likes, so
        // silence ends the wait too: with the exit at 0 ms and the last data at 400 ms, the loop
        // ends at about 1400 ms.
        if (exited && !groupWaits &&
            (!pipesOpen || now - quietSince >= std::chrono::milliseconds(kDrainSilenceMs))) {
            break;
        }

        // -1 lets poll wait without limit; `bound` keeps the shortest limit, so 500 followed by 20
        // gives 20.
        int waitMs = -1;
        auto bound = [&](int ms) { waitMs = waitMs < 0 ? ms : std::min(waitMs, ms); };
        if (groupWaits) {
            bound(kStopPollMs);
        } else if (exited) {
            bound(Remaining(now, quietSince + std::chrono::milliseconds(kDrainSilenceMs)));
        } else {
            if (!signalled && timeoutAt != never) {
                bound(Remaining(now, timeoutAt));
            }
            // Setting the flag wakes no poll, so it is looked at regularly. StopAllChildren needs
            // no such limit, as it writes to a pipe that is polled below.
            if (!signalled && opt.stopFlag != nullptr) {
                bound(kStopPollMs);
            }
            if (!im.pidFd.Valid()) {
                bound(kExitPollMs);
            }
        }
        if (signalled && !killed) {
            bound(Remaining(now, killAt));
        }

        // Room for all that can be added: standard input, output and error, two relays, the
        // process descriptor and the stop pipe.
        struct pollfd fds[7];
        nfds_t count = 0;
        int idxIn = -1;
        int idxOut = -1;
        int idxErr = -1;
        int idxRelay[2] = {-1, -1};
        if (im.stdinW.Valid()) {
            idxIn = static_cast<int>(count);
            fds[count++] = {im.stdinW.Get(), POLLOUT, 0};
        }
        if (im.stdoutR.Valid()) {
            idxOut = static_cast<int>(count);
            fds[count++] = {im.stdoutR.Get(), POLLIN, 0};
        }
        if (im.stderrR.Valid()) {
            idxErr = static_cast<int>(count);
            fds[count++] = {im.stderrR.Get(), POLLIN, 0};
        }
        for (int i = 0; i < 2; ++i) {
            if (im.relayR[i].Valid()) {
                idxRelay[i] = static_cast<int>(count);
                fds[count++] = {im.relayR[i].Get(), POLLIN, 0};
            }
        }
        // The process descriptor stays readable after the exit, and the stop pipe, which is not
        // read here, after a stop. Each is left out once it has been acted on, or poll would
        // return at once in every pass.
        if (!exited && im.pidFd.Valid()) {
            fds[count++] = {im.pidFd.Get(), POLLIN, 0};
        }
        if (!exited && !signalled && guard::StopFd() >= 0) {
            fds[count++] = {guard::StopFd(), POLLIN, 0};
        }
        const int ready = ::poll(fds, count, waitMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Should not happen; fall back to a short sleep so deadlines still apply.
            ::usleep(kExitPollMs * 1000);
            continue;
        }
        if (ready == 0) {
            continue;
        }
        if (idxIn >= 0 && fds[idxIn].revents != 0) {
            if ((fds[idxIn].revents & (POLLERR | POLLHUP)) != 0) {
                im.stdinW.Reset();
            } else {
                im.Feed();
            }
        }
        bool gotData = false;
        // Any event counts, POLLHUP included: Drain reads what is left and closes the pipe at its
        // end.
        if (idxOut >= 0 && fds[idxOut].revents != 0) {
            gotData = true;
            (void)im.Drain(&im.stdoutR, true);
        }
        if (idxErr >= 0 && fds[idxErr].revents != 0) {
            gotData = true;
            (void)im.Drain(&im.stderrR, false);
        }
        for (int i = 0; i < 2; ++i) {
            if (idxRelay[i] >= 0 && fds[idxRelay[i]].revents != 0) {
                gotData = true;
                (void)im.Relay(i);
            }
        }
        if (gotData && exited) {
            quietSince = Clock::now();
        }
    }
    // Pipes may still be open here after the silence ran out. They are closed, so a process that
    // still writes to one gets SIGPIPE or EPIPE.
    im.stdinW.Reset();
    im.stdoutR.Reset();
    im.stderrR.Reset();
    for (int i = 0; i < 2; ++i) {
        if (im.relayR[i].Valid()) {
            (void)im.Relay(i);
            im.EndRelay(i);
        }
    }
    // No signal is sent after this point, as the pid and the group id may now be reused.
    im.Reap();
    im.pidFd.Reset();
    // A last line without a newline is handed over as well.
    if (opt.onStdoutLine && !im.lineBuf.empty()) {
        opt.onStdoutLine(im.lineBuf);
        im.lineBuf.clear();
    }
    // The child did exit in this case, but from ExecChild and not from the program asked for;
    // `started` tells the two apart.
    if (im.execErrno != 0) {
        im.result.started = false;
        im.result.startErrno = im.execErrno;
    } else {
        im.result.started = true;
    }
    im.waited = true;
    return im.result;
}

// Errors before the fork come through `err`, those of the exec through Wait; both end up in
// startErrno.
ChildResult RunChild(const ChildOptions& options) {
    int err = 0;
    std::unique_ptr<Child> child = Child::Start(options, &err);
    if (!child) {
        ChildResult r;
        r.startErrno = err;
        return r;
    }
    return child->Wait();
}

// Joins the words so that a shell would read them back the same: ls, "a b" and an empty word give
// ls 'a b' ''. Words made only of kPlain characters stay unquoted.
std::string QuoteForLog(const std::vector<std::string>& argv) {
    static const char kPlain[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./=:,+-@%";
    std::string out;
    for (const std::string& word : argv) {
        if (!out.empty()) {
            out += ' ';
        }
        if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) {
            out += word;
            continue;
        }
        out += '\'';
        for (char c : word) {
            if (c == '\'') {
                // Nothing can be escaped inside single quotes, so the quote is closed, an escaped
                // one added and a new one opened: it's gives 'it'\''s'.
                out += "'\\''";
            } else {
                out += c;
            }
        }
        out += '\'';
    }
    return out;
}

}  // namespace base
}  // namespace tix
