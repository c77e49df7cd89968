#ifndef TIX_TIXBAG_TIX_PLAYER_H
#define TIX_TIXBAG_TIX_PLAYER_H

// Replays the messages of bag files onto the network with their recorded
// timing (scaled by a rate), immediately or at a fixed frequency, through one
// publisher per recorded event. Publish blocks the calling thread until the
// play ends; Pause, Step and Trace come from a key thread, Stop from a signal
// handler (it only sets an atomic flag).
//
// The clock state (translator, due time, clock horizons, pause start) is
// shared by the playing thread and the key thread and guarded by clockMutex_.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ara/core/string.h"
#include "tix/com/entities.h"
#include "tix/common/serialize/shape_shifter.h"
#include "tix/tixbag/bag_types.h"
#include "tix/tixbag/tix_view.h"
#include "tix/tools/tix_dp_adapter_handler.h"
#include "tix/wardend/records.h"

namespace tix {
namespace com {
class NodeHandle;
namespace config {
class DDSEventConfig;
class E2EConfig;
}  // namespace config
}  // namespace com
namespace cm {
namespace driver {
namespace dds {
class ParticipantQos;
}  // namespace dds
}  // namespace driver
}  // namespace cm
namespace wardend {
namespace proxy {
class TIXWardendToolsServiceProxy;
}  // namespace proxy
}  // namespace wardend
namespace tixtools {
namespace utils {
class NetProcess;
}
namespace common {
class ToolsCommonClientManager;
}
}  // namespace tixtools

namespace tixbag {

class TixBagFile;

using String = ara::core::String;

// The options of one replay: the bounds first, then the values.
struct PlayerOptions {
    std::uint32_t queueSizeMax{1000U};
    std::uint32_t queueSizeDefault{100U};
    std::uint32_t queueSizeMin{0U};
    double frequencyMax{1000.0};
    double frequencyDefault{0.0};
    double frequencyMin{0.0};
    double rateMax{50.0};
    double rateDefault{1.0};
    double rateMin{0.0625};
    double delayTimeMax{20.0};
    double delayTimeDefault{0.2};
    double delayTimeMin{0.0};
    double startTimeMax{10000.0};
    double startTimeDefault{0.0};
    double startTimeMin{0.0};
    double durationMax{1e7};
    double durationDefault{0.0};
    double durationMin{0.0};
    double skipEmptyMax{1.79769313486231570815e+308};
    double skipEmptyDefault{1.79769313486231570815e+308};
    double skipEmptyMin{0.0};
    std::uint32_t changeModeMax{3U};
    std::uint32_t changeModeDefault{0U};
    std::uint32_t changeModeMin{0U};
    std::uint16_t domainIdMax{63U};
    std::uint16_t domainIdAny{1000U};

    bool quiet{false};
    bool immediate{false};
    bool pause{false};
    std::uint32_t queueSize{0U};  // 0: each event's recorded history depth
    double frequency{0.0};
    double rate{1.0};
    double delayTime{0.2};
    double startTime{0.0};
    double duration{0.0};  // 0: to the end
    double skipEmpty{1.79769313486231570815e+308};
    bool loop{false};
    bool adjustClock{false};
    bool accessControl{false};
    std::uint32_t changeMode{0U};
    std::string port;
    std::string someipNet;
    std::string ddsNet;
    std::uint16_t domainId{1000U};
    std::string ip;
    std::vector<std::string> events;
    std::vector<std::string> pauseEvents;
    std::vector<std::string> skipEvents;
    std::vector<std::string> bags;
    std::map<std::string, std::string> forcePlayEvents;
};

// The outgoing message: serialized bytes plus the head of a data-plane chain.
class RawBufferForRawData : public tix::common::serialize::ShapeShifter {
  public:
    ::Mbuf* GetMbufChain() const { return mbufChain_; }
    void SetMbufChain(::Mbuf* chain) { mbufChain_ = chain; }
    ::Mbuf*& MbufHead() { return mbufChain_; }

