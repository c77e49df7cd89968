#include "profiling_common.h"

#include <dirent.h>
#include <sys/stat.h>

#include <sstream>

#include "kibo/utils/utils.h"

namespace kibo {
namespace profiling {

bool PidofText(const std::string& name, std::string& text) {
    std::string out;
    if (!Utils::ExecuteCommand(Command{"pidof", name}, out)) {
        return false;
    }
    if (!out.empty()) {
        out.pop_back();
    }
    text = out;
    return true;
}

std::string LeadingDigits(const std::string& text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        ++n;
    }
    return text.substr(0, n);
}

namespace {

Command ScriptCommand(const std::string& dataPath, const std::string& textPath) {
    Command script{"perf", "script", "-i", dataPath};
    script.RedirectStdout(textPath, true);
    return script;
}

}  // namespace

int RecordAndScript(const Command& record, const std::string& dataPath, const std::string& textPath) {
    const int status = Utils::ExecuteCommandStatus(record);
    if (status != 0) {
        return status;
    }
    return Utils::ExecuteCommandStatus(ScriptCommand(dataPath, textPath));
}

std::string RecordAndScriptText(const Command& record, const std::string& dataPath,
                                const std::string& textPath) {
    return record.PlainText() + " && " + ScriptCommand(dataPath, textPath).PlainText();
}

bool NewestStampedFile(const std::string& dir, const std::string& prefix, const std::string& suffix,
                       std::string& path) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return false;
    }
    std::string best;
    while (struct dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (middle.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        struct stat st {};
        if (::lstat((dir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        if (name > best) {
            best = name;
        }
    }
    ::closedir(d);
    if (best.empty()) {
        return false;
    }
    path = dir + best;
    return true;
}

}  // namespace profiling
}  // namespace kibo
