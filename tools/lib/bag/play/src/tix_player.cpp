// Player options, lifecycle and the publishing loop with its pacing.
#include "tix/tixbag/tix_player.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "tix/com/node_handle.h"
#include "tix/tixbag/tix_bag_file.h"
#include "tix/tixtools/utils/net_process.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"

namespace tix {
namespace tixbag {

namespace {

// Option values at or below this count as zero, which is how a duration or frequency of 0 means
// "not set".
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
// Longest single wait while a message is pending; a stop or a shifted due time is noticed after at
// most about this long.
constexpr std::int64_t kClockStepMs = 50;
constexpr std::int64_t kPausePollMs = 100;

std::mutex g_clockSetterMutex;
TixPlayer::ClockSetter g_clockSetter;

// Returns 0 on success, like clock_settime. The setter runs with the mutex held, so it must not
// call SetClockSetterForTest, which would lock the same mutex again.
int SetRealTime(const struct timespec& ts) {
    {
        std::lock_guard<std::mutex> lock(g_clockSetterMutex);
        if (g_clockSetter) {
            return g_clockSetter(ts);
        }
    }
    return clock_settime(CLOCK_REALTIME, &ts);
}

// A within-bounds test that a NaN fails.
bool Within(double v, double lo, double hi) {
    return v >= lo && v <= hi;
}

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The last stretch before a due time is spun: a sleep's wake-up comes late
// by the timer slack and the scheduler's latency.
constexpr std::int64_t kSpinNs = 100000;

// With spin, the thread sleeps until 100 microseconds before dueNs and then polls the clock up to
// it; without spin it only sleeps and may wake late. A due time already past returns at once.
void WaitUntilNs(std::int64_t dueNs, bool spin) {
    const std::int64_t sleepTo = spin ? dueNs - kSpinNs : dueNs;
    const std::int64_t now = NowNs();
    if (sleepTo > now) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(sleepTo - now));
    }
    if (spin) {
        while (NowNs() < dueNs) {
        }
    }
}

}  // namespace

// ---- clock ----

void TixPubClock::SetSysHorizon(std::int64_t t) {
    // Both units are kept in step: HorizonReached and the waits use the nanoseconds, while
    // RunClock derives the bag time from the milliseconds.
    sysHorizon_ = t;
    sysHorizonNs_ = t * 1000000LL;
}

void TixPubClock::SetSysHorizonNs(std::int64_t ns) {
    sysHorizonNs_ = ns;
    sysHorizon_ = ns / 1000000LL;
}

bool TixPubClock::HorizonReached() const {
    return sysHorizonNs_ <= NowNs();
}

// The bag time is computed backwards from the horizon: with a bag horizon of 10000, a rate of 2
// and 30 ms left, it is 10000 - 60 = 9940. This is the time before the wait, so it can trail by
// one step.
void TixPubClock::RunClock(std::int64_t d) {
    const std::int64_t nowNs = NowNs();
    const std::int64_t remaining = sysHorizon_ - nowNs / 1000000LL;
    const double product = timeRate_ * static_cast<double>(remaining);
    // An overdue horizon gives a negative product, which is taken as 0 so that the bag time stays
    // at the horizon.
    const std::uint64_t back = product > 0.0 ? static_cast<std::uint64_t>(product) : 0U;
    const std::uint64_t b = bagHorizon_ - back;
    // If back exceeds the horizon, the unsigned subtraction wraps to a larger value, and the
    // comparison falls back to the horizon.
    currentBagTime_ = b < bagHorizon_ ? b : bagHorizon_;
    const std::int64_t stepEnd = nowNs + d * 1000000LL;
    // Only the step that reaches the horizon spins; the earlier ones can afford to wake late
    // because another step follows.
    if (sysHorizonNs_ <= stepEnd) {
        WaitUntilNs(sysHorizonNs_, true);
    } else {
        WaitUntilNs(stepEnd, false);
    }
}

// ---- lifecycle ----

void TixPlayer::SetClockSetterForTest(ClockSetter setter) {
    std::lock_guard<std::mutex> lock(g_clockSetterMutex);
    g_clockSetter = std::move(setter);
}

