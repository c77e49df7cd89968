#ifndef TIX_COM_TESTING_TESTING_H
#define TIX_COM_TESTING_TESTING_H

// Test support for code that uses tix::com: publishers that inject E2E
// states and data-plane chains, fake method and field servers whose answers
// a test chooses, and the runtime's failure switches. Every class looks its
// entity up in the configuration store like the runtime's own entities, so a
// test registers the same configuration the code under test registers.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tix/com/mbuf.h"
#include "tix/com/node_handle.h"

namespace tix {
namespace com {
namespace testing {

// ---- failure switches (process-wide) ----
void SetInitFails(bool fail);
void SetInvalidSubscriber(bool invalid);
void SetInvalidPublisher(bool invalid);
void SetPublisherAdapterUninitialised(bool uninitialised);
void SetInvalidMethodClient(bool invalid);
void SetInvalidFieldClient(bool invalid);
// State reported by SOME/IP subscribers, publishers and clients made afterwards.
void SetSomeipAppInitState(std::int32_t state);
void SetConfigAddFails(bool fail);
void SetConfigDeleteFails(bool fail);
// Every switch off.
void ResetSwitches();

// One data-plane buffer of a chain to publish.
struct MbufSpec {
    std::vector<std::uint8_t> priv;
    std::vector<std::uint8_t> data;
};

// A serialized value that carries a data-plane chain.
class ChainMessage : public tix::common::serialize::ShapeShifter {
  public:
    void* GetMbufChain() const { return head_; }
    void SetMbufChain(dp::Mbuf* head) { head_ = head; }

  private:
    dp::Mbuf* head_{nullptr};
};

// Publisher of the event registered under an instance name.
class TestPublisher {
  public:
    explicit TestPublisher(const std::string& instanceName);
    bool Valid() const;
    bool Publish(const std::vector<std::uint8_t>& bytes,
                 pelm::com::e2exf::ProfileCheckStatus e2e = pelm::com::e2exf::ProfileCheckStatus::kOk);
    // Private bytes plus a chain; the event must be configured for raw data
    // (DDSEventConfig::SetDPRawDataFlag).
    bool PublishChain(const std::vector<std::uint8_t>& priv, const std::vector<MbufSpec>& chain,
                      pelm::com::e2exf::ProfileCheckStatus e2e = pelm::com::e2exf::ProfileCheckStatus::kOk);
    bool WaitForSubscribers(std::size_t count, int timeoutMs) const;
    bool WaitForFlush(std::uint32_t timeoutMs) const;
    void Shutdown();

  private:
    NodeHandle node_;
    Publisher<ChainMessage> publisher_;
};

enum class ReplyKind : std::uint8_t {
    kValue,             // the payload (or the request when echo is set)
    kApplicationError,  // error code 4 with domain id and code
    kFailure,           // the call fails
    kNone,              // never answered: the caller times out
    kDrop,              // ended without an answer
};

struct ReplySpec {
    ReplyKind kind{ReplyKind::kValue};
    std::vector<std::uint8_t> payload;
    bool echo{false};
    std::uint8_t e2e{0U};
    std::uint64_t errorDomainId{0U};
    std::int32_t errorCode{0};
};

// Records the calls of one method and answers them as told.
class CallLog {
  public:
    void SetReply(const ReplySpec& spec);
    ReplySpec Reply() const;
    void Record(const std::vector<std::uint8_t>& request);
    std::size_t Calls() const;
    std::vector<std::uint8_t> LastRequest() const;
    bool WaitForCalls(std::size_t count, int timeoutMs) const;
    void Answer(const tix::common::serialize::ShapeShifter& request, const MethodResponder& responder,
                const tix::common::serialize::ShapeShifter* current);
    void ReleaseHeld();

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    ReplySpec spec_;
    std::size_t calls_{0U};
    std::vector<std::uint8_t> last_;
    std::vector<MethodResponder> held_;
};

class FakeMethodServer {
  public:
    explicit FakeMethodServer(const std::string& methodName, const ReplySpec& spec = {});
    ~FakeMethodServer();
    bool Valid() const { return static_cast<bool>(server_); }
    void SetReply(const ReplySpec& spec) { log_->SetReply(spec); }
    std::size_t Calls() const { return log_->Calls(); }
    std::vector<std::uint8_t> LastRequest() const { return log_->LastRequest(); }
    bool WaitForCalls(std::size_t count, int timeoutMs) const { return log_->WaitForCalls(count, timeoutMs); }
    void Shutdown();

  private:
    std::shared_ptr<CallLog> log_{std::make_shared<CallLog>()};
    NodeHandle node_;
    MethodServer server_;
};

// A field server: notifications, and getter and setter answers as told.
// By default the getter answers the current value and the setter stores
// the value, notifies it and answers it.
class FakeFieldServer {
  public:
    explicit FakeFieldServer(const std::string& fieldName);
    ~FakeFieldServer();
    bool Valid() const { return static_cast<bool>(server_); }
    bool Notify(const std::vector<std::uint8_t>& value, std::uint8_t e2e = 0U);
    void SetGetterReply(const ReplySpec& spec);
    void SetSetterReply(const ReplySpec& spec);
    std::size_t GetCalls() const { return getter_->Calls(); }
    std::size_t SetCalls() const { return setter_->Calls(); }
    std::vector<std::uint8_t> LastSetValue() const { return setter_->LastRequest(); }
    std::vector<std::uint8_t> Value() const;
    bool WaitForSubscribers(std::size_t count, int timeoutMs) const;
    void Shutdown();

  private:
    std::shared_ptr<CallLog> getter_{std::make_shared<CallLog>()};
    std::shared_ptr<CallLog> setter_{std::make_shared<CallLog>()};
    NodeHandle node_;
    FieldServer server_;
};

}  // namespace testing
}  // namespace com
}  // namespace tix

#endif
