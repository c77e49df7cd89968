/*
 * Answers the daemon's two services from values a test has set, and turns text descriptions into
 * such values. A tools request builds its value first, then Reply passes through Take, which
 * counts it, calls the hook and picks value, error or never. An application request is recorded,
 * then answered by the code and answer set for its kind. In each service one mutex guards the
 * settings and the counts or records, because tests change them while requests are served. It is
 * not recursive, so hooks and replies run after it is released.
 */
#include "tix/testsupport/fake_daemon.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "tix/cm/type/com_error_domain.h"

namespace tix {
namespace testsupport {

namespace w = tix::wardend;

namespace {

// A future that is ready at once; the shared state outlives the local promise.
template <typename T>
ara::core::Future<T> Now(T value) {
    ara::core::Promise<T> p;
    p.set_value(std::move(value));
    return p.get_future();
}

// The application service's error reply, with the same error code that ReplyWith gives for the
// tools service.
template <typename T>
ara::core::Future<T> Failed() {
    ara::core::Promise<T> p;
    p.SetError(ara::core::ErrorCode(tix::cm::type::ComErrc::kServiceNotAvailable));
    return p.get_future();
}

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, sep)) {
        // Empty items are dropped, so "a,,b" gives a and b, and an empty text gives an empty list.
        if (!item.empty()) {
            out.push_back(item);
        }
    }
    return out;
}

bool ParseNumber(const std::string& text, unsigned long max, unsigned long* out) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure here.
    errno = 0;
    // Base 0 takes the prefix into account: "16", "0x10" and "020" all give 16.
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    // The end test refuses trailing text such as "12x" and text with no digits at all. A "-1"
    // wraps to the largest unsigned long and then fails the range test. *out is written only on
    // success.
    if (errno != 0 || *end != '\0' || v > max) {
        return false;
    }
    *out = v;
    return true;
}

bool ParseTransport(const std::string& name, w::TransportQos* qos) {
    static const std::map<std::string, w::TransportQos> kNames = {
        {"UDP", w::TransportQos::UDP},
        {"ICC", w::TransportQos::ICC},
        {"DSHM", w::TransportQos::DSHM},
        {"SHM", w::TransportQos::SHM},
        {"DSHM_MBUF", w::TransportQos::DSHM_MBUF},
        {"FSHM", w::TransportQos::FSHM},
        {"PCIE", w::TransportQos::PCIE},
    };
    // The match is exact and case-sensitive: "udp" is refused, and *qos then keeps its value.
    const auto it = kNames.find(name);
    if (it == kNames.end()) {
        return false;
    }
    *qos = it->second;
    return true;
}

}  // namespace

bool ParseAnswer(const std::string& text, Answer* answer) {
    if (text == "value") {
        *answer = Answer::kValue;
    } else if (text == "error") {
        *answer = Answer::kError;
    } else if (text == "never") {
        *answer = Answer::kNever;
    } else {
        // *answer is left as it was.
        return false;
    }
    return true;
}

// ---- tools service ----

FakeToolsService::FakeToolsService(const std::string& instance)
    : Base(tix::cm::type::InstanceIdentifier(instance), tix::cm::type::MethodCallProcessingMode::kEvent) {}

FakeToolsService::~FakeToolsService() = default;

void FakeToolsService::SetAnswer(const std::string& method, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An answer set by name wins over the general one in all_, until the other overload clears it.
    answers_[method] = answer;
}

void FakeToolsService::SetAnswer(Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without this, methods set by name earlier would keep their old answer, since Take looks
    // there first.
    answers_.clear();
    all_ = answer;
}

void FakeToolsService::SetDataTypes(std::map<std::string, std::string> dataTypes) {
    std::lock_guard<std::mutex> lock(mutex_);
    dataTypes_ = std::move(dataTypes);
}

void FakeToolsService::SetEventInfos(std::vector<w::EventInfoWithPubSub> infos) {
    std::lock_guard<std::mutex> lock(mutex_);
    eventInfos_ = std::move(infos);
}

void FakeToolsService::SetSubNodeEventInfo(w::EventInfoWithPubSub info) {
    QuerySubNodeEventInfoOutput out;
    out.eventInfo = std::move(info);
    // SetOutput takes mutex_ itself, so it must not be held here. The value is filed under its
    // output type, where QuerySubNodeEventInfo finds it through OutputOf.
    SetOutput(std::move(out));
}

std::size_t FakeToolsService::Asked(const std::string& method) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = asked_.find(method);
    return it == asked_.end() ? 0U : it->second;
}