TixPlayer::TixPlayer(const PlayerOptions& options) : options_(options) {
    echoInfo_.isRunning = true;
    // Rate 1 holds only until DoRun sets the rate from the options at the start of each pass.
    clock_.SetTimeRate(1.0);
    translator_.SetTimeRate(1.0);
    netProcess_ = tixtools::utils::NetProcess::GetInstance();
    TixLog::InitLog();
    InitNodeHandle();
    echoInfo_.playedTime.store(0.0);
    // Same non-zero starting value as totalProgress_, before the real length is known.
    echoInfo_.totalTime.store(1000.0);
    node_ = std::make_shared<tix::com::NodeHandle>("");
    clientManager_ = tixtools::common::ToolsCommonClientManager::GetInstance();
    if (clientManager_) {
        clientManager_->FindWardendService();
    }
}

TixPlayer::~TixPlayer() {
    // Publishers are shut down before the node, and the outgoing message is reset last, when
    // nothing here can publish it any more.
    for (auto& p : publishers_) {
        p.second.Shutdown();
    }
    for (auto& p : rawPublishers_) {
        p.second.Shutdown();
    }
    if (node_) {
        node_->Shutdown();
    }
    ResetOutgoing();
    TixLog::Verbose() << "Tixplayer node_ destruct!";
}

void TixPlayer::InitNodeHandle() const {
    // A failure is only logged; construction goes on.
    if (TixCommon::InitializeNode("UndefinedNodeName", "/tixtools") == -1) {
        TixLog::Warn() << "Roslike init failed.";
    }
}

// The callback runs on the calling thread: the playing thread for most reports, the key thread for
// those from Pause and Trace. It must cope with both, and it may be left unset.
void TixPlayer::Report(PlayerPrintType type, const PlayerEchoInfo& info) const {
    if (printCallback_) {
        printCallback_(type, info);
    }
}

void TixPlayer::Report(PlayerPrintType type) const {
    Report(type, PlayerEchoInfo());
}

// The steps depend on each other: the options are checked before they are used as numbers, the
// bags must be open before CalculateTime can find the first message, and Run needs that window.
// The call returns only when the play is over or a step has refused.
bool TixPlayer::Publish() {
    if (!CheckThePlayerOptions()) {
        TixLog::Error() << "Tixplayer the PlayerOptions is error!";
        Report(PlayerPrintType::OPTIONS_ERROR);
        return false;
    }
    if (!OpenRead()) {
        TixLog::Error() << "Tixplayer publish open file failed!";
        return false;
    }
    ShowThePlayerOptions();
    const auto window = CalculateTime();
    return Run(window.first, window.second);
}

bool TixPlayer::CheckThePlayerOptions() {
    bool ok = true;
    // Logs and carries on, so that one run names every wrong option instead of just the first.
    const auto fail = [&ok](const char* text) {
        TixLog::Error() << text;
        ok = false;
    };
    const PlayerOptions& o = options_;
    if (o.queueSize > o.queueSizeMax) {
        fail("Tixplayer PlayerOptions.queueSize is error!");
    }
    if (!Within(o.frequency, 0.0, o.frequencyMax)) {
        fail("Tixplayer PlayerOptions.frequency is error!");
    }
    // The lower bound matters beyond taste: with the default minimum of 0.0625 the rate is never
    // zero, and SetMsgPubTime divides by it.
    if (!Within(o.rate, o.rateMin, o.rateMax)) {
        fail("Tixplayer PlayerOptions.rate is error!");
    }
    if (!Within(o.delayTime, 0.0, o.delayTimeMax)) {
        fail("Tixplayer PlayerOptions.delayTime is error!");
    }
    if (!Within(o.startTime, 0.0, o.startTimeMax)) {
        fail("Tixplayer PlayerOptions.startTime is error!");
    }
    if (!Within(o.duration, 0.0, o.durationMax)) {
        fail("Tixplayer PlayerOptions.duration is error!");
    }
    // NaN is refused too.
    if (!(o.skipEmpty >= 0.0)) {
        fail("Tixplayer PlayerOptions.skipEmpty is error!");
    }
    if (o.changeMode >= 4U) {
        fail("Tixplayer PlayerOptions.changeMode is error!");
    }
    // The "any" value 1000 lies above the maximum of 63, so it needs its own exception.
    if (o.domainId > o.domainIdMax && o.domainId != o.domainIdAny) {
        fail("Tixplayer PlayerOptions.domainId is error!");
    }
    return ok;
}

