// Starts N threads (argv[1], default 8) that all give freed memory back at the
// same moment, in a fresh process whose allocator nothing has trimmed yet.
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tix/base/memory_trim.h"

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 8;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&] {
            ready.fetch_add(1);
            while (!go.load()) {
            }
            tix::base::TrimFreedMemory();
        });
    }
    while (ready.load() < count) {
    }
    go.store(true);
    for (auto& t : threads) {
        t.join();
    }
    return 0;
}
