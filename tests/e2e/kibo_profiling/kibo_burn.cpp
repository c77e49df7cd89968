// A small busy program for the profiling collectors: it burns CPU in a few named
// functions and keeps some heap blocks alive, until it is killed. "ready" on
// standard output once it runs. An argument becomes its command name (the name ps,
// top and perf show; at most 15 characters, blanks allowed).
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

volatile unsigned long g_sink = 0;

__attribute__((noinline)) unsigned long BurnMix(unsigned long x) {
    for (int i = 0; i < 20000; ++i) {
        x = x * 6364136223846793005UL + 1442695040888963407UL;
        x ^= x >> 17;
    }
    return x;
}

__attribute__((noinline)) unsigned long BurnMemory(std::vector<char*>& blocks, unsigned long x) {
    const std::size_t size = 4096 + (x % 8) * 1024;
    char* block = static_cast<char*>(std::malloc(size));
    if (block != nullptr) {
        std::memset(block, static_cast<int>(x & 0xff), size);
        blocks.push_back(block);
    }
    if (blocks.size() > 64) {
        std::free(blocks.front());
        blocks.erase(blocks.begin());
    }
    return x + static_cast<unsigned long>(blocks.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && prctl(PR_SET_NAME, argv[1]) != 0) {
        std::perror("prctl");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<char*> blocks;
    unsigned long x = 1;
    for (;;) {
        x = BurnMix(x);
        x = BurnMemory(blocks, x);
        g_sink = x;
    }
}
