/*
 * Runs the daemon's life from start to stop signal and holds the check that no second instance is
 * alive. Terminate() installs SigHandler(), which sets the flag behind StopFlag(); MainService()
 * polls that flag and does the real shutdown on its own thread. CheckWardendProcess() counts
 * processes by reading the numeric directories under /proc, without starting another program.
 * Usage() and Note() print the same options under different first lines.
 */
#include "app/wardend_main.h"

#include <dirent.h>
#include <signal.h>
#include <time.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "app/wardend_activity.h"
#include "logging/wrdn_log.h"
#include "tix/platform/sysroot.h"

namespace tix {
namespace wardend {

namespace {

constexpr const char* kDaemonName = "wardend";

// Longer lines are printed whole, not cut. At width 44 the 8 characters of "Options:" are followed
// by 36 spaces.
void PrintPadded(const std::string& line, std::size_t width) {
    std::string out = line;
    if (out.size() < width) {
        out.append(width - out.size(), ' ');
    }
    std::cout << out << "\n";
}

// Picks out the process directories of /proc, whose names are process ids. The empty name is
// refused because the loop alone would accept it.
bool AllDigits(const char* name) {
    if (name == nullptr || *name == '\0') {
        return false;
    }
    for (const char* p = name; *p != '\0'; ++p) {
        if (std::isdigit(static_cast<unsigned char>(*p)) == 0) {
            return false;
        }
    }
    return true;
}

// Reads at most the first 4096 bytes. A file that cannot be opened gives empty text, so a process
// that ends during the scan simply counts as not running.
std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::string();
    }
    std::string text;
    char buf[4096];
    in.read(buf, sizeof(buf));
    text.assign(buf, static_cast<std::size_t>(in.gcount()));
    return text;
}

// pidof's notion of a program name: the task name in stat or the last
// component of argv[0]; zombies and dead tasks are not running.
bool IsRunningDaemon(const std::string& pidDir) {
    const std::string stat = ReadSmallFile(pidDir + "/stat");
    // Takes the first "(" and the last ")" because a task name may itself contain parentheses.
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return false;
    }
    // The state letter follows the bracket and one space. In "42 (wardend) S" the bracket is at 11
    // and the state at 13.
    const std::size_t stateAt = close + 2U;
    if (stateAt < stat.size() && (stat[stateAt] == 'Z' || stat[stateAt] == 'X')) {
        return false;
    }
    if (stat.compare(open + 1U, close - open - 1U, kDaemonName) == 0) {
        return true;
    }
    // Arguments are separated by NUL bytes, so "/usr/bin/wardend", NUL, "-p" gives "wardend".
    // Without a NUL the whole text is taken.
    const std::string cmdline = ReadSmallFile(pidDir + "/cmdline");
    const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    const std::size_t slash = argv0.rfind('/');
    return (slash == std::string::npos ? argv0 : argv0.substr(slash + 1U)) == kDaemonName;
}

// The help text: its first line, then the options, every line padded to width.
void PrintHelp(const char* first, std::size_t width) {
    PrintPadded(first, width);
    PrintPadded("", width);
    PrintPadded("Options:", width);
    PrintPadded("    -p,   set an additional .msg files path", width);
    std::cout.flush();
}

}  // namespace

std::atomic<bool>& StopFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

// Does no more than set the flag, since logging or stopping services is not allowed inside a
// signal handler.
void SigHandler(int sig) {
    (void)sig;
    StopFlag().store(true);
}

void Terminate() {
    struct sigaction action {};
    action.sa_handler = SigHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    (void)sigaction(SIGTERM, &action, nullptr);
    (void)sigaction(SIGINT, &action, nullptr);
}

// A result of 0 means the directory was read and no match was found, which the caller must keep
// apart from -1.
int CountWardendProcesses(const std::string& procDir) {
    DIR* dir = ::opendir(procDir.c_str());
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        if (AllDigits(entry->d_name) && IsRunningDaemon(procDir + "/" + entry->d_name)) {
            ++count;
        }
    }
    (void)::closedir(dir);
    return count;
}

bool CheckWardendProcess() {
    // The whole count, read from /proc: exactly one (this process) may run.
    const int count = CountWardendProcesses(tix::platform::SysPath("/proc"));
    if (count < 0) {
        return true;  // nothing to look at: start, as when pidof cannot run
    }
    // This process is part of the count, so 2 means that another one is alive.
    if (count == 1) {
        return true;
    }
    WrdnLog::Error() << "Wardend process is running already";
    std::cout << "[ERROR]: Wardend process is running already" << std::endl;
    return false;
}

// Gives 1 when Init() fails and 0 after an orderly stop. The activity is a local object, so its
// destructor runs on both ways out.
int MainService() {
    WardendActivity activity;
    if (!activity.Init()) {
        return 1;
    }
    WrdnLog::Info() << "Wardend server init finished.";
    // Wakes every 250 ms, so a stop request is noticed within about a quarter of a second even if
    // the signal does not interrupt this sleep.
    while (!StopFlag().load()) {
        struct timespec pause {
            0, 250000000L
        };
        (void)nanosleep(&pause, nullptr);
    }
    activity.Stop();
    WrdnLog::Info() << "[Close /var/wardend.pid][ret=" << 0 << "]";
    return 0;
}

void Usage() {
    PrintHelp("Usage: wardend [-p] [.msg path]", 44U);
}

void Note() {
    PrintHelp("wardend is a daemon for providing CM maintenance services.", 60U);
}

}  // namespace wardend
}  // namespace tix
