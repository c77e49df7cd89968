#include "loadforge_e2e.h"

#include <unistd.h>

#include <csignal>
#include <regex>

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

double Rate(const std::string& line, const std::string& kind) {
    std::smatch m;
    std::regex re("(^| )" + kind + " : ([0-9]+\\.[0-9]+) fps\\.");
    if (!std::regex_search(line, m, re)) {
        return -1.0;
    }
    return std::stod(m[2].str());
}

bool IsFullLine(const std::string& line) {
    // Six decimals per kind, the fixed isp entry, nothing else.
    static const std::regex strict(
        "npuStress : [0-9]+\\.[0-9]{6} fps\\. cpuStress : [0-9]+\\.[0-9]{6} fps\\. "
        "vopuVencStress : [0-9]+\\.[0-9]{6} fps\\. vopuVrsStress : [0-9]+\\.[0-9]{6} fps\\. "
        "ispStress : 30\\.0 fps\\.");
    // The analysis tool's own pattern.
    static const std::regex optimizer(
        "^(npu)Stress : (\\d+\\.\\d+) fps. (cpu)Stress : (\\d+\\.\\d+) fps. vopuVencStress : \\d+\\.\\d+ "
        "fps. "
        "(vopu)VrsStress : (\\d+\\.\\d+) fps. (isp)Stress : (\\d+\\.\\d+) fps.");
    return std::regex_match(line, strict) && std::regex_search(line, optimizer);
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
