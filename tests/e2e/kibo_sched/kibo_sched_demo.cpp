// A process with named threads that wake every 10 ms: "worker1" as started, "worker2"
// on CPU 0 under SCHED_BATCH, so that each thread's row is recognisable, and one whose
// name is longer than top prints at 80 columns.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cstdio>

namespace {

void* Work(void*) {
    struct timespec nap = {0, 10 * 1000 * 1000};
    for (;;) {
        nanosleep(&nap, nullptr);
    }
    return nullptr;
}

}  // namespace

int main() {
    pthread_t first;
    pthread_t second;
    pthread_t third;
    if (pthread_create(&first, nullptr, Work, nullptr) != 0 ||
        pthread_create(&second, nullptr, Work, nullptr) != 0 ||
        pthread_create(&third, nullptr, Work, nullptr) != 0) {
        return 1;
    }
    pthread_setname_np(first, "worker1");
    pthread_setname_np(second, "worker2");
    pthread_setname_np(third, "worker3longname");
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    struct sched_param param {};
    if (pthread_setaffinity_np(second, sizeof one, &one) != 0 ||
        pthread_setschedparam(second, SCHED_BATCH, &param) != 0) {
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    Work(nullptr);
}
