// A small tool on the tools' back-ends: finds the running wardend daemons,
// prints their nodes, events, methods and fields, then calls a method with
// arguments typed in (or from a JSON file) and prints the decoded reply.
//
//   tix_tools_demo [--json FILE] [METHOD [ARG...]]
//
// Without METHOD it calls /demo/method[/demo] of tix_demo_app (with 7 35 "the answer"
// unless a JSON file is given).
// Exit status 0 when every query was answered and the method answered with a
// decodable reply, 255 otherwise.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tix/base/standard_output.h"
#include "tix/tools/methodcall/tix_method_call.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"
#include "tix/wardend/proxy/tixwardend_tools_service_proxy.h"

namespace {

namespace w = tix::wardend;
using tix::TixCommon;
using tix::tixmethodcall::CallOptions;
using tix::tixmethodcall::MethodCallInfo;
using tix::tixmethodcall::TixMethodCall;
using tix::tixmethodcall::TixmethodCallType;
using Locator = tix::tixtools::common::ToolsCommonClientManager;

// Applies to each answer, not to the whole run, so a silent daemon costs up to 300 ms for every
// query sent to it.
constexpr std::chrono::milliseconds kDaemonTimeout{300};

// Set by Error and read at the end of Run. Listing goes on after a failed query, yet the program
// still reports failure.
bool gFailed = false;

// Prints an error line; the program then exits with 255.
void Error(const std::string& text) {
    gFailed = true;
    std::cout << "[ERROR]: " << text << std::endl;
}

// The answer of one daemon, false when it did not come in time.
template <typename Output>
bool Await(ara::core::Future<Output> future, Output& out) {
    // Waiting with a limit keeps one stuck daemon from blocking the tool. Once the future is
    // ready, an error result also gives false, and out is assigned only on success.
    if (future.wait_for(kDaemonTimeout) != ara::core::future_status::kReady) {
        return false;
    }
    auto result = future.GetResult();
    if (!result.HasValue()) {
        return false;
    }
    out = std::move(result).Value();
    return true;
}

// Turns {"a", "b"} into "a, b". A list that is empty or holds just empty strings gives "-", so a
// column is never blank.
std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        out += (out.empty() ? "" : ", ") + item;
    }
    return out.empty() ? "-" : out;
}

// Without an application name the online flag is ignored and "-" is returned.
std::string Online(const std::string& app, bool online) {
    return app.empty() ? "-" : app + (online ? " (online)" : " (offline)");
}

void PrintNodes(const Locator::ProxyList& proxies) {
    std::cout << "== nodes" << std::endl;
    for (const auto& proxy : proxies) {
        // The list names the nodes; the named query gives each one's entities.
        w::proxy::methods::QueryNodeInfo::Output all;
        if (!Await(proxy->QueryNodeInfo("ALL"), all)) {
            Error("Disconnect to Wardend in QueryNodeInfo().");
            continue;
        }
        for (const auto& listed : all.nodeInfoList) {
            w::proxy::methods::QueryNodeInfo::Output one;
            // A node can disappear between the two queries. A missing or empty answer is skipped
            // without calling Error, so it does not change the exit status.
            if (!Await(proxy->QueryNodeInfo(listed.nodeName), one) || one.nodeInfoList.empty()) {
                continue;
            }
            const auto& node = one.nodeInfoList.front();
            const auto& n = node.nodeInfoWithAppName;
            std::cout << "  " << node.nodeName << "  pid=" << n.pid << "  pubs=" << Join(n.pubs)
                      << "  methods=" << Join(n.methods) << "  fields=" << Join(n.fields) << std::endl;
        }
    }
}

void PrintEvents(const Locator::ProxyList& proxies) {
    std::cout << "== events" << std::endl;
    auto filter = std::make_shared<tix::tixevent::EventFilter>();
    filter->type = tix::tixevent::EventFilter::Type::ALL;
    std::vector<tix::tixevent::TixEventInfo> events;
    // A non-zero result marks the run as failed, but the events gathered so far are still printed.
    if (TixCommon::QueryAll(filter, proxies, events) != 0) {
        Error("the event list is incomplete");
    }
    for (const auto& e : events) {
        std::cout << "  " << e.GetEventName() << "  " << e.networkBinding;
        if (!e.topicName.empty()) {
            std::cout << " topic " << e.topicName << " domain " << e.domainId;
        }
        std::cout << "  pub=" << (e.publisher.empty() ? "-" : e.publisher) << std::endl;
    }
}

// Gives the instance name from the first driver entry, or an empty string when there is none. An
// entry that is not DDS is read as SOME/IP, so a further driver type would need its own branch
// here.
std::string Instance(const w::MethodRegisterInfo& m) {
    if (m.driverMethodInfo.empty()) {
        return std::string();
    }
    const auto& first = *m.driverMethodInfo.begin();
    return first.first == w::DriverType::DDS ? first.second.ddsMethodInfo.instanceShortName
                                             : first.second.someipMethodInfo.instanceShortName;
}

