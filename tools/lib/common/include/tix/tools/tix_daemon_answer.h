#ifndef TIX_TOOLS_TIX_DAEMON_ANSWER_H
#define TIX_TOOLS_TIX_DAEMON_ANSWER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include "ara/core/future.h"
#include "tix/cm/type/com_error_domain.h"
#include "tix/tools/datatype/tix_datatype_manager.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixtools {
namespace common {

// How long one daemon instance may take to answer a query.
constexpr std::chrono::milliseconds kDaemonTimeout{300};

enum class Answer { kValue, kTimeout, kError };

// Waits for one daemon's reply: not ready in time, ready with an error, or
// ready with a value (moved into `value`). refused (when given) tells whether
// the error is the daemon's refusal of a call over the method's traffic limit:
// no answer, to be asked again later.
template <typename Output>
Answer Await(ara::core::Future<Output>& future, Output& value,
             std::chrono::milliseconds timeout = kDaemonTimeout, bool* refused = nullptr) {
    if (future.wait_for(timeout) != ara::core::future_status::kReady) {
        return Answer::kTimeout;
    }
    auto result = future.GetResult();
    if (!result.HasValue()) {
        if (refused != nullptr) {
            *refused = result.Error() == ara::core::ErrorCode(tix::cm::type::ComErrc::kTrafficLimitExceeded);
        }
        return Answer::kError;
    }
    value = std::move(result).Value();
    return Answer::kValue;
}

// Looks for the daemon instances; false (failText logged) when none answers.
// `who` heads the debug line, e.g. "[TixNode]".
template <typename Manager>
bool FindDaemons(Manager& manager, const char* who, const char* failText) {
    manager.FindWardendService();
    TixLog::Debug() << who << " Find wardend service over";
    if (manager.GetProxyListSize() == 0U) {
        TixLog::Warn() << failText;
        return false;
    }
    return true;
}

// Init of a back-end that is set up once: -1 when called again (againLine
// logged, unless null) or when no daemon is found, 0 otherwise.
template <typename Manager>
std::int32_t InitOnce(bool& initialized, Manager& manager, const char* who, const char* againLine) {
    if (initialized) {
        if (againLine != nullptr) {
            TixLog::Info() << againLine;
        }
        return -1;
    }
    if (!FindDaemons(manager, who, "Find service fail.")) {
        return -1;
    }
    initialized = true;
    return 0;
}

// What became of one question put to every daemon in turn.
struct Asked {
    std::size_t answered{0};  // ready with a value
    std::size_t timedOut{0};
    std::size_t failed{0};  // ready with an error
    bool stopped{false};    // the daemons after a time-out were not asked

