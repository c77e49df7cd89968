// The recorder's options, its check and the run from start to end.
#include "tix/tixbag/tix_recorder.h"

#include <pthread.h>

#include <chrono>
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

std::atomic<TixRecorder::SteadyClock> g_steadyClock{nullptr};

std::uint64_t RealSteadyMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count()) /
           1000000ULL;
}

// Linux allows 15 characters and the terminating NUL.
void NameThisThread(const char* name) {
    char cut[16] = {};
    for (std::size_t i = 0; i < sizeof cut - 1 && name[i] != '\0'; ++i) {
        cut[i] = name[i];
    }
    (void)pthread_setname_np(pthread_self(), cut);
}

template <typename Body>
std::thread NamedThread(const char* name, Body body) {
    return std::thread([name, body]() {
        NameThisThread(name);
        body();
    });
}

}  // namespace

void TixRecorder::SetSteadyClockForTest(SteadyClock clock) {
    g_steadyClock.store(clock);
}

TixRecorder::TixRecorder(const RecorderOptions& options)
    : options_(options),
      bag_(std::make_shared<TixBagFile>()),
      nodeHandle_(std::make_shared<tix::com::NodeHandle>("")),
      clientManager_(tixtools::common::ToolsCommonClientManager::GetInstance()),
      netProcess_(tixtools::utils::NetProcess::GetInstance()),
      subscribeQueueSize_(20U) {
    TixLog::InitLog();
    // A name already taken is refused by the open itself, never truncated.
    bag_->SetExclusiveCreate(true);
    // Each file of a split recording gives the times of its own messages.
    bag_->SetRecordTimesFromMessages(options_.split);
    writingEnabled_.store(true);
}

TixRecorder::~TixRecorder() {
    // Late callbacks of subscriptions must not reach a destroyed recorder.
    std::map<String, SubscriberPair> subscribers;
    {
        std::lock_guard<std::mutex> lock(subscribersMutex_);
        subscribers.swap(subscribers_);
    }
    for (auto& entry : subscribers) {
        entry.second.first.Shutdown();
        if (entry.second.second) {
            entry.second.second->Release();
        }
    }
    nodeHandle_->Shutdown();
}

void TixRecorder::RecorderRegisterCallback(const Callback& callback) {
    recorderCallback_ = callback;
}

void TixRecorder::Report(RecorderType type, const String& text) const {
    if (recorderCallback_) {
        recorderCallback_(type, text);
    }
}

void TixRecorder::ReportFailure(RecorderType type, const String& text, const String& reason) const {
    Report(type, text);
    if (!reason.empty()) {
        Report(RecorderType::FAILURE_REASON, reason);
    }
}

void TixRecorder::Start() {
    std::lock_guard<std::mutex> lock(recordStateMutex_);
    TixLog::Info() << "Set doRecordEnabled true!";
    doRecordEnabled.store(true, std::memory_order_release);
}

void TixRecorder::Stop() {
    doRecordEnabled.store(false, std::memory_order_release);
}

bool TixRecorder::RecordReady() const {
    return Enabled();
}

bool TixRecorder::CheckTheRecorderOptions() const {
    bool ok = true;
    const RecorderOptions& o = options_;
    if (o.chunkSize == 0U) {
        TixLog::Error() << "TixRecorder RecorderOptions.chunkSize is error![RecorderOptions.chunkSize="
                        << o.chunkSize << "]";
        ok = false;
    }
    if (o.limit > 65535U && o.limit != 10000000U) {
        TixLog::Error() << "TixRecorder RecorderOptions.limit is error![RecorderOptions.limit=" << o.limit
                        << "]";
        ok = false;
    }
    if (o.skipFrame > 65535U) {
        TixLog::Error() << "TixRecorder RecorderOptions.skipFrame is error![RecorderOptions.skipFrame="
                        << o.skipFrame << "]";
        ok = false;
    }
    if (static_cast<std::uint32_t>(o.compressionType) > 2U) {
        TixLog::Error() << "TixRecorder RecorderOptions.compressionType is error!";
        ok = false;
    }
    if (o.maxSize > 68718428160ULL) {
        TixLog::Error() << "TixRecorder RecorderOptions.maxSize is error![RecorderOptions.maxSize="
                        << o.maxSize << "]";
        ok = false;
    }
    if (o.maxSplits > 65535U) {
        TixLog::Error() << "TixRecorder RecorderOptions.maxSplits is error![RecorderOptions.maxSplits="
                        << o.maxSplits << "]";
        ok = false;
    }
    if (o.maxDuration > 65535U) {
        TixLog::Error() << "TixRecorder RecorderOptions.maxDuration is error![RecorderOptions.maxDuration="
                        << o.maxDuration << "]";
        ok = false;
    }
    if (o.minSpace == 0U) {
        TixLog::Error() << "TixRecorder RecorderOptions.minSpace is error![RecorderOptions.minSpace="
                        << o.minSpace << "]";
        ok = false;
    }
    if (o.domainId > 63U && o.domainId != 1000U) {
        TixLog::Error() << "TixRecorder RecorderOptions.domainId is error![RecorderOptions.domainId="
                        << o.domainId << "]";
        ok = false;
    }
    return ok;
}

