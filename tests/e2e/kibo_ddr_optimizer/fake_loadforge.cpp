// A stand-in for loadforge in the optimizer's tests. It prints its whole report at
// once (four warm-up lines of zeros, then rate lines) and its rates depend on the
// memory-bandwidth limits that the device holds when it starts, so that a search
// has a landscape to climb. Each run appends one line to ./virtual_node/runs.log
// with its arguments and the limits it saw.
//
// Environment:
//   LF_FAKE_MODE      "landscape" (default) or "rising": the CPU rate grows with
//                     every run and the other kinds stay high, so every candidate
//                     passes the comparison
//   LF_FAKE_LINES     number of lines printed (default 30)
//   LF_FAKE_EXIT      exit status (default 0)
//   LF_FAKE_SLEEP_MS  pause before the report
//   LF_FAKE_EXIT_FROM_RUN  run N and every later run exit with 3
//   LF_FAKE_FAIL_WRITES_FROM_RUN  after run N, every later partition write fails
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "lumo/device_state.h"
#include "lumo/lumo_device.h"

namespace {

struct Limits {
    long floor{0};
    long ceiling{51};
};

Limits Read(const tix::lumo::DeviceState& state, std::uint32_t mpamId) {
    const tix::lumo::PartitionSetting p = state.Partition(mpamId);
    Limits l;
    if (p.bwHigh != LUMO_QOS_UNSET_BW_HIGH) {
        l.floor = p.bwLow;
        l.ceiling = p.bwHigh;
    }
    return l;
}

long EnvNumber(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v == nullptr ? fallback : std::strtol(v, nullptr, 10);
}

// Noise of a line, different for every run and setting.
double Noise(long key, long line) {
    std::uint64_t z = static_cast<std::uint64_t>(key) * 1000003U + static_cast<std::uint64_t>(line);
    z += 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<double>(z % 9) - 4.0;
}

int RunNumber() {
    std::ifstream in("./virtual_node/runs.log");
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        ++n;
    }
    return n + 1;
}

}  // namespace

int main(int argc, char** argv) {
    tix::lumo::DeviceState state;
    std::string error;
    if (!tix::lumo::ReadState(state, &error)) {
        std::cerr << "fake loadforge: " << error << std::endl;
        return 10;
    }
    const Limits cpu = Read(state, 0);
    const Limits npu = Read(state, 5);
    const Limits vopu = Read(state, 3);
    const int run = RunNumber();
    {
        std::ofstream log("./virtual_node/runs.log", std::ios::app);
        log << "run " << run;
        for (int i = 1; i < argc; ++i) {
            log << " " << argv[i];
        }
        log << " | cpu " << cpu.floor << " " << cpu.ceiling << " npu " << npu.floor << " " << npu.ceiling
            << " vopu " << vopu.floor << " " << vopu.ceiling << "\n";
    }
    const long sleepMs = EnvNumber("LF_FAKE_SLEEP_MS", 0);
    if (sleepMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    }
    const char* modeText = std::getenv("LF_FAKE_MODE");
    const bool rising = modeText != nullptr && std::string(modeText) == "rising";
    const long lines = EnvNumber("LF_FAKE_LINES", 30);
    const long key = cpu.floor * 3 + cpu.ceiling * 5 + npu.floor * 7 + npu.ceiling * 11 + vopu.floor * 13 +
                     vopu.ceiling * 17 + run * 19;
    for (long i = 1; i <= lines; ++i) {
        double rates[4] = {0, 0, 0, 0};  // npu, cpu, venc, vrs
        if (i > 4) {
            const double noise = Noise(key, i);
            if (rising) {
                rates[0] = 1000 + noise;
                rates[1] = 1000 + 1000.0 * run + noise;
                rates[3] = 1000 - noise;
            } else {
                rates[0] = 400 + 4.0 * static_cast<double>(npu.ceiling) + noise;
                rates[1] = 1000 + 20.0 * static_cast<double>(cpu.ceiling) +
                           10.0 * static_cast<double>(cpu.floor) -
                           4.0 * static_cast<double>(npu.floor + vopu.floor) + noise;
                rates[3] = 300 + 3.0 * static_cast<double>(vopu.ceiling) - noise;
            }
            rates[2] = 50 + noise;
        }
        std::printf(
            "npuStress : %.6f fps. cpuStress : %.6f fps. vopuVencStress : %.6f fps. vopuVrsStress : %.6f "
            "fps. "
            "ispStress : 30.0 fps.\n",
            rates[0], rates[1], rates[2], rates[3]);
    }
    std::fflush(stdout);
    if (EnvNumber("LF_FAKE_FAIL_WRITES_FROM_RUN", 0) == run) {
        tix::lumo::Failure f;
        f.call = "set";
        f.mainCmd = LUMO_MAIN_QOS;
        f.subCmd = LUMO_QOS_PARTITION;
        f.ret = LUMO_ERR_STATE;
        if (!tix::lumo::UpdateState([&](tix::lumo::DeviceState& s) { s.failures.push_back(f); }, &error)) {
            std::cerr << "fake loadforge: " << error << std::endl;
            return 10;
        }
    }
    const long exitFrom = EnvNumber("LF_FAKE_EXIT_FROM_RUN", 0);
    if (exitFrom > 0 && run >= exitFrom) {
        return 3;
    }
    return static_cast<int>(EnvNumber("LF_FAKE_EXIT", 0));
}
