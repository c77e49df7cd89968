// A busy process for the scheduler trace: a thread "spinner" that runs 20 ms at a time
// and then sleeps 20 ms, so that its runs stand above a run-time threshold of 1 ms,
// and the main thread waking every 5 ms.
#include <pthread.h>
#include <time.h>

#include <cstdio>

namespace {

long long NowNs() {
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void Nap(long ms) {
    struct timespec nap = {0, ms * 1000 * 1000};
    nanosleep(&nap, nullptr);
}

void* Spin(void*) {
    volatile unsigned long sink = 0;
    for (;;) {
        const long long end = NowNs() + 20LL * 1000 * 1000;
        while (NowNs() < end) {
            sink = sink + 1;
        }
        Nap(20);
    }
    return nullptr;
}

}  // namespace

int main() {
    pthread_t spinner;
    if (pthread_create(&spinner, nullptr, Spin, nullptr) != 0) {
        return 1;
    }
    pthread_setname_np(spinner, "spinner");
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        Nap(5);
    }
}