// A bag that fails to open is reported, counted and left out while the others still play. The
// result is true even if none opened; the message count in Run then decides.
bool TixPlayer::OpenRead() {
    if (options_.bags.empty() || options_.duration < 0.0) {
        TixLog::Error() << "Tixplayer no bag file to play or duration time is less then zero!";
        return false;
    }
    bool decompressReported = false;
    for (const auto& path : options_.bags) {
        PlayerEchoInfo info;
        info.bagName = path;
        Report(PlayerPrintType::OPEN_BAG, info);
        auto bag = std::make_shared<TixBagFile>();
        const std::int32_t r = bag->OpenRead(path);
        if (r == bagfile::kOk) {
            bagFiles_.push_back(bag);
            continue;
        }
        // The missing decompressor is reported once for all bags, while OPEN_BAG_FAILED still
        // follows for each of them.
        if (r == bagfile::kNoCompressor && !decompressReported) {
            decompressReported = true;
            Report(PlayerPrintType::DECOMPRESS_FAILED);
        }
        ++unopenedBags_;
        info.reason = bag->GetReadFailure();
        Report(PlayerPrintType::OPEN_BAG_FAILED, info);
    }
    return true;
}

void TixPlayer::ShowThePlayerOptions() const {
    const PlayerOptions& o = options_;
    const auto b = [](bool v) { return v ? "true" : "false"; };
    TixLog::Verbose() << "---------------PlayerOptions----------------";
    TixLog::Info() << "quiet       :" << b(o.quiet);
    TixLog::Info() << "immediate   :" << b(o.immediate);
    TixLog::Info() << "pause       :" << b(o.pause);
    TixLog::Info() << "queueSize   :" << o.queueSize;
    TixLog::Info() << "frequency   :" << o.frequency;
    TixLog::Info() << "rate        :" << o.rate;
    TixLog::Info() << "delayTime   :" << o.delayTime;
    TixLog::Info() << "startTime   :" << o.startTime;
    TixLog::Info() << "duration    :" << o.duration;
    TixLog::Info() << "loop        :" << b(o.loop);
    TixLog::Info() << "changeMode  :" << o.changeMode;
    TixLog::Info() << "port        :" << o.port;
    TixLog::Info() << "someipNet   :" << o.someipNet;
    TixLog::Info() << "ddsNet      :" << o.ddsNet;
    TixLog::Info() << "adjustClock :" << b(o.adjustClock);
    TixLog::Info() << "domainId    :" << o.domainId;
    TixLog::Info() << "ip          :" << o.ip;
    TixLog::Info() << "accessControl    :" << o.accessControl;
    TixLog::Verbose() << "--------------------------------------------";
}

// Options are in seconds and bag times in milliseconds. With the first message at 50000, a start
// time of 2.5 and a duration of 10, the window is 52500 to 62500. A duration of 0 leaves the end
// at the largest value.
std::pair<std::uint64_t, std::uint64_t> TixPlayer::CalculateTime() const {
    TixView view;
    for (const auto& bag : bagFiles_) {
        view.AddQuery(*bag, 0U, std::numeric_limits<std::uint64_t>::max());
    }
    const std::uint64_t begin = view.GetBeginTime();
    const std::uint64_t start =
        static_cast<std::uint64_t>(static_cast<double>(begin) + options_.startTime * 1000.0);
    std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
    if (options_.duration > kEpsilon) {
        end = start + static_cast<std::uint64_t>(options_.duration * 1000.0);
    }
    return {start, end};
}

bool TixPlayer::Run(std::uint64_t start, std::uint64_t end) {
    const TixEventQuery query(options_.events, options_.skipEvents, options_.ip, options_.domainId);
    auto view = std::make_unique<TixView>();
    for (const auto& bag : bagFiles_) {
        view->AddQuery(
            *bag, [query](const Connection& c) { return query(c); }, start, end);
    }
    // Reached when the time window or the event filters leave nothing; no publisher has been
    // created yet.
    if (view->Size() == 0U) {
        Report(PlayerPrintType::NO_MESSAGES);
        return false;
    }
    std::vector<const Connection*> connections;
    for (const auto& c : view->GetConnections()) {
        connections.push_back(&c.get());
    }
    if (!CheckService(connections)) {
        TixLog::Verbose() << "Some events are existing.";
        return false;
    }
    const auto groups = DevideConnections(connections);
    // The pair is passed on in the order of AdvertiseEvents' parameters: DDS connections first,
    // SOME/IP second.
    if (!AdvertiseEvents(groups.first, groups.second)) {
        return false;
    }
    if (!CheckPublishers()) {
        return false;
    }
    PlayerEchoInfo info;
    info.advertiseDelay = options_.delayTime;
    Report(PlayerPrintType::ADVERTISE_WAIT, info);
    if (options_.pause) {
        // Only a request: PauseStart turns it into a real pause at the first message that is not
        // skipped, when there is a due time to shift.
        startPaused_ = true;
    }
    // Without pause events traceEnabled_ stays false, and the trace key then has no effect.
    if (!options_.pauseEvents.empty()) {
        traceEnabled_ = true;
        isTracing_ = true;
        echoInfo_.isTracing = true;
    }
    return DoRun(std::move(view));
}

