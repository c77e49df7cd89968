#ifndef TIX_TOOLS_INSPECT_TEST_SCRIPTED_DAEMON_H
#define TIX_TOOLS_INSPECT_TEST_SCRIPTED_DAEMON_H

// An in-process stand-in for one daemon's tools service: each method answers
// what the test put in, an error, or never (its future stays pending, so the
// caller's 300 ms wait runs out). The answers are filtered by name as the
// daemon does: "ALL" gives every record.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tix/cm/type/com_error_domain.h"
#include "tix/testsupport/wait.h"
#include "tix/wardend/skeleton/tixwardend_tools_service_skeleton.h"

namespace tix {
namespace test {

namespace w = tix::wardend;
namespace sk = tix::wardend::skeleton;

// One process-wide runtime directory per test binary.
inline const bool& TestRuntimeDir() {
    static const bool done = [] {
        char tmpl[] = "/tmp/tix-inspect-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        setenv("TIX_RUNTIME_DIR", (std::string(dir != nullptr ? dir : "/tmp") + "/rt").c_str(), 1);
        return true;
    }();
    return done;
}

class ScriptedDaemon : public sk::TIXWardendToolsServiceSkeleton {
  public:
    enum class Mode { kValue, kError, kSilent };

    explicit ScriptedDaemon(const std::string& id)
        : sk::TIXWardendToolsServiceSkeleton(tix::cm::type::InstanceIdentifier(id),
                                             tix::cm::type::MethodCallProcessingMode::kEvent) {}
    ~ScriptedDaemon() override { StopOfferService(); }

    // Mode of every method, or of one method by name ("QueryFieldInfo").
    void SetMode(Mode mode, const std::string& method = "") {
        std::lock_guard<std::mutex> lock(mutex_);
        if (method.empty()) {
            modes_.clear();
            all_ = mode;
        } else {
            modes_[method] = mode;
        }
    }

    // What the daemon knows; set before or between queries.
    std::vector<w::EventInfoWithPubSub> events;
    std::vector<w::MethodInfoWithPubSub> methods;
    std::vector<w::FieldInfoWithPubSub> fields;
    std::vector<w::ServiceInfoWithPubSub> services;
    std::vector<w::NodeInfo> nodes;
    std::map<std::string, std::string> dataTypes;
    QueryEventShowOutput show;
    QueryMethodTypeOutput methodType;
    std::function<w::EventInfoWithPubSub(const w::QuerySubEventInfoIndex&)> subNode;
    std::map<std::string, w::LatencyResult> latency;
    w::LatencyStatus latencyStatus;
    w::ReturnCode switchAnswer{w::ReturnCode::SUCCESS};
    // Arguments received, in order.
    std::vector<std::string> asked;
    std::vector<w::LatencySwitch> switches;
    std::vector<w::LatencyQueryInfo> latencyQueries;
    std::vector<w::LatencyIndex> statusQueries;
    std::vector<w::QueryDataTypeIndex> showQueries;
    std::vector<w::QuerySubEventInfoIndex> subQueries;

    std::lock_guard<std::mutex> Lock() { return std::lock_guard<std::mutex>(mutex_); }