void FakeToolsService::SetOnRequest(std::function<void(const std::string&)> onRequest) {
    std::lock_guard<std::mutex> lock(mutex_);
    onRequest_ = std::move(onRequest);
}

// Every tools request passes through here once, by way of Reply. The count goes up before the hook
// runs and whatever the answer is, so failed and pending requests are counted too.
Answer FakeToolsService::Take(const std::string& method) {
    Answer answer = Answer::kValue;
    std::function<void(const std::string&)> onRequest;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++asked_[method];
        const auto it = answers_.find(method);
        answer = it != answers_.end() ? it->second : all_;
        // The hook is copied under the lock and called without it, so it may call Asked or the
        // setters without a deadlock. The answer is already chosen by then: a SetAnswer made in
        // the hook takes effect from the next request.
        onRequest = onRequest_;
    }
    if (onRequest) {
        onRequest(method);
    }
    return answer;
}

ara::core::Future<FakeToolsService::QueryAllDataTypeOutput> FakeToolsService::QueryAllDataType() {
    QueryAllDataTypeOutput out;
    {
        // The lock must end before Reply, because Take locks the same mutex. The value is complete
        // before the hook runs, so data types set in the hook show up in the next request only.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& kv : dataTypes_) {
            out.dataTypeMap[kv.first] = kv.second;
        }
    }
    return Reply("QueryAllDataType", std::move(out));
}

ara::core::Future<FakeToolsService::QueryEventInfoOutput> FakeToolsService::QueryEventInfo(
    const ara::core::String& name) {
    QueryEventInfoOutput out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& info : eventInfos_) {
            // Events sharing a short name are all returned, in the order set. A name that matches
            // none gives an empty list, not an error.
            if (name == "ALL" || info.eventRegisterInfo.shortName == name) {
                out.eventInfoList.push_back(info);
            }
        }
    }
    return Reply("QueryEventInfo", std::move(out));
}

ara::core::Future<FakeToolsService::QueryDataTypeOutput> FakeToolsService::QueryDataType(
    const ara::core::String&) {
    // The argument plays no part in the answer. OutputOf locks and unlocks before Reply starts, so
    // the two never hold the mutex together, and an output set by the hook is first seen by the
    // next request. The methods below work the same way.
    return Reply("QueryDataType", OutputOf<QueryDataTypeOutput>());
}
ara::core::Future<FakeToolsService::QueryDataTypeRefListOutput> FakeToolsService::QueryDataTypeRefList() {
    return Reply("QueryDataTypeRefList", OutputOf<QueryDataTypeRefListOutput>());
}
ara::core::Future<FakeToolsService::QueryEventShowOutput> FakeToolsService::QueryEventShow(
    const w::QueryDataTypeIndex&) {
    return Reply("QueryEventShow", OutputOf<QueryEventShowOutput>());
}
ara::core::Future<FakeToolsService::QueryLatencyResultOutput> FakeToolsService::QueryLatencyResult(
    const w::LatencyQueryInfo&) {
    return Reply("QueryLatencyResult", OutputOf<QueryLatencyResultOutput>());
}
ara::core::Future<FakeToolsService::QueryLatencyStatusOutput> FakeToolsService::QueryLatencyStatus(
    const w::LatencyIndex&) {
    return Reply("QueryLatencyStatus", OutputOf<QueryLatencyStatusOutput>());
}
ara::core::Future<FakeToolsService::QueryMethodInfoOutput> FakeToolsService::QueryMethodInfo(
    const ara::core::String&) {
    return Reply("QueryMethodInfo", OutputOf<QueryMethodInfoOutput>());
}
ara::core::Future<FakeToolsService::QueryMethodTypeOutput> FakeToolsService::QueryMethodType(
    const w::QueryDataTypeIndex&) {
    return Reply("QueryMethodType", OutputOf<QueryMethodTypeOutput>());
}
ara::core::Future<FakeToolsService::QueryNodeInfoOutput> FakeToolsService::QueryNodeInfo(
    const ara::core::String&) {
    return Reply("QueryNodeInfo", OutputOf<QueryNodeInfoOutput>());
}
ara::core::Future<FakeToolsService::QuerySubNodeEventInfoOutput> FakeToolsService::QuerySubNodeEventInfo(
    const w::QuerySubEventInfoIndex&) {
    return Reply("QuerySubNodeEventInfo", OutputOf<QuerySubNodeEventInfoOutput>());
}
ara::core::Future<FakeToolsService::SwitchLatencyModeOutput> FakeToolsService::SwitchLatencyMode(
    const w::LatencySwitch&) {
    return Reply("SwitchLatencyMode", OutputOf<SwitchLatencyModeOutput>());
}
ara::core::Future<FakeToolsService::QueryServiceInfoOutput> FakeToolsService::QueryServiceInfo(
    const ara::core::String&) {
    return Reply("QueryServiceInfo", OutputOf<QueryServiceInfoOutput>());
}
ara::core::Future<FakeToolsService::QueryFieldInfoOutput> FakeToolsService::QueryFieldInfo(
    const ara::core::String&) {
    return Reply("QueryFieldInfo", OutputOf<QueryFieldInfoOutput>());
}

