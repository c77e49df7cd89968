#ifndef TIX_COM_SRC_CORES_H
#define TIX_COM_SRC_CORES_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "internal.h"
#include "tix/bus/gate.h"
#include "tix/com/detail/core_api.h"
#include "tix/com/entities.h"

namespace tix {
namespace com {
namespace detail {

// Joins every offer of one service text: connects to each offer that
// appears and lets the owner set it up; forgets offers that vanish.
class OfferSet {
  public:
    using Setup = std::function<bool(const std::shared_ptr<bus::Client>& client)>;
    using Changed = std::function<void()>;
    OfferSet() = default;
    ~OfferSet() { Stop(); }
    bool Start(const std::string& service, Setup setup, Changed changed = nullptr);
    // After it returns no setup runs and every connection is closed (their
    // handlers have finished, except the calling one).
    void Stop();
    // The connected offers, sorted by endpoint.
    std::vector<std::shared_ptr<bus::Client>> Clients() const;
    std::size_t Count() const;

  private:
    static std::string KeyOf(const bus::OfferInfo& offer);
    void OnOffers(const std::vector<bus::OfferInfo>& offers);

    mutable std::mutex mutex_;
    bool stopped_{false};
    std::uint32_t handle_{0U};
    Setup setup_;
    Changed changed_;
    std::map<std::string, std::shared_ptr<bus::Client>> clients_;
    std::vector<std::shared_ptr<bus::Client>> retired_;
};

// What the runtime watches on the samples of one subscription before the
// application gets them: their latency while the analysis is switched on
// (samples the publisher timed), and samples later than the time-out
// listener's threshold.
class SampleWatch {
  public:
    explicit SampleWatch(tix::cm::type::DriverType driver) : driver_(driver) {}
    // Mode handler: 1 on, anything else off. Switching on starts a new period.
    void SetMode(tix::cm::utils::LatencyAnalysisMode mode);
    // Query handler: average, maximum and minimum latency (ns) since the last
    // query; all 0 when no timed sample arrived.
    tix::cm::utils::LatencyResult TakeResult();
    // The client's answer to the listener request (kind 2 = time-out listener).
    void SetListener(const tix::cm::type::QcxListenerParams& params);
    void OnSample(const bus::Sample& sample, pid_t publisher);

  private:
    const tix::cm::type::DriverType driver_;
    std::atomic<bool> measuring_{false};
    std::atomic<bool> listening_{false};
    std::mutex mutex_;
    std::uint64_t sum_{0U};
    std::uint64_t count_{0U};
    std::uint64_t max_{0U};
    std::uint64_t min_{0U};
    std::shared_ptr<tix::cm::type::SubscriberListener> listener_;
    std::uint64_t thresholdNs_{0U};
};

class SubscriberCore final : public EntityCore {
  public:
    SubscriberCore(EventTarget target, std::uint32_t depth, RawSampleHandler handler,
                   std::shared_ptr<bus::Executor> executor,
                   bus::QueuePolicy policy = bus::QueuePolicy::kLatest);
    ~SubscriberCore() override;
    // Joins the offers; false when the subscription cannot be made.
    bool Start();
    void Shutdown() override;
    bool Valid() const { return valid_ && !shut_; }
    std::int32_t InitState() const { return initState_; }
    std::size_t Publishers() const { return offers_.Count(); }

  private:
    bool SetUp(const std::shared_ptr<bus::Client>& client);

    EventTarget target_;
    std::uint32_t depth_;
    RawSampleHandler handler_;
    std::shared_ptr<bus::Executor> executor_;
    bus::QueuePolicy policy_;
    bool valid_{false};
    std::int32_t initState_{0};
    OfferSet offers_;
    std::mutex mutex_;
    std::atomic<bool> shut_{false};
    std::uint32_t hookKey_{0U};
    EventInfoMap described_;
    std::shared_ptr<SampleWatch> watch_;
    // Receive functions pass it; every Shutdown waits for the running ones
    // (a later Shutdown also for one that shut the subscription down itself).
    std::shared_ptr<bus::Gate> gate_{std::make_shared<bus::Gate>()};
};

class PublisherCore final : public EntityCore {
  public:
    explicit PublisherCore(EventTarget target);
    ~PublisherCore() override;
    bool Start();
    void Shutdown() override;
    bool Valid() const;
    bool AdapterInitialized() const { return adapterInit_; }
    std::int32_t InitState() const { return initState_; }
    bool Publish(const std::uint8_t* data, std::size_t size, void* chain, std::uint8_t e2e) const;
    bool WaitForFlush(std::uint32_t timeoutMs) const;
    std::size_t Subscribers() const;

