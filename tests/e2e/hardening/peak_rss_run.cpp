// peak_rss_run REPORT PROGRAM [ARGS...]
// Runs PROGRAM from this small process and writes its peak RSS in KiB to
// REPORT; exits with PROGRAM's status. A child started straight from a big
// process (the test) inherits that process's peak RSS at exec, so the test
// measures through this runner instead.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak_rss_run REPORT PROGRAM [ARGS...]\n");
        return 127;
    }
    const pid_t child = fork();
    if (child < 0) {
        return 127;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(child, &status, 0, &ru) != child) {
        return 127;
    }
    FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr) {
        return 127;
    }
    std::fprintf(report, "%ld\n", ru.ru_maxrss);
    std::fclose(report);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