// ---- application service ----

FakeAppService::FakeAppService(const std::string& instance, bool offer)
    : Base(tix::cm::type::InstanceIdentifier(instance), tix::cm::type::MethodCallProcessingMode::kEvent),
      offered_(offer) {
    // All members exist by now, so a request may come in at once. Codes, answers or a hook set
    // after construction can miss such early requests; a test that needs them from the first
    // request passes offer = false and offers later.
    if (offer) {
        OfferService();
    }
}

FakeAppService::~FakeAppService() {
    // Withdraws the service while the members that requests use are still alive. offered_ tells
    // only what the constructor did: a caller that offered the service itself is not covered here.
    if (offered_) {
        StopOfferService();
    }
}

ara::core::Future<FakeAppService::RegisterAppInfoOutput> FakeAppService::RegisterAppInfo(const Info& info) {
    RegisterAppInfoOutput out;
    Answer answer = Answer::kValue;
    std::function<void(const Info&)> onRecord;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the hook and the reply, so the hook already finds this request in
        // Records(), and requests that fail or stay pending are recorded as well.
        records_.push_back(info);
        const auto code = codes_.find(info.infoType);
        // The code travels inside a normal reply: a code other than SUCCESS is still a value to
        // the caller, unlike Answer::kError, which fails the future.
        out.result = code != codes_.end() ? code->second : w::ReturnCode::SUCCESS;
        const auto it = answers_.find(info.infoType);
        if (it != answers_.end()) {
            answer = it->second;
        }
        onRecord = onRecord_;
    }
    // Called without the lock, so the hook may use Records, Count or the setters. The reply is
    // settled already; changes made here apply to later requests.
    if (onRecord) {
        onRecord(info);
    }
    switch (answer) {
        case Answer::kError:
            return Failed<RegisterAppInfoOutput>();
        case Answer::kNever:
            // The promise is kept in pending_. If it were dropped, the caller's future would not
            // stay pending.
            return pending_.Hold<RegisterAppInfoOutput>();
        case Answer::kValue:
        default:
            return Now(out);
    }
}

void FakeAppService::SetCode(w::AppRegisterInfoType kind, w::ReturnCode code) {
    std::lock_guard<std::mutex> lock(mutex_);
    codes_[kind] = code;
}

void FakeAppService::SetAnswer(w::AppRegisterInfoType kind, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[kind] = answer;
}

void FakeAppService::SetOnRecord(std::function<void(const Info&)> onRecord) {
    std::lock_guard<std::mutex> lock(mutex_);
    onRecord_ = std::move(onRecord);
}

std::vector<FakeAppService::Info> FakeAppService::Records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::size_t FakeAppService::Count(const std::function<bool(const Info&)>& pred) const {
    // The predicate runs with the mutex held, so it must not call back into this object, for
    // example Records or Clear.
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : records_) {
        n += pred(r) ? 1U : 0U;
    }
    return n;
}

bool FakeAppService::WaitFor(const std::function<bool(const Info&)>& pred, std::size_t n,
                             int timeoutMs) const {
    // A steady clock keeps the time-out right when the wall clock is changed. The time is used as
    // given, without DeadlineScale.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The count comes before the deadline test, so n = 0 succeeds at once and a time-out of 0
    // still checks once. Clear during the wait lowers the count again.
    while (Count(pred) < n) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Sleeps without the lock so that requests can be recorded meanwhile. The deadline is seen
        // only between sleeps: a time-out of 25 ms ends after about 30.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void FakeAppService::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the records go; codes, answers, the hook and pending requests stay.
    records_.clear();
}