  private:
    ::Mbuf* mbufChain_{nullptr};
};

// Paces the waits for the next message in bounded steps.
class TixPubClock {
  public:
    void SetTimeRate(double rate) { timeRate_ = rate; }
    void SetBagHorizon(std::uint64_t t) { bagHorizon_ = t; }
    // Horizon in steady ms, or in steady ns where the due time has a
    // fraction of a millisecond (a rate other than 1).
    void SetSysHorizon(std::int64_t t);
    void SetSysHorizonNs(std::int64_t ns);
    void SetCurrentBagTime(std::uint64_t t) { currentBagTime_ = t; }
    std::uint64_t GetTime() const { return currentBagTime_; }
    std::int64_t GetSysHorizon() const { return sysHorizon_; }
    std::int64_t GetSysHorizonNs() const { return sysHorizonNs_; }
    void StepClock() { currentBagTime_ = bagHorizon_; }
    // True from the due time itself on.
    bool HorizonReached() const;
    // Advances the bag time towards the horizon and waits at most d ms;
    // a wait that ends at the horizon wakes on it, not after it.
    void RunClock(std::int64_t d);

  private:
    double timeRate_{1.0};
    std::int64_t sysHorizon_{0};
    std::int64_t sysHorizonNs_{0};
    std::uint64_t bagHorizon_{0U};
    std::uint64_t currentBagTime_{0U};
};

class TixPlayer {
  public:
    enum class PlayerPrintType : std::uint8_t {
        OPEN_BAG = 0,
        OPEN_BAG_FAILED = 1,
        NO_MESSAGES = 2,
        ADVERTISE_WAIT = 3,
        ADVERTISE_DONE = 4,
        KEY_HINT = 5,
        PLAY_STATUS = 6,
        PLAY_DONE = 7,
        PORTS_NOT_ENOUGH = 8,
        PORTS_IN_USE = 9,
        SOMEIP_PUB_FAILED = 11,
        DDS_PUB_FAILED = 12,
        E2E_EVENTS = 13,
        OPTIONS_ERROR = 14,
        EXISTING_EVENTS = 15,
        NO_WARDEND = 16,
        DECOMPRESS_FAILED = 17,
        DECOMPRESS_DISCARD = 18,
        ADJUST_CLOCK_OK = 19,
        ADJUST_CLOCK_FAILED = 20,
    };

    struct PlayerEchoInfo {
        PlayerEchoInfo() = default;
        PlayerEchoInfo(const PlayerEchoInfo& o)
            : bagName(o.bagName),
              portInfo(o.portInfo),
              isRunning(o.isRunning.load()),
              isTracing(o.isTracing.load()),
              advertiseDelay(o.advertiseDelay),
              bagTime(o.bagTime.load()),
              playedTime(o.playedTime.load()),
              totalTime(o.totalTime.load()),
              e2eEvents(o.e2eEvents),
              existingEvents(o.existingEvents),
              reason(o.reason) {}
        std::string bagName;
        std::string portInfo;
        // Written by the play loop and the key thread, read by both.
        std::atomic<bool> isRunning{true};
        std::atomic<bool> isTracing{false};
        double advertiseDelay{0.0};
        std::atomic<double> bagTime{0.0};
        std::atomic<double> playedTime{0.0};
        std::atomic<double> totalTime{0.0};
        std::set<std::string> e2eEvents;
        std::set<std::string> existingEvents;
        // OPEN_BAG_FAILED: why the bag cannot be read (empty when not known).
        std::string reason;
    };

    struct PortUse {
        std::uint16_t pubPort{0U};
        bool inUse{false};
    };

    using PrintCallback = std::function<void(PlayerPrintType, const PlayerEchoInfo&)>;
    // Sets the real-time clock; the default calls clock_settime. Tests
    // replace it so that the host clock is never changed.
    using ClockSetter = std::function<int(const struct timespec&)>;

    explicit TixPlayer(const PlayerOptions& options);
    ~TixPlayer();
    TixPlayer(const TixPlayer&) = delete;
    TixPlayer& operator=(const TixPlayer&) = delete;

    void RegPrintCallback(const PrintCallback& callback) { printCallback_ = callback; }
    bool Publish();
    // Bags that Publish could not open (reported OPEN_BAG_FAILED, not played).
    std::size_t UnopenedBags() const { return unopenedBags_; }

    void Pause();
    void Step();
    void Trace();
    void Stop();
    double GetPlayProgress() const;

    static void SetClockSetterForTest(ClockSetter setter);

    // ---- steps (public for tests) ----
    bool CheckThePlayerOptions();
    bool OpenRead();
    void ShowThePlayerOptions() const;
    std::pair<std::uint64_t, std::uint64_t> CalculateTime() const;
    bool Run(std::uint64_t start, std::uint64_t end);
    void InitNodeHandle() const;

