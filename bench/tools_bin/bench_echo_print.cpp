// tixfield echo prints every value from the back-end's receive threads, one
// whole line each (a lock around the write). Baseline: the same bytes written
// to the same stream with the same flush, without the lock: what printing
// costs at least, so the difference is the price of lines that never mix.
// Standard output goes to /dev/null for the run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <iostream>

#include "tixfield/tix_field_cmd.h"

namespace {

const char* kValue = "count: 123456\ntext: \"tick 123456\"\n---";

struct NullStdout {
    NullStdout() : saved(dup(1)) {
        const int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        close(fd);
    }
    ~NullStdout() {
        std::cout.flush();
        dup2(saved, 1);
        close(saved);
    }
    int saved;
};

tix::tixfield::TixFieldEchoCmd& Echo() {
    static tix::tixfield::TixFieldEchoCmd cmd;
    return cmd;
}

void BM_EchoCallbackLine(benchmark::State& state) {
    static NullStdout* sink = nullptr;
    if (state.thread_index() == 0) {
        sink = new NullStdout;
    }
    for (auto _ : state) {
        tix::tixfield::SampleInfo sample;
        sample.data_ = kValue;
        Echo().PrintFieldEchoCallback(std::move(sample));
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        delete sink;
    }
}

void BM_BaselineUnlockedLine(benchmark::State& state) {
    static NullStdout* sink = nullptr;
    if (state.thread_index() == 0) {
        sink = new NullStdout;
    }
    for (auto _ : state) {
        tix::tixfield::SampleInfo sample;
        sample.data_ = kValue;
        std::cout << sample.data_ << std::endl;
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        delete sink;
    }
}

}  // namespace

BENCHMARK(BM_EchoCallbackLine)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_BaselineUnlockedLine)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_MAIN();
