#include "own_pid_namespace.h"

#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "process.h"

namespace tix {
namespace e2e {

namespace {

// Set in the environment of the program started under unshare; its pid 1
// takes it away again before the tests run.
constexpr const char* kMarker = "TIX_E2E_OWN_PID_NAMESPACE";

// Constant-initialised: written before any dynamic initialiser runs.
bool gInOwn = false;
const char* gWhyNot = "the program was not started through its own-namespace entry";
pid_t gTests = -1;

void Forward(int sig) {
    if (gTests > 0) {
        ::kill(gTests, sig);
    }
}

// Pid 1 of the namespace: passes stop signals on to the tests, reaps every
// orphan and ends with the tests' status (its end kills what is left).
[[noreturn]] void Init(pid_t tests) {
    gTests = tests;
    struct sigaction action {};
    action.sa_handler = Forward;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        (void)::sigaction(sig, &action, nullptr);
    }
    for (;;) {
        int status = 0;
        const pid_t pid = ::wait(&status);
        if (pid == tests) {
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        if (pid < 0 && errno != EINTR) {
            ::_exit(127);
        }
    }
}

void Enter(int argc, char** argv) {
    const char* marker = std::getenv(kMarker);
    if (marker != nullptr && std::strcmp(marker, "1") == 0 && ::getpid() == 1) {
        ::unsetenv(kMarker);
        const pid_t tests = ::fork();
        if (tests < 0) {
            gWhyNot = "fork in the new namespace failed";
            return;
        }
        if (tests > 0) {
            Init(tests);
        }
        gInOwn = true;
        gWhyNot = "";
        return;
    }
    const std::string unshare = PidNamespaceUnshare();
    if (unshare.empty()) {
        gWhyNot = ::geteuid() != 0 ? "not root (PID namespaces need root)"
                                   : "unshare --pid --fork --mount-proc does not work here";
        return;
    }
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        gWhyNot = "/proc/self/exe unreadable";
        return;
    }
    self[n] = '\0';
    std::vector<std::string> args = {unshare, "--pid", "--fork", "--kill-child", "--mount-proc", self};
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    std::vector<char*> execArgs;
    for (auto& a : args) {
        execArgs.push_back(a.data());
    }
    execArgs.push_back(nullptr);
    ::setenv(kMarker, "1", 1);
    ::execv(execArgs[0], execArgs.data());
    ::unsetenv(kMarker);
    gWhyNot = "exec of unshare failed";
}

// Before every other initialiser of the program (glibc passes argc and
// argv to the program's own initialisers), so that nothing the tests set up
// exists twice.
__attribute__((constructor(101))) void EnterOwnPidNamespace(int argc, char** argv, char**) {
    Enter(argc, argv);
}

}  // namespace

bool InOwnPidNamespace() {
    return gInOwn;
}

const char* WhyNoOwnPidNamespace() {
    return gWhyNot;
}

}  // namespace e2e
}  // namespace tix