// ---- publishing loop ----

std::int64_t TixPlayer::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each turn of the outer loop is one pass over the view with a fresh time base, so a looped play
// keeps its spacing from the new start. Without the loop option there is one pass.
bool TixPlayer::DoRun(std::unique_ptr<TixView> view) {
    {
        auto first = view->Begin();
        const auto entity = first.Value();
        // Needed before PreTimeHandle, whose SetSysTime sets the real-time clock from
        // loopBagStart_.
        loopBagStart_ = entity ? entity->GetTime() : view->GetBeginTime();
    }
    PreTimeHandle();
    for (;;) {
        auto it = view->Begin();
        {
            const auto entity = it.Value();
            loopBagStart_ = entity ? entity->GetTime() : view->GetBeginTime();
        }
        const double total = static_cast<double>(view->GetEndTime() - loopBagStart_) / 1000.0;
        echoInfo_.totalTime.store(total);
        // A bag whose messages share one time has length 0; keeping the former value then saves
        // GetPlayProgress from dividing by zero.
        if (std::fabs(total) > kEpsilon) {
            totalProgress_.store(total);
        }
        if (options_.duration > kEpsilon) {
            echoInfo_.totalTime.store(std::min(total, options_.duration));
        }
        // One clock reading feeds both the nanosecond and the millisecond start, so the two
        // describe the same instant.
        const std::int64_t nowNs = NowNs();
        const std::int64_t now = nowNs / 1000000LL;
        {
            std::lock_guard<std::mutex> lock(clockMutex_);
            sysStartNs_ = nowNs;
            translator_.SetSysClockStartTime(static_cast<std::uint64_t>(now));
            translator_.SetTimeRate(options_.rate);
            translator_.SetBagStartTime(loopBagStart_);
            clock_.SetCurrentBagTime(loopBagStart_);
            clock_.SetTimeRate(options_.rate);
        }
        // The fixed-frequency mode measures its first period from the start of the pass.
        lastPubSys_ = now;
        // One buffer serves all messages of the pass. DoPublish's result is dropped below, so a
        // message that cannot be read or sent does not end the play.
        TixBuffer buffer;
        while (!it.IsEnd() && !stopRequested_.load(std::memory_order_acquire)) {
            const auto entity = it.Value();
            if (!entity) {
                break;
            }
            (void)DoPublish(*entity, buffer);
            if (!it.Increase()) {
                break;
            }
        }
        if (!options_.loop || stopRequested_.load(std::memory_order_acquire)) {
            break;
        }
        // Sets the real-time clock back to the start of the bag before the next pass, if the
        // option asks for it.
        SetSysTime();
    }
    Report(PlayerPrintType::PLAY_DONE);
    WaitForFlush();
    std::this_thread::sleep_for(std::chrono::microseconds(300000));
    view.reset();
    return true;
}

void TixPlayer::PreTimeHandle() {
    // The publishers exist by now, and the delay gives subscribers time to find them before the
    // first message. A value of 0.2 s becomes 200000 microseconds.
    std::this_thread::sleep_for(
        std::chrono::microseconds(static_cast<std::uint64_t>(options_.delayTime * 1000000.0)));
    Report(PlayerPrintType::ADVERTISE_DONE);
    // Done after the delay, so the adjusted clock does not run ahead of the bag by that time.
    SetSysTime();
    Report(PlayerPrintType::KEY_HINT);
}