    // Message preparation; the bag version is set by DoPublish.
    bool PreparePubMsg(const TixBuffer& buffer, bool isDataPlane);
    void SetBagVersionForTest(std::uint32_t version) { bagVersion_ = version; }
    const RawBufferForRawData& OutgoingForTest() const { return outgoing_; }

    // The E2E settings of an event from the first daemon that knows a
    // profile; up to 3 attempts per daemon that does not answer in time. A
    // refused question (the daemon's traffic limit) is asked again for up
    // to 3 s per daemon.
    tix::wardend::E2EConfigInfo QueryE2EConfigInfoForAll(
        const tix::wardend::QuerySubEventInfoIndex& index) const;

    // Ports.
    bool CheckInputPortInfo(const std::string& portText) const;
    bool CheckPortValue(const std::string& portText) const;
    bool IsPortInUse(std::uint16_t port);

  private:
    void Report(PlayerPrintType type, const PlayerEchoInfo& info) const;
    void Report(PlayerPrintType type) const;

    // Loop and pacing.
    bool DoRun(std::unique_ptr<TixView> view);
    void PreTimeHandle();
    bool DoPublish(const TixMsgEntity& entity, TixBuffer& buffer);
    void SetSysTime();
    void WaitForFlush();
    bool PubMsg(std::uint64_t t, bool flag);
    bool PubImmediate(bool flag);
    bool PubSkipEmpty(bool flag);
    bool PubFrequency(bool flag);
    void PubStep(bool flag);
    bool DoPubMsg(bool flag);
    bool PublishOutgoing(bool flag, bool logMissing);
    void SetMsgPubTime(std::uint64_t t);
    void PauseStart();
    void PauseEvent();
    bool IsPauseEvent() const;
    void ProcessPause();
    void ShiftToNow();
    void LogPubSuccess() const;
    static std::int64_t NowMs();

    // Preparation.
    bool ChangePubMsgBeforeBagV200(const TixBuffer& buffer);
    bool ChangePubMsgFromBagV200(const TixBuffer& buffer);
    bool ChangePubMsgForNormalMbuf(const TixBuffer& buffer);
    bool ChangePubMsgForMbufChain(const TixBuffer& buffer);
    bool PrepareMbufChainHead(const TixBuffer& buffer, std::uint64_t& offset);
    void ResetOutgoing();

    // Daemon checks.
    bool CheckService(const std::vector<const Connection*>& connections);
    std::pair<std::vector<const Connection*>, std::vector<const Connection*>> DevideConnections(
        const std::vector<const Connection*>& connections) const;
    bool CheckEvent(const std::vector<const Connection*>& connections,
                    const std::vector<tix::wardend::EventInfoWithPubSub>& eventInfos);
    bool CheckDDSEvent(const Connection& connection, const tix::wardend::EventInfoWithPubSub& info) const;
    bool CheckSOMEIPEvent(const Connection& connection, const tix::wardend::EventInfoWithPubSub& info) const;
    bool IsForcePlayed(const std::string& event) const;
    bool CheckPublishers();
    std::pair<bool, tix::wardend::E2EConfigInfo> QueryE2EConfigInfoForOne(
        const std::shared_ptr<tix::wardend::proxy::TIXWardendToolsServiceProxy>& proxy,
        const tix::wardend::QuerySubEventInfoIndex& index,
        std::chrono::steady_clock::time_point askUntil) const;

    // Advertising.
    bool AdvertiseEvents(const std::vector<const Connection*>& dds,
                         const std::vector<const Connection*>& someip);
    void Advertise(const std::vector<const Connection*>& connections);
    void SetMsgPubEventEntity(const Connection& connection);
    bool IsSkipEvent() const;
    bool IsUsingRawData(const Connection& connection) const;
    bool CreatePublisher(const std::string& name, const Connection& connection);
    void DDSConfig(const std::string& name, const std::string& dataType, const tix::wardend::DDSEventInfo& d,
                   bool rawData, const tix::wardend::SerializeConfig& serializeConfig);
    void DDSConfigNetInfo(tix::com::config::DDSEventConfig& config, const tix::wardend::DDSEventInfo& d);
    void SetDDSWriterQosInfo(tix::com::config::DDSEventConfig& config, const tix::wardend::DDSEventInfo& d,
                             const std::string& name) const;
    void DDSForcePlayConfig(tix::com::config::DDSEventConfig& config, const std::string& name,
                            tix::cm::driver::dds::ParticipantQos& participantQos) const;
    // The E2E configuration the daemons know for index (asked as an E2E
    // query); an event that has one is noted as protected.
    std::shared_ptr<tix::com::config::E2EConfig> E2EConfigOf(const std::string& name,
                                                             tix::wardend::QuerySubEventInfoIndex& index);
    std::shared_ptr<tix::com::config::E2EConfig> QueryDDSE2EConfigInfo(const std::string& name,
                                                                       const tix::wardend::DDSEventInfo& d);
    void PrintDdsInfo(const std::string& name, const std::string& dataType,
                      const tix::wardend::DDSEventInfo& d) const;
    void PrintInfo(tix::wardend::DriverType driverType, const std::string& name) const;

