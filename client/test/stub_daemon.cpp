/*
 * Plays the daemon's side of registration for tests. Incoming requests pass through
 * RegisterAppInfo, which stores them and picks the answer, while the test thread sets answers and
 * reads the stored requests. One mutex guards both the records and the codes, since the two sides
 * may run on different threads.
 */
#include "stub_daemon.h"

#include <chrono>
#include <thread>

namespace tix {
namespace cmtest {

namespace w = tix::wardend;

// The members are constructed before this body runs, so a request arriving right after the offer
// finds them ready.
StubDaemon::StubDaemon(const std::string& instance)
    : TIXWardendAppServiceSkeleton(tix::cm::type::InstanceIdentifier(instance),
                                   tix::cm::type::MethodCallProcessingMode::kEvent) {
    OfferService();
}

StubDaemon::~StubDaemon() {
    StopOfferService();
}

ara::core::Future<StubDaemon::RegisterAppInfoOutput> StubDaemon::RegisterAppInfo(
    const w::AppRegisterInfo& info) {
    RegisterAppInfoOutput out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(info);
        auto it = codes_.find(info.infoType);
        out.result = it != codes_.end() ? it->second : w::ReturnCode::SUCCESS;
    }
    // The promise is fulfilled before its future is returned, so the caller gets a ready result.
    ara::core::Promise<RegisterAppInfoOutput> p;
    p.set_value(out);
    return p.get_future();
}

void StubDaemon::SetCode(w::AppRegisterInfoType kind, w::ReturnCode code) {
    std::lock_guard<std::mutex> lock(mutex_);
    codes_[kind] = code;
}

std::vector<w::AppRegisterInfo> StubDaemon::Records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

// pred runs with mutex_ held, so it must not call back into this object: the mutex is not
// recursive.
std::size_t StubDaemon::Count(const std::function<bool(const w::AppRegisterInfo&)>& pred) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : records_) {
        n += pred(r) ? 1U : 0U;
    }
    return n;
}

// Polls Count about every 10 ms. The count is checked before the deadline, so n = 0 succeeds at
// once and a zero timeout still gets one check.
bool StubDaemon::WaitFor(const std::function<bool(const w::AppRegisterInfo&)>& pred, std::size_t n,
                         int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Count(pred) < n) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Codes set earlier stay in force.
void StubDaemon::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}

}  // namespace cmtest
}  // namespace tix