bool TixPlayer::DoPublish(const TixMsgEntity& entity, TixBuffer& buffer) {
    const std::int32_t r = entity.WriteMsg(buffer);
    if (r != bagfile::kOk) {
        TixLog::Error() << "Tixbag play: DoPublish WriteMsg to buff failed!";
        // Reported only if this is the first read failure of the play; later ones are counted and
        // logged.
        if (r == bagfile::kDecompressFailed && readFailures_ == 0U) {
            Report(PlayerPrintType::DECOMPRESS_DISCARD, echoInfo_);
        }
        ++readFailures_;
        return false;
    }
    // Set before PreparePubMsg, which prepares the bytes according to the bag version.
    bagVersion_ = entity.GetBagVersion();
    if (buffer.GetSize() == 0U) {
        TixLog::Error() << "Tixbag play: DoPublish Get buffer size failed!";
        return false;
    }
    TixLog::Verbose() << "Tixbag play: DoPublish message size is: " << buffer.GetSize();
    const Connection& connection = entity.GetConnection();
    const bool flag = connection.driverType == tix::wardend::DriverType::DDS && IsUsingRawData(connection);
    if (!PreparePubMsg(buffer, flag)) {
        TixLog::Error() << "Tixbag play: PreparePubMsg failed!";
        return false;
    }
    // Must precede the calls below: PauseEvent reads currentEventName_, and PublishOutgoing looks
    // up currentEventIndex_.
    SetMsgPubEventEntity(connection);
    // A skipped event counts as success and leaves the clock and the pause state untouched.
    if (IsSkipEvent()) {
        return true;
    }
    const std::uint64_t t = entity.GetTime();
    // The due time is set before any pause begins, so that a resume shifts this message's target
    // and not the previous one's.
    SetMsgPubTime(t);
    PauseStart();
    PauseEvent();
    // The message is held here, already prepared, and the flags are polled every 100 ms. A resume
    // or a stop falls through to PubMsg; a step publishes just this message and leaves the pause
    // in force.
    while (isPaused_.load() && !stopRequested_.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(std::chrono::microseconds(kPausePollMs * 1000));
        if (stepRequested_.load()) {
            PubStep(flag);
            playedProgress_.store(static_cast<double>(t - loopBagStart_) / 1000.0);
            return true;
        }
    }
    // From here until the timed wait in PubMsg ends, a resume makes no shift: that wait goes on
    // during a pause, so nothing has been delayed yet.
    isPausedStart_.store(true, std::memory_order_release);
    if (!PubMsg(t, flag)) {
        TixLog::Error() << "Tixbag play: PubMsg failed!";
        playedProgress_.store(static_cast<double>(t - loopBagStart_) / 1000.0);
        return false;
    }
    playedProgress_.store(static_cast<double>(t - loopBagStart_) / 1000.0);
    return true;
}

// Translates the bag time into a due time and hands both to the clock as its horizon. At rate 2, a
// message 3 ms after the start is due 1.5 ms after it, which is 1500000 ns.
void TixPlayer::SetMsgPubTime(std::uint64_t t) {
    echoInfo_.bagTime = static_cast<double>(t) / 1000.0;
    echoInfo_.playedTime.store(static_cast<double>(t - loopBagStart_) / 1000.0);
    std::lock_guard<std::mutex> lock(clockMutex_);
    sysTarget_ = static_cast<std::int64_t>(translator_.Translate(t));
    // The wait keeps what the translator's whole milliseconds drop: the
    // start within its millisecond and the fraction a rate other than 1 gives.
    const double offset =
        (static_cast<double>(t) - static_cast<double>(loopBagStart_)) * (1.0 / translator_.GetTimeRate());
    // A message not later than the start of the pass is due at the start itself.
    sysTargetNs_ = sysStartNs_ + (offset > 0.0 ? static_cast<std::int64_t>(offset * 1e6) : 0);
    clock_.SetBagHorizon(t);
    clock_.SetSysHorizonNs(sysTargetNs_);
}

void TixPlayer::PauseStart() {
    if (!startPaused_) {
        return;
    }
    // Cleared at once, so the initial pause happens a single time, even when the play loops.
    startPaused_ = false;
    isPaused_ = true;
    echoInfo_.isRunning = false;
    ProcessPause();
    if (!options_.quiet) {
        Report(PlayerPrintType::PLAY_STATUS, echoInfo_);
    }
}

// Pauses before the matching message goes out, so that message is the one held in DoPublish.
void TixPlayer::PauseEvent() {
    if (!IsPauseEvent()) {
        return;
    }
    isPaused_ = true;
    echoInfo_.isRunning = false;
    ProcessPause();
    if (!options_.quiet) {
        Report(PlayerPrintType::PLAY_STATUS, echoInfo_);
    }
}

