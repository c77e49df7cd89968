#include "test_env.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace tix {
namespace cmtest {

namespace {
std::string MakeDir() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/tixcm-test-XXXXXX";
    char* made = mkdtemp(&pattern[0]);
    std::string dir = made != nullptr ? made : "/tmp";
    setenv("TIX_RUNTIME_DIR", dir.c_str(), 1);
    setenv("TIX_JSON", (dir + "/tix.json").c_str(), 1);
    return dir;
}

void WriteAt(const std::string& dir, const std::string& text) {
    std::ofstream out(dir + "/tix.json", std::ios::trunc);
    out << text;
}

// Set before any test runs; the client reads both only once it is initialised.
struct Setup {
    Setup() {
        dir = MakeDir();
        WriteAt(dir, R"({
  "wardend": {"instanceId": "77", "network": {"ip": "127.0.0.1", "toolsService": false}, "partitionName": "part_a"},
  "toolsTransport": {"serverTransports": ["FSHM"], "clientTransports": ["ICC", "FSHM"],
                     "appTransports": ["FSHM", "ICC"], "leaseDuration": 600},
  "snapshot": {"threshold": 4}
})");
    }
    std::string dir;
};
Setup& TheSetup() {
    static Setup setup;
    return setup;
}
const Setup& gEarly = TheSetup();
}  // namespace

const std::string& TestDir() {
    return TheSetup().dir;
}

void WriteTixJson(const std::string& text) {
    WriteAt(TheSetup().dir, text);
}

}  // namespace cmtest
}  // namespace tix
