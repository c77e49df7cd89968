/*
 * Lets a test fill in records, choose how the service replies, and read back the arguments it was
 * called with. The query overrides pass their method name and a lambda to Serve, which asks the
 * base class for the mode and runs the lambda under the mutex. That lambda notes the argument
 * where a list for it exists and copies the data into the output. An argument is therefore
 * recorded only if the lambda runs. The data members are public and not locked by themselves, so a
 * test changes them between queries or while holding Lock().
 */
#ifndef TIX_TOOLS_INSPECT_TEST_SCRIPTED_DAEMON_H
#define TIX_TOOLS_INSPECT_TEST_SCRIPTED_DAEMON_H

// An in-process stand-in for one daemon's tools service, on the support's
// FakeToolsService: each method answers what the test put in, an error, or
// never (its future stays pending, so the caller's 300 ms wait runs out). The
// answers are filtered by name as the daemon does: "ALL" gives every record.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tix/testsupport/env_scope.h"
#include "tix/testsupport/fake_daemon.h"
#include "tix/testsupport/wait.h"

namespace tix {
namespace test {

namespace w = tix::wardend;

// One process-wide runtime directory per test binary.
inline const tix::testsupport::RuntimeDirScope& TestRuntimeDir() {
    // A static local is created on the first call and lives until the program ends. Because the
    // function is inline, all sources of a test binary share this one object.
    static const tix::testsupport::RuntimeDirScope dir("tix-inspect");
    return dir;
}

// Replaces the service methods of the base class with answers from the members below. The index or
// query structures are recorded but don't select anything by themselves; selection by name applies
// to the five info queries and QueryDataType.
class ScriptedDaemon : public tix::testsupport::FakeToolsService {
  public:
    using Mode = tix::testsupport::Answer;

    explicit ScriptedDaemon(const std::string& id) : FakeToolsService(id) {}
    // The service is withdrawn here and not left to the base destructor: by then the mutex and the
    // records of this class are already destroyed, and a late call would still use them.
    ~ScriptedDaemon() override { StopOfferService(); }

    // Mode of every method, or of one method by name ("QueryFieldInfo").
    void SetMode(Mode mode, const std::string& method = "") {
        // An empty name addresses the whole service. The tests also use this form with kValue to
        // make a method answer again that they had silenced by name.
        if (method.empty()) {
            SetAnswer(mode);
        } else {
            SetAnswer(method, mode);
        }
    }

    // What the daemon knows; set before or between queries.
    std::vector<w::EventInfoWithPubSub> events;
    std::vector<w::MethodInfoWithPubSub> methods;
    std::vector<w::FieldInfoWithPubSub> fields;
    std::vector<w::ServiceInfoWithPubSub> services;
    std::vector<w::NodeInfo> nodes;
    // Type name to its JSON text.
    std::map<std::string, std::string> dataTypes;
    QueryEventShowOutput show;
    QueryMethodTypeOutput methodType;
    // Optional callback for QuerySubNodeEventInfo; if unset, a default record is returned. It runs
    // with the mutex held, so it must not call Lock(), which would deadlock.
    std::function<w::EventInfoWithPubSub(const w::QuerySubEventInfoIndex&)> subNode;
    std::map<std::string, w::LatencyResult> latency;
    w::LatencyStatus latencyStatus;
    // The reply to any latency switch, success unless a test changes it.
    w::ReturnCode switchAnswer{w::ReturnCode::SUCCESS};
    // Arguments received, in order.
    std::vector<std::string> asked;
    // The switch requests in order of arrival.
    std::vector<w::LatencySwitch> switches;
    std::vector<w::LatencyQueryInfo> latencyQueries;
    std::vector<w::LatencyIndex> statusQueries;
    // Shared by the event and method type queries, so a test that uses both finds them mixed in
    // call order.
    std::vector<w::QueryDataTypeIndex> showQueries;
    std::vector<w::QuerySubEventInfoIndex> subQueries;

    // Keep the result in a named variable: a discarded guard unlocks at once. Don't wait for a
    // query while holding it, since Serve needs the same mutex to build the answer. Returning the
    // guard by value relies on C++17 copy elision, as it can't be moved.
    std::lock_guard<std::mutex> Lock() { return std::lock_guard<std::mutex>(mutex_); }