    bool AnyTimedOut() const { return timedOut != 0U; }
    // No daemon gave a value: what the caller holds is no answer, not an
    // empty one. So too when none was left to ask: the daemon that a tool
    // found went away before the question.
    bool NoneAnswered() const { return answered == 0U; }
    // A list gathered from the daemons is not whole: one of them was silent,
    // or none answered.
    bool Incomplete() const { return AnyTimedOut() || NoneAnswered(); }
};

// After a daemon's time-out: ask the next one, or stop asking.
enum class OnTimeout { kGoOn, kStop };
// What an answer's handler may return instead of nothing.
enum class Next { kAskNext, kStop };

using LogLine = TixLog::Stream (*)();

// The two lines a question logs about one daemon: not in time, or an error.
struct DaemonLines {
    std::string timeout;
    std::string error;
    LogLine timeoutLog = &TixLog::Warn;
    LogLine errorLog = &TixLog::Warn;
    bool tagInstance = false;  // both followed by "[instanceId=<id>]"
};

// "Disconnect to Wardend in <where><timeoutEnd>" and
// "Get result from Wardend failed in <where>.".
inline DaemonLines LinesIn(const std::string& where, const char* timeoutEnd = ".") {
    return {"Disconnect to Wardend in " + where + timeoutEnd,
            "Get result from Wardend failed in " + where + "."};
}

template <typename F>
struct FutureValue;
template <typename T, typename E>
struct FutureValue<ara::core::Future<T, E>> {
    using Type = T;
};

// Asks every proxy in order: call(proxy) gives the future, each answer is
// awaited and logged by `lines`; a value goes to onValue(value) or
// onValue(value, proxy), which may return Next::kStop to end the question.
template <typename Proxies, typename Call, typename OnValue>
Asked AskEveryDaemon(const Proxies& proxies, Call&& call, const DaemonLines& lines, OnValue&& onValue,
                     OnTimeout onTimeout = OnTimeout::kGoOn,
                     std::chrono::milliseconds timeout = kDaemonTimeout) {
    Asked asked;
    for (const auto& proxy : proxies) {
        auto future = call(proxy);
        using Output = typename FutureValue<decltype(future)>::Type;
        const std::string tag =
            lines.tagInstance ? "[instanceId=" + std::string(proxy->GetHandle().GetInstanceId()) + "]" : "";
        Output value{};
        switch (Await(future, value, timeout)) {
            case Answer::kTimeout:
                ++asked.timedOut;
                lines.timeoutLog() << lines.timeout + tag;
                if (onTimeout == OnTimeout::kStop) {
                    asked.stopped = true;
                    return asked;
                }
                continue;
            case Answer::kError:
                ++asked.failed;
                lines.errorLog() << lines.error + tag;
                continue;
            case Answer::kValue:
                ++asked.answered;
                break;
        }
        Next next = Next::kAskNext;
        if constexpr (std::is_invocable_v<OnValue&, Output&, decltype(proxy)>) {
            using R = std::invoke_result_t<OnValue&, Output&, decltype(proxy)>;
            if constexpr (std::is_void_v<R>) {
                onValue(value, proxy);
            } else {
                next = onValue(value, proxy);
            }
        } else {
            using R = std::invoke_result_t<OnValue&, Output&>;
            if constexpr (std::is_void_v<R>) {
                onValue(value);
            } else {
                next = onValue(value);
            }
        }
        if (next == Next::kStop) {
            break;
        }
    }
    return asked;
}

// Every daemon's QueryAllDataType: each map of type name to definition goes
// to into(map&&); an answer without any type logs `empty` (Verbose).
template <typename Proxies, typename Into>
Asked AskAllDataTypes(const Proxies& proxies, const DaemonLines& lines, const std::string& empty, Into&& into,
                      OnTimeout onTimeout = OnTimeout::kGoOn,
                      std::chrono::milliseconds timeout = kDaemonTimeout) {
    return AskEveryDaemon(
        proxies, [](const auto& proxy) { return proxy->QueryAllDataType(); }, lines,
        [&](auto& answer) {
            if (answer.dataTypeMap.empty()) {
                TixLog::Verbose() << empty;
            } else {
                into(std::move(answer.dataTypeMap));
            }
        },
        onTimeout, timeout);
}

// The same into the process's type catalogue.
template <typename Proxies>
Asked LoadAllDataTypes(const Proxies& proxies, const DaemonLines& lines, const std::string& empty,
                       OnTimeout onTimeout = OnTimeout::kGoOn,
                       std::chrono::milliseconds timeout = kDaemonTimeout) {
    return AskAllDataTypes(
        proxies, lines, empty,
        [](auto&& types) {
            (void)::tix::TixDatatypeManager::TixDatatypeManager::GetInstance().SetDataTypeInfo(
                std::move(types));
        },
        onTimeout, timeout);
}

// Every daemon's type definitions, by type name, added to `definitions`;
// false when there is no daemon to ask. `who` names the asking class in the
// log lines, e.g. "TixMethodCall". unanswered (when given) tells whether a
// daemon gave no answer, or none was there: a type still missing may then
// be registered after all.
template <typename Manager, typename Definitions>
bool QueryTypeDefinitions(Manager& manager, const std::string& who, Definitions& definitions,
                          bool* unanswered = nullptr) {
    const auto proxies = manager.GetCurrentProxyList();
    if (proxies.empty()) {
        TixLog::Warn() << "No Wardend proxy created.";
        if (unanswered != nullptr) {
            *unanswered = true;
        }
        return false;
    }
    const Asked asked =
        AskAllDataTypes(proxies, LinesIn(who + "::QueryAllTypeFromWardend()", ""),
                        "Data type list is empty in " + who + "::QueryAllTypeFromWardend().",
                        [&](auto&& types) { definitions.insert(types.begin(), types.end()); });
    if (unanswered != nullptr) {
        *unanswered = asked.Incomplete();
    }
    return true;
}

}  // namespace common
}  // namespace tixtools
}  // namespace tix

#endif
