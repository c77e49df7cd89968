// tix_fake_daemon: the scriptable stand-in for wardend as a program.
//   tix_fake_daemon --instance ID [--tools] [--app]
//                   [--answer METHOD=value|error|never]...   tools methods, or
//                                                            EVENT|METHOD|FIELD|NODE|... of the app service
//                   [--data-type NAME=JSON]...               QueryAllDataType
//                   [--event SPEC]...                        QueryEventInfo (see ParseEventSpec)
//                   [--code KIND=N]...                       RegisterAppInfo result per kind
// stdout: "READY" once offered, "ASKED <method>" for every tools request and
//   "RECORD kind=<k> online=<0|1> name=<name>" for every app service request.
// Ends on SIGTERM or SIGINT, or at the end of standard input.
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tix/testsupport/fake_daemon.h"

namespace w = tix::wardend;
namespace ts = tix::testsupport;

namespace {

// The signal handlers only set this flag, as little more is allowed inside one; the loop at the
// end of main polls it.
volatile std::sig_atomic_t gStop = 0;
// Keeps each output line whole when service callbacks and main print at the same time.
std::mutex gOut;

// The flush in std::endl matters: on a pipe stdout is block-buffered, and a parent waiting for
// READY would otherwise not see it.
void Line(const std::string& text) {
    std::lock_guard<std::mutex> lock(gOut);
    std::cout << text << std::endl;
}

// Returns false for an unknown name and leaves *kind as it was. The --answer option relies on that
// false to tell a tools method from an app service kind.
bool ParseKind(const std::string& name, w::AppRegisterInfoType* kind) {
    static const std::map<std::string, w::AppRegisterInfoType> kKinds = {
        {"EVENT", w::AppRegisterInfoType::EVENT},
        {"METHOD", w::AppRegisterInfoType::METHOD},
        {"FIELD", w::AppRegisterInfoType::FIELD},
        {"NODE", w::AppRegisterInfoType::NODE},
        {"LATENCY_RESULT", w::AppRegisterInfoType::LATENCY_RESULT},
        {"LISTENER_RESULT", w::AppRegisterInfoType::LISTENER_RESULT},
    };
    const auto it = kKinds.find(name);
    if (it == kKinds.end()) {
        return false;
    }
    *kind = it->second;
    return true;
}

// The result 2 is main's exit status for every bad command line.
int Usage(const std::string& why) {
    std::cerr << "tix_fake_daemon: " << why << "\n"
              << "usage: tix_fake_daemon --instance ID [--tools] [--app] [--answer METHOD=value|error|never]"
                 " [--data-type NAME=JSON] [--event SPEC] [--code KIND=N]"
              << std::endl;
    return 2;
}

// Splits at the first '=', so the value may hold more of them: "T=a=b" gives key "T" and value
// "a=b". An empty value is accepted, an empty key is not; on failure neither output is touched.
bool SplitPair(const std::string& text, std::string* key, std::string* value) {
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        return false;
    }
    *key = text.substr(0, eq);
    *value = text.substr(eq + 1);
    return true;
}

}  // namespace

