// The resource registration on a file-backed switch.
#include "rm/pelu_resource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tix/base/eintr.h"
#include "tix/base/io.h"
#include "tix/base/unique_fd.h"
#include "tix/platform/sysroot.h"

namespace tix {
namespace rm {
namespace {

// Success is read from ec, because create_directories returns false when the directory already
// exists.
bool MakeDirs(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return !ec;
}

bool ReadText(const std::string& path, std::string& out) {
    base::UniqueFd fd(base::RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    return fd.Valid() && base::ReadAll(fd.Get(), &out);
}

// Best effort: a failure to create, open or write is dropped, so logging never changes what the
// registration calls return.
void AppendLine(const std::string& line) {
    if (!MakeDirs(StateDir())) {
        return;
    }
    const std::string path = StateDir() + "/calls.log";
    base::UniqueFd fd(base::RetryOnEintr(
        [&] { return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); }));
    const std::string text = line + "\n";
    if (fd.Valid()) {
        (void)base::WriteAll(fd.Get(), text.data(), text.size());
    }
}

}  // namespace

std::string StateDir() {
    return platform::SysPath("/run/rm");
}

bool SetRegisterResult(bool ok) {
    if (!MakeDirs(StateDir())) {
        return false;
    }
    const std::string path = StateDir() + "/register";
    // O_TRUNC matters when the answer gets shorter: writing "ok\n" over "fail\n" without it would
    // leave "ok\nl\n".
    base::UniqueFd fd(base::RetryOnEintr(
        [&] { return ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); }));
    const std::string text = ok ? "ok\n" : "fail\n";
    return fd.Valid() && base::WriteAll(fd.Get(), text.data(), text.size());
}

// A log that cannot be opened reads the same as an empty one.
std::string CallLog() {
    std::string text;
    (void)ReadText(StateDir() + "/calls.log", text);
    return text;
}

}  // namespace rm
}  // namespace tix

namespace ara {
namespace rm {

bool RegisterPeluResource() {
    std::string answer;
    (void)tix::rm::ReadText(tix::rm::StateDir() + "/register", answer);
    // Only the first four characters count, so the newline after "fail" does not matter. A missing
    // file leaves the answer empty, which compares unequal and lets the registration succeed.
    const bool ok = answer.compare(0, 4, "fail") != 0;
    tix::rm::AppendLine(ok ? "register ok" : "register failed");
    return ok;
}

// Does not consult the switch or check for an earlier registration; it logs the call and reports
// success.
bool UnRegisterPeluResource() {
    tix::rm::AppendLine("unregister");
    return true;
}

}  // namespace rm
}  // namespace ara
