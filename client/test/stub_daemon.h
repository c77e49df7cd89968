/*
 * Declares an in-process service that tests use to script and observe registration. A test sets
 * the answers with SetCode, lets the client register, then waits with WaitFor and inspects what
 * arrived. Requests accumulate in arrival order until Clear, so counts include those from earlier
 * steps.
 */
#ifndef TIX_CM_TEST_STUB_DAEMON_H
#define TIX_CM_TEST_STUB_DAEMON_H

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tix/wardend/skeleton/tixwardend_app_service_skeleton.h"

namespace tix {
namespace cmtest {

// The daemon's application service in this process: records every request
// and answers with the code set for its kind (0 by default).
class StubDaemon : public tix::wardend::skeleton::TIXWardendAppServiceSkeleton {
  public:
    explicit StubDaemon(const std::string& instance);
    ~StubDaemon() override;

    ara::core::Future<RegisterAppInfoOutput> RegisterAppInfo(
        const tix::wardend::AppRegisterInfo& info) override;
    void CleanInvalidClientHandle(const std::vector<std::string>& clientNames) override { (void)clientNames; }

    void SetCode(tix::wardend::AppRegisterInfoType kind, tix::wardend::ReturnCode code);
    // Returns a copy, so the caller can walk it without the lock while new requests arrive.
    std::vector<tix::wardend::AppRegisterInfo> Records() const;
    std::size_t Count(const std::function<bool(const tix::wardend::AppRegisterInfo&)>& pred) const;
    bool WaitFor(const std::function<bool(const tix::wardend::AppRegisterInfo&)>& pred, std::size_t n,
                 int timeoutMs) const;
    void Clear();

  private:
    mutable std::mutex mutex_;
    std::vector<tix::wardend::AppRegisterInfo> records_;
    // Holds only kinds given a code; a kind with no entry is answered with SUCCESS.
    std::map<tix::wardend::AppRegisterInfoType, tix::wardend::ReturnCode> codes_;
};

}  // namespace cmtest
}  // namespace tix

#endif