std::int32_t TixRecorder::Run() {
    if (!CheckTheRecorderOptions()) {
        TixLog::Error() << "TixRecorder the RecorderOptions is error!";
        Report(RecorderType::INVALID_OPTIONS, "");
        return -1;
    }
    if (options_.events.empty() && !options_.recordAll) {
        TixLog::Warn() << "Recorder no event specified.";
        return -1;
    }
    Start();
    if (TixCommon::InitializeNode("UndefinedNodeName", "/tixtools") == -1) {
        TixLog::Warn() << "Roslike init failed.";
    }
    // The file is made once a daemon is found: a recording stopped before
    // one came up leaves no empty bag behind.
    clientManager_->FindWardendService();
    if (!WaitForDaemon()) {
        TixLog::Warn() << "Recorder stopped before a wardend was found.";
        Report(RecorderType::NO_DAEMON, "");
        Disable();
        return -1;
    }
    StartWriting();
    // Only a first file that could not be opened ends the run here. A stop
    // that came just after the open goes through the threads, which end at
    // once, so that the file is closed and renamed as an empty bag.
    if (!fileOpened_) {
        return -1;
    }
    GetEventList();
    InitStartTime();
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_ = std::make_unique<std::deque<OutgoingMessage>>();
        queueBytes_ = 0U;
        queuePeakBytes_ = 0U;
    }
    std::thread subscribeThread = NamedThread("tixbag_dosub", [this]() { Subscribe(); });
    std::thread writeThread = NamedThread("tixbag_dowrite", [this]() { DoRecord(); });
    std::thread flushThread = NamedThread("tixbag_dobaghandle", [this]() { BagHandle(); });
    writeThread.join();
    subscribeThread.join();
    flushThread.join();
    // Every subscription, also of keys that left the event list, ends here.
    {
        std::lock_guard<std::mutex> lock(subscribersMutex_);
        for (auto& entry : subscribers_) {
            entry.second.first.Shutdown();
            if (entry.second.second) {
                entry.second.second->Release();
            }
        }
    }
    nodeHandle_->Shutdown();
    DeleteBuffQueue();
    StopWriting();
    KeepSplitsAtEnd();
    std::uint64_t received = 0U;
    std::uint64_t dropped = 0U;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        received = receivedCount_;
        dropped = droppedCount_;
    }
    TixLog::Info() << "Recorder run finish.[received=" << received << ", dropped=" << dropped << "]";
    // A bag that could not be written, closed or moved fails the run, and
    // so does a recording the disk space ended.
    return writeFailed_.load() || diskLow_.load() ? -1 : 0;
}

bool TixRecorder::WaitForDaemon() const {
    // The lookup goes on for the life of the process and finds a daemon
    // whenever it comes up: the wait ends with one, or with a stop.
    bool told = false;
    while (clientManager_->GetProxyListSize() == 0U) {
        if (!Enabled()) {
            return false;
        }
        if (!told) {
            TixLog::Info() << "Recorder waits for a wardend.";
            Report(RecorderType::WAITING_FOR_DAEMON, "");
            told = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void TixRecorder::InitStartTime() {
    startRealTime_ = GetCurrentRealTime();
    startMonotonicTime_ = GetCurrentMonotonicTime();
    splitStartTime_ = startMonotonicTime_;
    lastDropWarnTime_ = startMonotonicTime_;
    TixLog::Verbose() << "Recorder start countdown[startRealtime = " << startRealTime_
                      << ", startMonotonicTime = " << startMonotonicTime_ << "]";
}

void TixRecorder::DeleteBuffQueue() {
    TixLog::Info() << "Recorder queue_ deleting.";
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.reset();
    queueBytes_ = 0U;
}

std::uint64_t TixRecorder::GetCurrentRealTime() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count()) /
           1000ULL;
}

std::uint64_t TixRecorder::GetCurrentMonotonicTime() const {
    const SteadyClock clock = g_steadyClock.load();
    return clock != nullptr ? clock() : RealSteadyMs();
}

std::uint64_t TixRecorder::ChangeMonotonicToRealTime(std::uint64_t monotonicMs) const {
    return startRealTime_ + monotonicMs - startMonotonicTime_;
}

void TixRecorder::SetStartTime() const {
    bag_->SetStartTime();
}

void TixRecorder::SetStopTime() const {
    bag_->SetStopTime();
}

}  // namespace tixbag
}  // namespace tix