  private:
    EventTarget target_;
    bool adapterInit_{true};
    std::int32_t initState_{0};
    mutable std::mutex mutex_;
    bool shut_{false};
    std::unique_ptr<bus::Server> server_;
    std::uint32_t hookKey_{0U};
    EventInfoMap described_;
    // Latency analysis switched on: samples go out timed.
    std::shared_ptr<std::atomic<bool>> timed_{std::make_shared<std::atomic<bool>>(false)};
    struct Flush {
        std::mutex mutex;
        std::condition_variable cv;
        std::uint64_t next{0U};
        std::map<std::uint64_t, std::size_t> acks;
    };
    std::shared_ptr<Flush> flush_{std::make_shared<Flush>()};
};

class MethodClientCore final : public EntityCore, public std::enable_shared_from_this<MethodClientCore> {
  public:
    explicit MethodClientCore(MethodTarget target);
    ~MethodClientCore() override;
    bool Start(bool reportHook);
    void Shutdown() override;
    bool Valid() const { return valid_ && !shutFlag_; }
    std::int32_t InitState() const { return initState_; }
    MethodClientResult Call(const std::uint8_t* data, std::size_t size,
                            tix::common::serialize::ShapeShifter& reply, std::chrono::milliseconds timeout);

  private:
    struct CallState {
        bool done{false};
        bus::CallStatus status{bus::CallStatus::kOk};
        bus::Bytes reply;
    };

    MethodTarget target_;
    bool valid_{false};
    std::int32_t initState_{0};
    bool reportHook_{false};
    OfferSet offers_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool shut_{false};
    std::atomic<bool> shutFlag_{false};
    std::uint32_t hookKey_{0U};
    MethodInfoMap described_;
};

struct ResponderState {
    bus::Responder responder;
};

class MethodServerCore final : public EntityCore {
  public:
    MethodServerCore(MethodTarget target, MethodHandler handler, std::shared_ptr<bus::Executor> executor);
    ~MethodServerCore() override;
    bool Start(bool reportHook);
    void Shutdown() override;
    bool Valid() const;

  private:
    MethodTarget target_;
    MethodHandler handler_;
    std::shared_ptr<bus::Executor> executor_;
    bool reportHook_{false};
    mutable std::mutex mutex_;
    bool shut_{false};
    std::unique_ptr<bus::Server> server_;
    std::uint32_t hookKey_{0U};
    MethodInfoMap described_;
};

class FieldClientCore final : public EntityCore {
  public:
    FieldClientCore(std::shared_ptr<config::SOMEIPFieldConfig> field, std::uint32_t depth,
                    FieldValueHandler notify, std::shared_ptr<bus::Executor> executor);
    ~FieldClientCore() override;
    bool Start();
    void Shutdown() override;
    bool Valid() const { return valid_ && !shut_; }
    std::int32_t InitState() const { return initState_; }
    const MethodClient& Getter() const { return getter_; }
    const MethodClient& Setter() const { return setter_; }

  private:
    std::shared_ptr<config::SOMEIPFieldConfig> field_;
    std::uint32_t depth_;
    FieldValueHandler notify_;
    std::shared_ptr<bus::Executor> executor_;
    bool valid_{false};
    std::int32_t initState_{0};
    std::shared_ptr<SubscriberCore> notifier_;
    std::shared_ptr<MethodClientCore> getterCore_;
    std::shared_ptr<MethodClientCore> setterCore_;
    MethodClient getter_;
    MethodClient setter_;
    std::mutex mutex_;
    std::atomic<bool> shut_{false};
    std::uint32_t hookKey_{0U};
    FieldInfoMap described_;
};

class FieldServerCore final : public EntityCore, public std::enable_shared_from_this<FieldServerCore> {
  public:
    FieldServerCore(std::shared_ptr<config::SOMEIPFieldConfig> field, FieldServerHandlers handlers,
                    std::shared_ptr<bus::Executor> executor);
    ~FieldServerCore() override;
    bool Start();
    void Shutdown() override;
    bool Valid() const { return valid_ && !shut_; }
    bool Notify(const tix::common::serialize::ShapeShifter& value, std::uint8_t e2e);
    tix::common::serialize::ShapeShifter Value() const;
    std::size_t Subscribers() const;

  private:
    std::shared_ptr<config::SOMEIPFieldConfig> field_;
    FieldServerHandlers handlers_;
    std::shared_ptr<bus::Executor> executor_;
    bool valid_{false};
    std::shared_ptr<PublisherCore> notifier_;
    std::shared_ptr<MethodServerCore> getter_;
    std::shared_ptr<MethodServerCore> setter_;
    mutable std::mutex mutex_;
    std::atomic<bool> shut_{false};
    tix::common::serialize::ShapeShifter value_;
    std::uint32_t hookKey_{0U};
    FieldInfoMap described_;
};

}  // namespace detail
}  // namespace com
}  // namespace tix

#endif