bool TixPlayer::IsPauseEvent() const {
    if (!traceEnabled_ || !isTracing_.load()) {
        return false;
    }
    String pure;
    String uuid;
    // The options list plain event names, so the part without the uuid is what gets compared.
    TixCommon::GetNameAndUuid(currentEventName_, pure, uuid);
    TixLog::Verbose() << "[IsPauseEvent][eventName=" << currentEventName_ << ", pureEventName=" << pure
                      << ", uuid=" << uuid << "]";
    for (const auto& e : options_.pauseEvents) {
        if (e == pure) {
            return true;
        }
    }
    return false;
}

// Called after isPaused_ has changed. Entering a pause notes the time; leaving it moves the whole
// time base by the length of the pause. Paused at 1000 and resumed at 4000, everything still to
// come is due 3000 ms later.
void TixPlayer::ProcessPause() {
    std::lock_guard<std::mutex> lock(clockMutex_);
    const std::int64_t now = NowMs();
    if (isPaused_.load()) {
        pauseStart_ = now;
        return;
    }
    if (isPausedStart_.load(std::memory_order_acquire)) {
        TixLog::Verbose() << "Tixbag play: isPausedStart_ time wait is true";
        return;
    }
    const std::int64_t p = now - pauseStart_;
    translator_.ShiftSysClock(p);
    sysTarget_ += p;
    sysStartNs_ += p * 1000000LL;
    sysTargetNs_ += p * 1000000LL;
    // A wait in progress compares its own copy with this horizon, so the shift must reach the
    // clock as well.
    clock_.SetSysHorizonNs(sysTargetNs_);
}

// Makes the current message due now and keeps the spacing of those after it. If its target was
// 5000 and it is now 2000, the base moves by -3000, and a message once due at 5400 is due at 2400.
void TixPlayer::ShiftToNow() {
    std::lock_guard<std::mutex> lock(clockMutex_);
    clock_.StepClock();
    const std::int64_t nowNs = NowNs();
    translator_.ShiftSysClock(nowNs / 1000000LL - sysTarget_);
    sysStartNs_ += nowNs - sysTargetNs_;
}

void TixPlayer::LogPubSuccess() const {
    TixLog::Verbose() << "Tixbag play: pub msg success!";
    TixLog::Verbose() << "Event name: " << currentEventName_;
    TixLog::Verbose() << "Timestamp: " << echoInfo_.bagTime.load();
}

// Picks the pacing in a fixed order: immediate wins over everything, then a long gap is skipped,
// then a fixed frequency applies, and otherwise the recorded timing does.
bool TixPlayer::PubMsg(std::uint64_t t, bool flag) {
    if (options_.immediate) {
        return PubImmediate(flag);
    }
    std::uint64_t clockTime = 0U;
    {
        std::lock_guard<std::mutex> lock(clockMutex_);
        clockTime = clock_.GetTime();
    }
    // The subtraction is done in doubles because an unsigned one would wrap for a message older
    // than the clock. With skipEmpty at 2, a gap of 5000 ms is over the limit of 2000. The
    // default, the largest double, becomes infinity when multiplied, so no gap is skipped.
    if (static_cast<double>(t) - static_cast<double>(clockTime) > options_.skipEmpty * 1000.0) {
        return PubSkipEmpty(flag);
    }
    if (options_.frequency > kEpsilon) {
        return PubFrequency(flag);
    }
    std::uint32_t counter = 0U;
    for (;;) {
        TixPubClock snapshot;
        {
            std::lock_guard<std::mutex> lock(clockMutex_);
            if (clock_.HorizonReached()) {
                break;
            }
            // The wait runs on a copy so that the key thread can take the lock and shift the clock
            // meanwhile.
            snapshot = clock_;
        }
        // A stop ends only the wait: this message still goes out, and the loop in DoRun ends after
        // it.
        if (stopRequested_.load(std::memory_order_acquire)) {
            break;
        }
        // Progress is refreshed on every twentieth step of 50 ms, about once a second during a
        // long gap.
        if (counter >= 19U) {
            playedProgress_.store(static_cast<double>(snapshot.GetTime() - loopBagStart_) / 1000.0);
            counter = 0U;
        } else {
            ++counter;
        }
        // Sleep outside the lock; a pause shift lands in the next step.
        snapshot.RunClock(kClockStepMs);
        std::lock_guard<std::mutex> lock(clockMutex_);
        // If a resume moved the horizon during the sleep, the copy's bag time belongs to the old
        // horizon and is dropped.
        if (snapshot.GetSysHorizonNs() == clock_.GetSysHorizonNs()) {
            clock_.SetCurrentBagTime(snapshot.GetTime());
        }
    }
    // The due time has passed, so a pause from now on holds the next message and its length has to
    // be shifted again.
    isPausedStart_.store(false, std::memory_order_release);
    if (!DoPubMsg(flag)) {
        return false;
    }
    TixLog::Verbose() << "Tixbag play: Pub msg success for '" << currentEventName_ << "' in time "
                      << echoInfo_.bagTime.load();
    if (!options_.quiet) {
        Report(PlayerPrintType::PLAY_STATUS, echoInfo_);
    }
    return true;
}