std::string RecordName(const w::AppRegisterInfo& info, bool* online) {
    bool on = false;
    std::string name;
    switch (info.infoType) {
        case w::AppRegisterInfoType::EVENT:
            name = info.eventRegisterInfo.shortName;
            on = info.eventRegisterInfo.isOnline;
            break;
        case w::AppRegisterInfoType::METHOD:
            name = info.methodRegisterInfo.methodName;
            on = info.methodRegisterInfo.isOnline;
            break;
        case w::AppRegisterInfoType::FIELD:
            name = info.fieldRegisterInfo.fieldName;
            on = info.fieldRegisterInfo.isOnline;
            break;
        case w::AppRegisterInfoType::NODE:
            name = info.nodeRegisterInfo.appName;
            on = info.nodeRegisterInfo.nodePidInfo.isOnline;
            break;
        // Any other kind gives an empty name and offline.
        default:
            break;
    }
    // A caller that needs only the name may pass null.
    if (online != nullptr) {
        *online = on;
    }
    return name;
}

bool ParseEventSpec(const std::string& spec, w::EventInfoWithPubSub* info, std::string* error) {
    auto& reg = info->eventRegisterInfo;
    // operator[] adds the binding on its first use, and later keys fill the same entry. Calling
    // dds() or someip() is therefore what gives the event that binding.
    auto dds = [&]() -> w::DDSEventInfo& { return reg.driverEventInfo[w::DriverType::DDS].ddsEventInfo; };
    auto someip = [&]() -> w::SomeipEventInfo& {
        return reg.driverEventInfo[w::DriverType::SOMEIP].someipEventInfo;
    };
    // Pairs are applied to *info as they are read, so after a failure the earlier ones remain in
    // it. A repeated key overwrites the earlier value.
    for (const std::string& pair : Split(spec, ',')) {
        // Splits at the first '=', so "name=a=b" gives the value "a=b". Without any '=' the whole
        // pair is the key and the value is empty, which text keys accept and number keys refuse.
        const auto eq = pair.find('=');
        const std::string key = pair.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        unsigned long n = 0;
        auto number = [&](unsigned long max) {
            if (!ParseNumber(value, max, &n)) {
                *error = "bad number in " + pair;
                return false;
            }
            return true;
        };
        if (key == "name") {
            reg.shortName = value;
        } else if (key == "app") {
            reg.appName = value;
        } else if (key == "pub") {
            info->pub = value;
        } else if (key == "pubOnline") {
            // Any other text means offline and is not an error.
            info->isPubOnline = value == "1" || value == "true";
        } else if (key == "subs") {
            info->subs = Split(value, '+');
        } else if (key == "uuid") {
            info->uuid = value;
        } else if (key == "dds.service" || key == "dds.instance" || key == "dds.domain") {
            // Checked before dds() is called, so a bad number does not add a binding. The limit is
            // the largest 16-bit value, so the cast below loses nothing: 65535 passes, 65536 is
            // refused.
            if (!number(0xFFFF)) {
                return false;
            }
            auto& d = dds();
            (key == "dds.service"    ? d.serviceId
             : key == "dds.instance" ? d.instanceId
                                     : d.domainId) = static_cast<std::uint16_t>(n);
        } else if (key == "dds.topic") {
            dds().topicName = value;
        } else if (key == "dds.ip") {
            dds().networkIP = value;
        } else if (key == "dds.mask") {
            dds().subnetMask = value;
        } else if (key == "dds.instanceName") {
            dds().instanceShortName = value;
        } else if (key == "dds.qos") {
            auto& d = dds();
            // The list replaces an earlier one: "UDP+SHM" leaves exactly these two, in that order,
            // and an empty value leaves none.
            d.transportQos.clear();
            for (const std::string& q : Split(value, '+')) {
                w::TransportQos qos{};
                if (!ParseTransport(q, &qos)) {
                    *error = "unknown transport " + q;
                    return false;
                }
                d.transportQos.push_back(qos);
            }
        } else if (key == "someip.service" || key == "someip.event") {
            if (!number(0xFFFF)) {
                return false;
            }
            auto& s = someip();
            (key == "someip.service" ? s.serviceId : s.eventId) = static_cast<std::uint16_t>(n);
        } else if (key == "someip.ip") {
            someip().networkIP = value;
        } else if (key == "someip.mask") {
            someip().subnetMask = value;
        } else {
            *error = "unknown key " + key;
            return false;
        }
    }
    // An empty spec also ends here, with *info unchanged. *error is written only on failure.
    return true;
}

}  // namespace testsupport
}  // namespace tix