    ara::core::Future<QueryAllDataTypeOutput> QueryAllDataType() override {
        return Serve("QueryAllDataType", [&] {
            return QueryAllDataTypeOutput{{dataTypes.begin(), dataTypes.end()}};
        });
    }
    ara::core::Future<QueryDataTypeOutput> QueryDataType(const ara::core::String& name) override {
        return Serve("QueryDataType", [&] {
            // find is used rather than the index operator, which would add the unknown name to the
            // catalogue. An unknown type gives an empty text in a regular answer, not an error.
            auto it = dataTypes.find(name);
            return QueryDataTypeOutput{it == dataTypes.end() ? std::string() : it->second};
        });
    }
    ara::core::Future<QueryDataTypeRefListOutput> QueryDataTypeRefList() override {
        return Serve("QueryDataTypeRefList", [] { return QueryDataTypeRefListOutput{}; });
    }
    ara::core::Future<QueryEventInfoOutput> QueryEventInfo(const ara::core::String& name) override {
        return Serve("QueryEventInfo", [&] {
            asked.push_back(name);
            // The name is noted before the selection, so names without a match show up in asked
            // too. An event is found under its type, or under its short name if the type is empty:
            // a record with type "/e" and short name "s" answers to "/e" but not to "s".
            return QueryEventInfoOutput{Select(events, name, [](const w::EventInfoWithPubSub& r) {
                return r.eventRegisterInfo.eventType.empty() ? r.eventRegisterInfo.shortName
                                                             : r.eventRegisterInfo.eventType;
            })};
        });
    }
    ara::core::Future<QueryEventShowOutput> QueryEventShow(const w::QueryDataTypeIndex& index) override {
        return Serve("QueryEventShow", [&] {
            showQueries.push_back(index);
            return show;
        });
    }
    ara::core::Future<QueryLatencyResultOutput> QueryLatencyResult(const w::LatencyQueryInfo& info) override {
        return Serve("QueryLatencyResult", [&] {
            latencyQueries.push_back(info);
            // The whole latency map is returned, whatever the query asked for.
            return QueryLatencyResultOutput{{latency.begin(), latency.end()}};
        });
    }
    ara::core::Future<QueryLatencyStatusOutput> QueryLatencyStatus(const w::LatencyIndex& index) override {
        return Serve("QueryLatencyStatus", [&] {
            statusQueries.push_back(index);
            return QueryLatencyStatusOutput{latencyStatus};
        });
    }
    ara::core::Future<QueryMethodInfoOutput> QueryMethodInfo(const ara::core::String& name) override {
        return Serve("QueryMethodInfo", [&] {
            asked.push_back(name);
            return QueryMethodInfoOutput{Select(methods, name, [](const w::MethodInfoWithPubSub& r) {
                return r.methodRegisterInfo.methodName;
            })};
        });
    }
    ara::core::Future<QueryMethodTypeOutput> QueryMethodType(const w::QueryDataTypeIndex& index) override {
        return Serve("QueryMethodType", [&] {
            // The prepared answer goes out for any index; a test marks an unknown method through
            // isFound in methodType.
            showQueries.push_back(index);
            return methodType;
        });
    }
    ara::core::Future<QueryNodeInfoOutput> QueryNodeInfo(const ara::core::String& name) override {
        return Serve("QueryNodeInfo", [&] {
            asked.push_back(name);
            return QueryNodeInfoOutput{Select(nodes, name, [](const w::NodeInfo& r) { return r.nodeName; })};
        });
    }
    ara::core::Future<QuerySubNodeEventInfoOutput> QuerySubNodeEventInfo(
        const w::QuerySubEventInfoIndex& index) override {
        return Serve("QuerySubNodeEventInfo", [&] {
            subQueries.push_back(index);
            return QuerySubNodeEventInfoOutput{subNode ? subNode(index) : w::EventInfoWithPubSub{}};
        });
    }
    ara::core::Future<SwitchLatencyModeOutput> SwitchLatencyMode(const w::LatencySwitch& sw) override {
        return Serve("SwitchLatencyMode", [&] {
            switches.push_back(sw);
            return SwitchLatencyModeOutput{switchAnswer};
        });
    }
    ara::core::Future<QueryServiceInfoOutput> QueryServiceInfo(const ara::core::String& name) override {
        return Serve("QueryServiceInfo", [&] {
            asked.push_back(name);
            return QueryServiceInfoOutput{Select(services, name, [](const w::ServiceInfoWithPubSub& r) {
                return r.serviceRegisterInfo.serviceName;
            })};
        });
    }
    ara::core::Future<QueryFieldInfoOutput> QueryFieldInfo(const ara::core::String& name) override {
        return Serve("QueryFieldInfo", [&] {
            asked.push_back(name);
            return QueryFieldInfoOutput{Select(
                fields, name, [](const w::FieldInfoWithPubSub& r) { return r.fieldRegisterInfo.fieldName; })};
        });
    }

  private:
    // The comparison is exact and case-sensitive. "/m" returns the records called "/m" with and
    // without an instance short name, and sorting those out is left to the caller. Without a match
    // the result is an empty vector, which is still a regular answer. The records are copied, so
    // later changes by the test don't reach a reply already given.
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

    // The reply the mode of the method gives; make() runs under the lock, for a value only.
    template <typename Make>
    auto Serve(const std::string& method, Make make) -> ara::core::Future<decltype(make())> {
        // Take runs before the mutex is locked; the lock covers just the building of the answer.
        // The lambda refers to make and the caller's locals by reference, so it has to run before
        // this call returns. The output type of the future follows from what make returns.
        return ReplyWith(Take(method), [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return make();
        });
    }

    // Protects the records and the received arguments against a query served on another thread. It
    // is not recursive.
    std::mutex mutex_;
};

// For effects that show up on another thread: checks the condition until it holds or the time is
// up, and returns the outcome of the wait. A condition that reads the lists of a daemon should
// take its Lock() for the read.
template <typename Pred>
bool Eventually(Pred pred, int timeoutMs = 5000) {
    return tix::testsupport::WaitUntil(pred, std::chrono::milliseconds(timeoutMs));
}

}  // namespace test
}  // namespace tix

#endif
