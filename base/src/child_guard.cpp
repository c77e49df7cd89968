#include "child_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tix/base/child_process.h"

namespace tix {
namespace base {

namespace {

std::atomic<int> gWatchdogFd{-1};
std::atomic<int> gStopRead{-1};
std::atomic<int> gStopWrite{-1};
std::atomic<bool> gStopAll{false};

// Groups the watchdog keeps at once; one more than that is left unguarded.
constexpr int kMaxGroups = 4096;
// What a group gets between SIGTERM and SIGKILL once this process is gone.
constexpr int kTermGraceMs = 2000;
constexpr int kGoneStepMs = 50;
// How often groups whose leader ended are looked at.
constexpr int kLeftGroupLookMs = 500;

long long NowMs() {
    struct timespec now {};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SleepMs(int ms) {
    struct timespec step {};
    step.tv_sec = ms / 1000;
    step.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (::nanosleep(&step, &step) != 0 && errno == EINTR) {
    }
}

// A group with no process left but zombies, which whoever inherited them reaps.
bool GroupGone(pid_t group) {
    return (::kill(-group, 0) != 0 && errno == ESRCH) || !guard::GroupHasMembers(group, 0);
}

// The start time of the process (clock ticks since boot), 0 when there is none.
unsigned long long StartTime(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char buf[1024];
    ssize_t n = 0;
    do {
        n = ::read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    (void)::close(fd);
    if (n <= 0) {
        return 0;
    }
    buf[n] = '\0';
    // "pid (comm) state ..." with the start time the 20th field after the command.
    const char* at = std::strrchr(buf, ')');
    for (int field = 0; at != nullptr && field < 20; ++field) {
        at = std::strchr(at + 1, ' ');
    }
    return at != nullptr ? std::strtoull(at + 1, nullptr, 10) : 0;
}

// A group the watchdog keeps: by the id of its leader, which stays the group's while
// the group has members, even after the leader ended and was reaped.
struct Watched {
    pid_t group;
    // The leader ended (the program is about to reap it): the group is kept while it
    // has members.
    bool leaderGone;
    // The leader's start time then: a process of that id started at another time
    // means the group is gone and its id taken again.
    unsigned long long leaderStart;
};

// Whether a group whose leader ended is over: no member left, or its id taken by a
// later process.
bool LeftGroupOver(const Watched& watched) {
    if (GroupGone(watched.group)) {
        return true;
    }
    const unsigned long long start = StartTime(watched.group);
    return start != 0 && start != watched.leaderStart;
}

// Drops the groups whose leader ended and that are over.
void DropOverGroups(Watched* groups, int* count) {
    for (int i = 0; i < *count;) {
        if (groups[i].leaderGone && LeftGroupOver(groups[i])) {
            groups[i] = groups[--*count];
        } else {
            ++i;
        }
    }
}

// The watchdog: a copy of this process made before any thread starts (so its heap
// is whole).
[[noreturn]] void Watch(int fd) {
    (void)::setpgid(0, 0);  // a signal to the program's group leaves it to clean up
    (void)::prctl(PR_SET_NAME, "tix-childguard", 0, 0, 0);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
        (void)::signal(sig, SIG_IGN);
    }
    const long maxFd = ::sysconf(_SC_OPEN_MAX);
    const int last = maxFd > 0 && maxFd < 65536 ? static_cast<int>(maxFd) : 65536;
    for (int other = 0; other < last; ++other) {
        if (other != fd) {
            (void)::close(other);
        }
    }
    // Nothing it holds keeps a pipe of the program's open.
    for (int std = 0; std < 3; ++std) {
        if (::open("/dev/null", O_RDWR) != std) {
            break;
        }
    }
    static Watched groups[kMaxGroups];
    int count = 0;
    // Groups whose leader ended are looked at now and then (not as each leader ends:
    // most groups end with their leader, which the look then finds at once).
    long long nextLook = 0;
    for (;;) {
        bool leftGroups = false;
        for (int i = 0; i < count && !leftGroups; ++i) {
            leftGroups = groups[i].leaderGone;
        }
        const long long now = NowMs();
        if (leftGroups && now >= nextLook) {
            DropOverGroups(groups, &count);
            nextLook = now + kLeftGroupLookMs;
            continue;
        }
        pollfd in{fd, POLLIN, 0};
        const int ready = ::poll(&in, 1, leftGroups ? static_cast<int>(nextLook - now) : -1);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            continue;
        }
        std::int32_t value = 0;
        const ssize_t n = ::recv(fd, &value, sizeof value, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != static_cast<ssize_t>(sizeof value)) {
            break;  // the program has ended: its end of the socket is closed
        }
        if (value > 0 && count < kMaxGroups) {
            groups[count++] = {static_cast<pid_t>(value), false, 0};
        } else if (value < 0) {
            for (int i = 0; i < count; ++i) {
                if (groups[i].group == -value && !groups[i].leaderGone) {
                    // Told before the leader is reaped: a start time read now is the leader's.
                    groups[i].leaderGone = true;
                    groups[i].leaderStart = StartTime(groups[i].group);
                    if (!leftGroups) {
                        nextLook = NowMs() + kLeftGroupLookMs;
                    }
                    break;
                }
            }
        }
    }
    DropOverGroups(groups, &count);
    for (int i = 0; i < count; ++i) {
        (void)::kill(-groups[i].group, SIGTERM);
    }
    for (int waited = 0; waited < kTermGraceMs; waited += kGoneStepMs) {
        bool left = false;
        for (int i = 0; i < count && !left; ++i) {
            left = !GroupGone(groups[i].group);
        }
        if (!left) {
            ::_exit(0);
        }
        SleepMs(kGoneStepMs);
    }
    for (int i = 0; i < count; ++i) {
        (void)::kill(-groups[i].group, SIGKILL);
    }
    ::_exit(0);
}

}  // namespace

namespace guard {

int WatchdogFd() noexcept {
    return gWatchdogFd.load();
}

void Tell(pid_t signedGroup) noexcept {
    const int fd = gWatchdogFd.load();
    if (fd < 0) {
        return;
    }
    const std::int32_t value = static_cast<std::int32_t>(signedGroup);
    ssize_t n = 0;
    do {
        n = ::send(fd, &value, sizeof value, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
}

int StopFd() noexcept {
    return gStopRead.load();
}

}  // namespace guard

bool GuardChildren() {
    if (gWatchdogFd.load() >= 0) {
        return true;
    }
    int stopPipe[2];
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    gStopRead.store(stopPipe[0]);
    gStopWrite.store(stopPipe[1]);
    // Records keep their bounds; the program's end never blocks on a busy watchdog.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int saved = errno;
        (void)::close(ends[0]);
        (void)::close(ends[1]);
        errno = saved;
        return false;
    }
    if (pid == 0) {
        Watch(ends[0]);
    }
    (void)::close(ends[0]);
    (void)::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    gWatchdogFd.store(ends[1]);
    return true;
}

void StopAllChildren() noexcept {
    gStopAll.store(true);
    const int fd = gStopWrite.load();
    if (fd >= 0) {
        const char byte = 1;
        (void)!::write(fd, &byte, 1);
    }
}

bool AllChildrenStopped() noexcept {
    return gStopAll.load();
}

}  // namespace base
}  // namespace tix
