// A process that sleeps 20 ms at a time until it is killed: a steady source of
// completed clock_nanosleep calls for the system-call collector.
#include <time.h>

int main() {
    struct timespec nap = {0, 20 * 1000 * 1000};
    for (;;) {
        nanosleep(&nap, nullptr);
    }
}