// Reads the whole command line before any service exists, then scripts each wanted service, offers
// it, prints READY and waits for a reason to end.
int main(int argc, char** argv) {
    std::string instance;
    bool tools = false;
    bool app = false;
    std::vector<std::pair<std::string, ts::Answer>> toolAnswers;
    std::vector<std::pair<w::AppRegisterInfoType, ts::Answer>> appAnswers;
    std::map<std::string, std::string> dataTypes;
    std::vector<w::EventInfoWithPubSub> events;
    std::vector<std::pair<w::AppRegisterInfoType, w::ReturnCode>> codes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and moves i past it, so that the loop does
        // not read it as an option of its own.
        auto next = [&](std::string* out) {
            if (i + 1 >= argc) {
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string value;
        std::string k;
        std::string v;
        if (arg == "--tools") {
            tools = true;
        } else if (arg == "--app") {
            app = true;
        } else if (arg == "--instance") {
            if (!next(&instance)) {
                return Usage("--instance needs a value");
            }
        } else if (arg == "--answer") {
            ts::Answer answer{};
            if (!next(&value) || !SplitPair(value, &k, &v) || !ts::ParseAnswer(v, &answer)) {
                return Usage("bad --answer");
            }
            w::AppRegisterInfoType kind{};
            // The name decides the service: "EVENT=error" scripts the app service,
            // "QueryEventInfo=error" the tools service.
            if (ParseKind(k, &kind)) {
                appAnswers.emplace_back(kind, answer);
            } else {
                toolAnswers.emplace_back(k, answer);
            }
        } else if (arg == "--data-type") {
            if (!next(&value) || !SplitPair(value, &k, &v)) {
                return Usage("bad --data-type");
            }
            // A repeated name replaces the earlier JSON, whereas repeated events add up in the
            // order given.
            dataTypes[k] = v;
        } else if (arg == "--event") {
            w::EventInfoWithPubSub info;
            std::string error;
            if (!next(&value) || !ts::ParseEventSpec(value, &info, &error)) {
                return Usage("bad --event: " + error);
            }
            events.push_back(std::move(info));
        } else if (arg == "--code") {
            w::AppRegisterInfoType kind{};
            if (!next(&value) || !SplitPair(value, &k, &v) || !ParseKind(k, &kind)) {
                return Usage("bad --code");
            }
            codes.emplace_back(kind, static_cast<w::ReturnCode>(std::atoi(v.c_str())));
        } else {
            return Usage("unknown argument " + arg);
        }
    }
    // Checked after the loop because the options may come in any order.
    if (instance.empty()) {
        return Usage("--instance is required");
    }
    // Without either switch the tools service is offered; --app alone offers just the app service.
    if (!tools && !app) {
        tools = true;
    }
    // Installed before anything is offered, so that a signal sent after READY leads to the orderly
    // stop below instead of killing the process.
    std::signal(SIGTERM, [](int) { gStop = 1; });
    std::signal(SIGINT, [](int) { gStop = 1; });

    std::unique_ptr<ts::FakeToolsService> toolsService;
    std::unique_ptr<ts::FakeAppService> appService;
    if (tools) {
        toolsService = std::make_unique<ts::FakeToolsService>(instance);
        // All scripting comes before OfferService, so the first request already meets the scripted
        // answers.
        for (const auto& a : toolAnswers) {
            toolsService->SetAnswer(a.first, a.second);
        }
        toolsService->SetDataTypes(dataTypes);
        toolsService->SetEventInfos(events);
        toolsService->SetOnRequest([](const std::string& method) { Line("ASKED " + method); });
        toolsService->OfferService();
    }
    if (app) {
        appService = std::make_unique<ts::FakeAppService>(instance);
        for (const auto& a : appAnswers) {
            appService->SetAnswer(a.first, a.second);
        }
        for (const auto& c : codes) {
            appService->SetCode(c.first, c.second);
        }
        // RecordName gives the name and fills in online, so it has to run before the line is put
        // together.
        appService->SetOnRecord([](const w::AppRegisterInfo& info) {
            bool online = false;
            const std::string name = ts::RecordName(info, &online);
            Line("RECORD kind=" + std::to_string(static_cast<int>(info.infoType)) +
                 " online=" + (online ? "1" : "0") + " name=" + name);
        });
        appService->OfferService();
    }
    // Comes after the OfferService calls have returned, since a parent takes it as the sign to
    // start.
    Line("READY");

    bool stdinOpen = true;
    while (gStop == 0) {
        struct pollfd in = {0, POLLIN, 0};
        // A timeout (0) and an interrupted poll (-1) both go back to the gStop check, so a signal
        // is noticed within about 20 ms. Once stdin is unusable, the sleep takes the place of poll
        // and keeps the loop from spinning.
        if (!stdinOpen || ::poll(&in, 1, 20) <= 0) {
            if (!stdinOpen) {
                ::usleep(20000);
            }
            continue;
        }
        char buf[512];
        // The bytes are thrown away; what counts is a result of 0, the end of input, which also
        // comes when the parent dies and its end of the pipe closes.
        const ssize_t n = ::read(0, buf, sizeof(buf));
        if (n == 0) {
            break;
        }
        // A lasting read error is not taken as the end of input: stdin is dropped, and from then
        // on a signal is what ends the program.
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            stdinOpen = false;
        }
    }
    if (appService) {
        appService->StopOfferService();
    }
    if (toolsService) {
        toolsService->StopOfferService();
    }
    return 0;
}