bool TixPlayer::PubImmediate(bool flag) {
    {
        std::lock_guard<std::mutex> lock(clockMutex_);
        // The bag time jumps to this message, as no wait moves it forward in this mode.
        clock_.StepClock();
    }
    if (!DoPubMsg(flag)) {
        return false;
    }
    if (!options_.quiet) {
        Report(PlayerPrintType::PLAY_STATUS, echoInfo_);
    }
    return true;
}

bool TixPlayer::PubSkipEmpty(bool flag) {
    // The time base moves along with the jump; otherwise the later messages would still wait for
    // the gap that was left out.
    ShiftToNow();
    if (!DoPubMsg(flag)) {
        return false;
    }
    if (!options_.quiet) {
        Report(PlayerPrintType::PLAY_STATUS, echoInfo_);
    }
    LogPubSuccess();
    return true;
}

bool TixPlayer::PubFrequency(bool flag) {
    // Same choice as in PublishOutgoing: change modes 1 and 3 send raw-data events through the
    // ordinary publishers.
    const bool raw = flag && options_.changeMode != 1U && options_.changeMode != 3U;
    // Looked up before the wait, so an event without a publisher does not use up a period.
    if ((raw && rawPublishers_.count(currentEventIndex_) == 0U) ||
        (!raw && publishers_.count(currentEventIndex_) == 0U)) {
        TixLog::Error() << (raw ? "Tixbag play: DoPublish can't find eventName to publish using raw data!"
                                : "Tixbag play: DoPublish can't find eventName to publish!");
        return false;
    }
    // Whole milliseconds: 30 per second gives a period of 33 ms. Recorded times play no part in
    // this mode.
    const auto period = static_cast<std::int64_t>(1000.0 / options_.frequency);
    const std::int64_t due = lastPubSys_ + period;
    // Sliced so that a stop is seen; the last slice ends on the due time.
    const std::int64_t dueNs = due * 1000000LL;
    for (std::int64_t now = NowNs(); now < dueNs && !stopRequested_.load(std::memory_order_acquire);
         now = NowNs()) {
        const std::int64_t sliceEnd = now + kClockStepMs * 1000000LL;
        WaitUntilNs(std::min(dueNs, sliceEnd), dueNs <= sliceEnd);
    }
    (void)PublishOutgoing(flag, false);
    LogPubSuccess();
    // The next period counts from the actual publishing time, so a late message is not made up for
    // by a shorter interval.
    lastPubSys_ = NowMs();
    if (!options_.quiet) {
        Report(PlayerPrintType::PLAY_STATUS, echoInfo_);
    }
    return true;
}

void TixPlayer::PubStep(bool flag) {
    // The stepped message is taken as due now, so the messages after it keep their recorded
    // distance from it.
    ShiftToNow();
    if (!PublishOutgoing(flag, true)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(clockMutex_);
        // The shift above already covers the pause so far. Paused at 1000, stepped at 3000 and
        // resumed at 4500, the resume adds only 1500 ms.
        pauseStart_ = NowMs();
    }
    if (!options_.quiet) {
        Report(PlayerPrintType::PLAY_STATUS, echoInfo_);
    }
    LogPubSuccess();
    stepRequested_ = false;
}

// The result tells whether a publisher exists for the current event; what Publish itself returns
// is ignored.
bool TixPlayer::PublishOutgoing(bool flag, bool logMissing) {
    // Generic because the two maps hold different publisher types.
    const auto publish = [this, logMissing](auto& publishers, const char* missing) {
        const auto p = publishers.find(currentEventIndex_);
        if (p == publishers.end()) {
            if (logMissing) {
                TixLog::Error() << missing;
            }
            return false;
        }
        (void)p->second.Publish(outgoing_);
        return true;
    };
    if (!flag || options_.changeMode == 1U || options_.changeMode == 3U) {
        return publish(publishers_, "Tixbag play: DoPublish can't find eventName to publish!");
    }
    return publish(rawPublishers_, "Tixbag play: DoPublish can't find eventName to publish using raw data!");
}