    // SOME/IP.
    bool InitSOMEIPPubPort(const std::vector<const Connection*>& connections);
    bool CheckPortStatus();
    void CheckPortStatusInService(std::uint16_t serviceId, std::map<std::uint16_t, PortUse>& instances);
    bool GetInputPubPort();
    bool GetInputPorts(const std::string& portText);
    void UpdatePortMapInService(std::uint16_t serviceId, std::map<std::uint16_t, PortUse>& instances);
    void SOMEIPServiceConfig(const std::string& name, const std::string& dataType,
                             const tix::wardend::SomeipEventInfo& s,
                             const tix::wardend::SerializeConfig& serializeConfig);
    void SOMEIPEventConfig(const std::string& name, const std::string& dataType,
                           const tix::wardend::SomeipEventInfo& s,
                           const tix::wardend::SerializeConfig& serializeConfig);
    std::shared_ptr<tix::com::config::E2EConfig> QuerySomeipE2EConfigInfo(
        const std::string& name, const tix::wardend::SomeipEventInfo& s);
    void PrintSomeipInfo(const std::string& name, const std::string& dataType,
                         const tix::wardend::SomeipEventInfo& s) const;

    PlayerOptions options_;
    std::vector<std::shared_ptr<TixBagFile>> bagFiles_;
    std::size_t unopenedBags_{0};
    std::shared_ptr<tix::com::NodeHandle> node_;
    PrintCallback printCallback_;
    PlayerEchoInfo echoInfo_;
    std::shared_ptr<tixtools::common::ToolsCommonClientManager> clientManager_;
    std::shared_ptr<tixtools::utils::NetProcess> netProcess_;

    // Clock state, guarded by clockMutex_.
    mutable std::mutex clockMutex_;
    TixPubClock clock_;
    TixTimeTranslator translator_;
    std::int64_t sysTarget_{0};
    // The translator's start and sysTarget_ in steady ns, not truncated.
    std::int64_t sysStartNs_{0};
    std::int64_t sysTargetNs_{0};
    std::int64_t pauseStart_{0};

    std::uint64_t loopBagStart_{0U};
    std::int64_t lastPubSys_{0};
    std::atomic<bool> isPaused_{false};
    bool startPaused_{false};
    std::atomic<bool> stepRequested_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> isTracing_{false};
    bool traceEnabled_{false};
    std::atomic<bool> isPausedStart_{false};
    std::atomic<double> playedProgress_{0.0};
    std::atomic<double> totalProgress_{1000.0};
    std::uint64_t readFailures_{0U};
    bool clockSetOnce_{false};
    bool clockFailOnce_{false};
    std::uint32_t bagVersion_{100U};
    bool pubFailed_{false};

    std::string currentEventName_;
    PlayedEventIndex currentEventIndex_;
    std::map<const Connection*, PlayedEventIndex> eventIndexCache_;
    std::map<PlayedEventIndex, tix::com::Publisher<tix::common::serialize::ShapeShifter>> publishers_;
    std::map<PlayedEventIndex, tix::com::Publisher<RawBufferForRawData>> rawPublishers_;
    bool ddsPubFailed_{false};
    bool someipPubFailed_{false};
    std::set<std::string> existingEvents_;
    std::set<std::string> e2eEvents_;
    RawBufferForRawData outgoing_;

    std::map<std::uint16_t, std::map<std::uint16_t, PortUse>> portMap_;
    std::set<std::uint16_t> usedPorts_;
    std::queue<std::uint16_t> freePorts_;
    std::uint16_t portRangeMin_{0U};
    std::uint16_t portRangeMax_{0U};
    std::uint32_t currentPort_{0U};
    std::uint32_t requiredPortNum_{0U};
};

}  // namespace tixbag
}  // namespace tix

#endif
