#include "loadforge_e2e.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>

namespace lf {

RunDir::RunDir() : dir_("loadforge-e2e") {
    std::string link = dir_ / "virtual_node";
    if (symlink(LOADFORGE_TREE, link.c_str()) != 0) {
        throw std::runtime_error("cannot link " + link);
    }
}

std::string RunDir::Config(const std::string& name, const std::string& yaml) const {
    std::string path = dir_ / name;
    tix::e2e::WriteFile(path, yaml);
    return path;
}

std::unique_ptr<tix::e2e::Process> Start(const RunDir& dir, const std::vector<std::string>& args,
                                         const std::map<std::string, std::string>& env) {
    tix::e2e::ProcessOptions options;
    options.argv.push_back(LOADFORGE_BIN);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = env;
    options.unsetEnv = {"TIX_PLEXA_FAULT"};
    if (env.count("TIX_PLEXA_FAULT") != 0) {
        options.unsetEnv.clear();
    }
    options.cwd = dir.Path();
    return tix::e2e::Process::Start(options);
}

std::string MidRunFaults(double resizeRate, double encodeRate, double inferenceRate) {
    // Not a count of calls: a worker's rate leaves out the pause after each of its
    // operations (a millisecond after an inference, which itself takes less here),
    // and a load stretches that pause, so a count reached in eight seconds of work
    // can take far longer than that.
    auto after = [](double rate) {
        return std::to_string(8000 + static_cast<std::uint64_t>(std::ceil(8000.0 / rate)));
    };
    return "resize@" + after(resizeRate) + ",venc_get@" + after(encodeRate) + ",dnn_process@" +
           after(inferenceRate);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (true) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            break;
        }
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

bool WaitLines(const tix::e2e::Process& p, std::size_t n, int timeoutMs) {
    return tix::e2e::Eventually([&] { return p.CountStdout("\n") >= n; }, timeoutMs);
}

namespace {

// Reads digits, ".", digits at pos; the count of decimals goes to decimals.
bool ReadNumber(const std::string& text, std::size_t& pos, int& decimals) {
    std::size_t start = pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        ++pos;
    }
    if (pos == start || pos >= text.size() || text[pos] != '.') {
        return false;
    }
    std::size_t fraction = ++pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        ++pos;
    }
    decimals = static_cast<int>(pos - fraction);
    return decimals > 0;
}

bool Expect(const std::string& text, std::size_t& pos, const std::string& part) {
    if (text.compare(pos, part.size(), part) != 0) {
        return false;
    }
    pos += part.size();
    return true;
}

}  // namespace

double Rate(const std::string& line, const std::string& kind) {
    std::string key = kind + " : ";
    std::size_t pos = line.find(key);
    if (pos == std::string::npos || (pos != 0 && line[pos - 1] != ' ')) {
        return -1.0;
    }
    pos += key.size();
    std::size_t start = pos;
    int decimals = 0;
    if (!ReadNumber(line, pos, decimals) || !Expect(line, pos, " fps.")) {
        return -1.0;
    }
    return std::strtod(line.substr(start, pos - start).c_str(), nullptr);
}

bool IsFullLine(const std::string& line) {
    // The four kinds in report order, six decimals each, the fixed isp entry
    // and nothing else. Such a line also matches the analysis tool's pattern
    // "^(npu)Stress : (\d+\.\d+) fps. (cpu)Stress : ... (isp)Stress : (\d+\.\d+) fps.".
    std::size_t pos = 0;
    for (const char* kind : {"npuStress", "cpuStress", "vopuVencStress", "vopuVrsStress"}) {
        int decimals = 0;
        if (!Expect(line, pos, std::string(kind) + " : ") || !ReadNumber(line, pos, decimals) ||
            decimals != 6 || !Expect(line, pos, " fps. ")) {
            return false;
        }
    }
    return line.compare(pos, std::string::npos, "ispStress : 30.0 fps.") == 0;
}

int Interrupt(tix::e2e::Process& p) {
    p.Signal(SIGINT);
    int status = p.Wait(kExitWaitMs);
    p.Drain();
    return status;
}

std::size_t Count(const std::string& text, const std::string& fragment) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(fragment); pos != std::string::npos;
         pos = text.find(fragment, pos + 1)) {
        ++n;
    }
    return n;
}

}  // namespace lf
