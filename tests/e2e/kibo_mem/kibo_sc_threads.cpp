// A process whose main thread only sleeps while a second thread calls getpid about
// once a millisecond: its system calls are mostly those of the second thread. The
// second thread prints "ready" when it starts.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <thread>

int main() {
    std::thread worker([] {
        static const char kReady[] = "ready\n";
        (void)write(STDOUT_FILENO, kReady, sizeof(kReady) - 1);
        struct timespec nap = {0, 1000 * 1000};
        for (;;) {
            (void)syscall(SYS_getpid);
            nanosleep(&nap, nullptr);
        }
    });
    for (;;) {
        pause();
    }
}