void PrintMethods(const Locator::ProxyList& proxies) {
    std::cout << "== methods" << std::endl;
    TixCommon::MethodList methods;
    for (const auto& proxy : proxies) {
        w::proxy::methods::QueryMethodInfo::Output answer;
        // A daemon that does not answer is reported and left out; the records of the others are
        // still shown.
        if (Await(proxy->QueryMethodInfo("ALL"), answer)) {
            methods.insert(methods.end(), answer.methodInfoList.begin(), answer.methodInfoList.end());
        } else {
            Error("Disconnect to Wardend in QueryMethodInfo().");
        }
    }
    // Runs once on the combined list, after the loop. Merging inside the loop would not bring
    // together records that come from different daemons.
    TixCommon::MergeMethodInfo(methods);
    for (const auto& record : methods) {
        const auto& m = record.methodRegisterInfo;
        const std::string instance = Instance(m);
        // Prints the instance in brackets after the method name, as in "/demo/method[/demo]", the
        // form Run uses for its default method.
        std::cout << "  " << m.methodName << (instance.empty() ? "" : "[" + instance + "]")
                  << "  request=" << Join(m.requestArgs)
                  << "  reply=" << (m.outputDataTypeName.empty() ? "-" : m.outputDataTypeName)
                  << "  server=" << Online(record.pub, record.isPubOnline) << std::endl;
    }
}

void PrintFields(const Locator::ProxyList& proxies) {
    std::cout << "== fields" << std::endl;
    TixCommon::FieldList fields;
    for (const auto& proxy : proxies) {
        w::proxy::methods::QueryFieldInfo::Output answer;
        if (Await(proxy->QueryFieldInfo("ALL"), answer)) {
            fields.insert(fields.end(), answer.fieldInfoList.begin(), answer.fieldInfoList.end());
        } else {
            Error("Disconnect to Wardend in QueryFieldInfo().");
        }
    }
    // As with the methods, the merge needs the answers of all daemons and so follows the loop.
    TixCommon::MergeEntityInfo(fields);
    for (const auto& record : fields) {
        const auto& f = record.fieldRegisterInfo;
        std::cout << "  " << f.fieldName << "  type=" << (f.dataType.empty() ? "-" : f.dataType)
                  << "  server=" << Online(record.pub, record.isPubOnline) << std::endl;
    }
}

// Calls the method; true when it answered with a decoded reply.
bool CallMethod(const std::string& method, const CallOptions& options) {
    std::cout << "== call " << method;
    if (!options.jsonPath.empty()) {
        std::cout << " --json " << options.jsonPath;
    }
    for (const auto& p : options.params) {
        std::cout << " \"" << p << "\"";
    }
    std::cout << std::endl;
    TixMethodCall call;
    bool replied = false;
    // The callback notes in replied whether the result was a REPLY; any other type is printed as
    // an error with its numeric code. If it is called more than once, the last call decides.
    const bool found = call.Init(method, options, [&replied](MethodCallInfo info, TixmethodCallType type) {
        const auto code = static_cast<unsigned>(type);
        replied = type == TixmethodCallType::REPLY;
        std::cout << (replied ? "[INFO]: reply (" : "[ERROR]: result ") << code << (replied ? ")" : "")
                  << std::endl;
        if (!info.resultText.empty()) {
            std::cout << info.resultText << std::endl;
        }
    });
    if (!found) {
        Error("no wardend found");
        return false;
    }
    // Both conditions are needed: the call itself must return 0, and the callback must have seen a
    // reply.
    return call.Call() == 0 && replied;
}

}  // namespace

namespace {

int Run(int argc, char** argv) {
    tix::TixLog::InitLog();
    CallOptions options;
    std::string method;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The option is recognised only before METHOD; after it, "--json" is passed on as an
        // argument. With "--json a.json /m 1 2" the path is a.json, the method /m and the
        // parameters 1 and 2. A final "--json" without a file is taken as the method name.
        if (arg == "--json" && i + 1 < argc && method.empty()) {
            options.jsonPath = argv[++i];
        } else if (method.empty()) {
            method = arg;
        } else {
            options.params.push_back(arg);
        }
    }
    if (method.empty()) {
        method = "/demo/method[/demo]";
        // The built-in arguments are used only without a JSON file, so the two sources of
        // arguments do not mix.
        if (options.jsonPath.empty()) {
            options.params = {"7", "35", "the answer"};
        }
    }
    (void)TixCommon::InitializeNode("tix_tools_demo", "/tixtools/demo");
    auto& locator = Locator::GetInstance();
    locator->FindWardendService();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Polls every 50 ms for up to 3 seconds and stops at the first daemon found. The steady clock
    // keeps the limit right when the system time is changed.
    while (locator->GetProxyListSize() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One snapshot of the list serves all the printers, so they query the same daemons even if
    // another one appears meanwhile.
    const auto proxies = locator->GetCurrentProxyList();
    if (proxies.empty()) {
        Error("no wardend found");
        tix::tixtools::Shutdown();
        // A POSIX exit status keeps the low eight bits, so -1 is seen as 255.
        return -1;
    }
    std::cout << "== wardend instances:";
    for (const auto& proxy : proxies) {
        std::cout << " " << proxy->GetHandle().GetInstanceId();
    }
    std::cout << std::endl;
    PrintNodes(proxies);
    PrintEvents(proxies);
    PrintMethods(proxies);
    PrintFields(proxies);
    // The call comes after the listings and is made even when a query failed. Its result is kept
    // so that Shutdown still runs before the exit status is worked out.
    const bool ok = CallMethod(method, options);
    tix::tixtools::Shutdown();
    return ok && !gFailed ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    return tix::base::RunCheckedMain([&] { return Run(argc, argv); });
}