    ara::core::Future<QueryAllDataTypeOutput> QueryAllDataType() override {
        return Answer("QueryAllDataType", [&] {
            return QueryAllDataTypeOutput{{dataTypes.begin(), dataTypes.end()}};
        });
    }
    ara::core::Future<QueryDataTypeOutput> QueryDataType(const ara::core::String& name) override {
        return Answer("QueryDataType", [&] {
            auto it = dataTypes.find(name);
            return QueryDataTypeOutput{it == dataTypes.end() ? std::string() : it->second};
        });
    }
    ara::core::Future<QueryDataTypeRefListOutput> QueryDataTypeRefList() override {
        return Answer("QueryDataTypeRefList", [] { return QueryDataTypeRefListOutput{}; });
    }
    ara::core::Future<QueryEventInfoOutput> QueryEventInfo(const ara::core::String& name) override {
        return Answer("QueryEventInfo", [&] {
            asked.push_back(name);
            return QueryEventInfoOutput{Select(events, name, [](const w::EventInfoWithPubSub& r) {
                return r.eventRegisterInfo.eventType.empty() ? r.eventRegisterInfo.shortName
                                                             : r.eventRegisterInfo.eventType;
            })};
        });
    }
    ara::core::Future<QueryEventShowOutput> QueryEventShow(const w::QueryDataTypeIndex& index) override {
        return Answer("QueryEventShow", [&] {
            showQueries.push_back(index);
            return show;
        });
    }
    ara::core::Future<QueryLatencyResultOutput> QueryLatencyResult(const w::LatencyQueryInfo& info) override {
        return Answer("QueryLatencyResult", [&] {
            latencyQueries.push_back(info);
            return QueryLatencyResultOutput{{latency.begin(), latency.end()}};
        });
    }
    ara::core::Future<QueryLatencyStatusOutput> QueryLatencyStatus(const w::LatencyIndex& index) override {
        return Answer("QueryLatencyStatus", [&] {
            statusQueries.push_back(index);
            return QueryLatencyStatusOutput{latencyStatus};
        });
    }
    ara::core::Future<QueryMethodInfoOutput> QueryMethodInfo(const ara::core::String& name) override {
        return Answer("QueryMethodInfo", [&] {
            asked.push_back(name);
            return QueryMethodInfoOutput{Select(methods, name, [](const w::MethodInfoWithPubSub& r) {
                return r.methodRegisterInfo.methodName;
            })};
        });
    }
    ara::core::Future<QueryMethodTypeOutput> QueryMethodType(const w::QueryDataTypeIndex& index) override {
        return Answer("QueryMethodType", [&] {
            showQueries.push_back(index);
            return methodType;
        });
    }
    ara::core::Future<QueryNodeInfoOutput> QueryNodeInfo(const ara::core::String& name) override {
        return Answer("QueryNodeInfo", [&] {
            asked.push_back(name);
            return QueryNodeInfoOutput{Select(nodes, name, [](const w::NodeInfo& r) { return r.nodeName; })};
        });
    }
    ara::core::Future<QuerySubNodeEventInfoOutput> QuerySubNodeEventInfo(
        const w::QuerySubEventInfoIndex& index) override {
        return Answer("QuerySubNodeEventInfo", [&] {
            subQueries.push_back(index);
            return QuerySubNodeEventInfoOutput{subNode ? subNode(index) : w::EventInfoWithPubSub{}};
        });
    }
    ara::core::Future<SwitchLatencyModeOutput> SwitchLatencyMode(const w::LatencySwitch& sw) override {
        return Answer("SwitchLatencyMode", [&] {
            switches.push_back(sw);
            return SwitchLatencyModeOutput{switchAnswer};
        });
    }
    ara::core::Future<QueryServiceInfoOutput> QueryServiceInfo(const ara::core::String& name) override {
        return Answer("QueryServiceInfo", [&] {
            asked.push_back(name);
            return QueryServiceInfoOutput{Select(services, name, [](const w::ServiceInfoWithPubSub& r) {
                return r.serviceRegisterInfo.serviceName;
            })};
        });
    }
    ara::core::Future<QueryFieldInfoOutput> QueryFieldInfo(const ara::core::String& name) override {
        return Answer("QueryFieldInfo", [&] {
            asked.push_back(name);
            return QueryFieldInfoOutput{Select(
                fields, name, [](const w::FieldInfoWithPubSub& r) { return r.fieldRegisterInfo.fieldName; })};
        });
    }

  private:
    template <typename T, typename Key>
    static std::vector<T> Select(const std::vector<T>& all, const std::string& name, Key key) {
        if (name == "ALL") {
            return all;
        }
        std::vector<T> out;
        for (const auto& r : all) {
            if (key(r) == name) {
                out.push_back(r);
            }
        }
        return out;
    }

    template <typename Make>
    auto Answer(const std::string& method, Make make) -> ara::core::Future<decltype(make())> {
        using T = decltype(make());
        ara::core::Promise<T> promise;
        auto future = promise.get_future();
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = modes_.find(method);
        const Mode mode = it == modes_.end() ? all_ : it->second;
        if (mode == Mode::kValue) {
            promise.set_value(make());
        } else if (mode == Mode::kError) {
            promise.SetError(ara::core::ErrorCode(tix::cm::type::ComErrc::kCommunicationLinkError));
        } else {
            // Kept unset until the daemon ends: the caller's wait runs out.
            pending_.push_back(std::make_shared<ara::core::Promise<T>>(std::move(promise)));
        }
        return future;
    }

    std::mutex mutex_;
    Mode all_{Mode::kValue};
    std::map<std::string, Mode> modes_;
    std::vector<std::shared_ptr<void>> pending_;
};

template <typename Pred>
bool Eventually(Pred pred, int timeoutMs = 5000) {
    return tix::testsupport::WaitUntil(pred, std::chrono::milliseconds(timeoutMs));
}

}  // namespace test
}  // namespace tix

#endif