bool TixPlayer::DoPubMsg(bool flag) {
    return PublishOutgoing(flag, true);
}

void TixPlayer::SetSysTime() {
    TixLog::Verbose() << "[TixPlayer][Wait to pub msg finished]";
    if (!options_.adjustClock) {
        return;
    }
    struct timespec ts {};
    // Milliseconds are split into seconds and nanoseconds: 1700000000123 becomes 1700000000 s and
    // 123000000 ns.
    ts.tv_sec = static_cast<time_t>(loopBagStart_ / 1000U);
    ts.tv_nsec = static_cast<long>((loopBagStart_ % 1000U) * 1000000U);
    if (SetRealTime(ts) == 0) {
        TixLog::Info() << "[TixPlayer][Set time][tvsec=" << ts.tv_sec << ",tvnsec=" << ts.tv_nsec << "]";
        // The clock is set again on every pass of a looped play, but success is reported once. The
        // failure flag below works the same way.
        if (!clockSetOnce_) {
            clockSetOnce_ = true;
            Report(PlayerPrintType::ADJUST_CLOCK_OK);
        }
    } else {
        TixLog::Error() << "[TixPlayer][Set time failed][error=" << errno << "]";
        if (!clockFailOnce_) {
            clockFailOnce_ = true;
            Report(PlayerPrintType::ADJUST_CLOCK_FAILED);
        }
    }
}

// Called when the loop has ended, so that messages already handed to the adapters can leave before
// Publish returns. A publisher without an adapter is passed over.
void TixPlayer::WaitForFlush() {
    const auto log = [](const PlayedEventIndex& k) {
        TixLog::Verbose() << "[TixPlay][Event wait for flush][serviceId=" << k.GetServiceId()
                          << ", instanceId=" << k.GetInstanceId()
                          << ", driverType=" << static_cast<std::uint32_t>(k.GetDriverType())
                          << ", eventId=" << k.GetEventId() << ", networkSegment=" << k.GetNetworkSegment()
                          << ", domainId=" << k.GetDomainId() << ", topicName=" << k.GetTopicName() << "]";
    };
    for (const auto& p : rawPublishers_) {
        log(p.first);
        if (auto adapter = p.second.GetAdapter()) {
            (void)adapter->WaitForFlush(10000U);
        }
    }
    for (const auto& p : publishers_) {
        log(p.first);
        if (auto adapter = p.second.GetAdapter()) {
            (void)adapter->WaitForFlush(10000U);
        }
    }
}

// ---- key controls ----

void TixPlayer::Pause() {
    const bool paused = !isPaused_.load();
    // The flag is stored before ProcessPause, which reads it to decide between noting the start of
    // a pause and shifting the clock.
    isPaused_ = paused;
    echoInfo_.isRunning = !paused;
    TixLog::Info() << (paused ? "isPaused_ value is true!" : "isPaused_ value is false!");
    ProcessPause();
    if (!options_.quiet) {
        Report(PlayerPrintType::PLAY_STATUS, echoInfo_);
    }
}

void TixPlayer::Step() {
    // The playing thread sees this in its pause loop, within about 100 ms, and PubStep clears it
    // after publishing.
    stepRequested_ = true;
}

void TixPlayer::Trace() {
    if (!traceEnabled_) {
        return;
    }
    const bool tracing = !isTracing_.load();
    isTracing_ = tracing;
    echoInfo_.isTracing = tracing;
    if (!options_.quiet) {
        Report(PlayerPrintType::PLAY_STATUS, echoInfo_);
    }
}

void TixPlayer::Stop() {
    // Release pairs with the acquire loads in the loops. No lock or log is used here, since a
    // signal handler may make this call.
    stopRequested_.store(true, std::memory_order_release);
}

// A fraction, not a percentage: 30 s played of 120 s gives 0.25. The divisor starts at 1000 and
// takes only non-zero lengths, so a call before the play starts gives 0.
double TixPlayer::GetPlayProgress() const {
    const double v = playedProgress_.load() / totalProgress_.load();
    TixLog::Verbose() << "GetPlayProgress: " << v * 100.0 << "%";
    return v;
}

}  // namespace tixbag
}  // namespace tix
