/*
 * Gives the test process its own directory and a starting tix.json. Static initialisation triggers
 * the setup, which creates the directory, points TIX_JSON at the file and writes the default text.
 * Later writes go to the same path.
 */
#include "test_env.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include "tix/testsupport/env_scope.h"

namespace tix {
namespace cmtest {

namespace {
std::string MakeDir() {
    // Static so that the scope outlives this call and lasts until the process exits.
    static tix::testsupport::RuntimeDirScope scope("tixcm-test", "");
    const std::string dir = scope.Path();
    scope.Set("TIX_JSON", dir + "/tix.json");
    return dir;
}

void WriteAt(const std::string& dir, const std::string& text) {
    // Truncation makes each write replace the whole file; nothing is merged with the earlier
    // settings.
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
// Forces the setup during static initialisation instead of at the first TestDir or WriteTixJson
// call.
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
