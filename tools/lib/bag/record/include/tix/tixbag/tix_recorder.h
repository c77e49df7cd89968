#ifndef TIX_TIXBAG_TIX_RECORDER_H
#define TIX_TIXBAG_TIX_RECORDER_H

// Records live events into bag files. One recorder performs one recording:
// Run blocks until it ends; Stop (safe in a signal handler) ends it.
//
// Threads: the caller of Run; "tixbag_dosub" (discovery and subscription,
// one pass a second); "tixbag_dowrite" (takes queued messages, writes and
// splits files); "tixbag_dobaghan" (flushes and syncs the open file every
// 200 ms, gives the memory of a burst back once the queue has drained); and
// the runtime's receive threads (one thread group per subscription), which
// queue samples under a byte budget.
//
// Lock order: TixCommon::modifyConfigMutex_ -> subscribeTypeMutex_;
// queueMutex_ -> eventListMutex_ -> counterMutex_; queueMutex_ ->
// subscribeTypeMutex_; queueMutex_ -> notifyMutex_; eventListMutex_ ->
// subscribeTypeMutex_. fileMutex_ and typeDefinitionMutex_ nest inside
// nothing of the recorder's.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <set>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ara/core/string.h"
#include "tix/cm/type/recv_buffer.h"
#include "tix/com/com_types.h"
#include "tix/com/entities.h"
#include "tix/com/thread_group.h"
#include "tix/tixbag/bag_types.h"
#include "tix/tools/tix_dp_adapter_handler.h"
#include "tix/tools/tix_event_info.h"
#include "tix/wardend/records.h"

namespace tix {
namespace com {
class NodeHandle;
}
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

// The options of one recording; the member initialisers are the values the
// record command starts from.
struct RecorderOptions {
    RecorderOptions() = default;
    RecorderOptions(const RecorderOptions&) = default;
    RecorderOptions& operator=(const RecorderOptions&) = default;
    ~RecorderOptions() = default;

    bool recordAll{false};
    bool appendDate{false};
    String prefix;
    String name;
    std::uint32_t buffSize{268435456U};  // bytes; 0 = unlimited
    std::uint32_t chunkSize{786432U};    // only checked
    std::uint32_t limit{10000000U};      // messages per event; 0 = no limit
    std::uint32_t skipFrame{0U};         // one in skipFrame; 0 = all
    FileCompressionType compressionType{FileCompressionType::NONE};
    bool split{false};
    std::uint64_t maxSize{0U};      // bytes per file; 0 = no limit
    std::uint32_t maxSplits{0U};    // files kept; 0 = all
    std::uint32_t maxDuration{0U};  // seconds per file; 0 = no limit
    std::vector<String> events;
    std::uint64_t minSpace{1073741824ULL};
    String path;  // ends with "/"; empty = current directory
    String someipNet;
    String ddsNet;
    String uuid;
    std::uint16_t domainId{1000U};
    String ip;
};

// Status codes handed to the recorder's callback with a text.
enum class RecorderType : std::uint8_t {
    SUBSCRIBING = 0,
    RECORDING_TO = 1,
    CLOSING_TO = 2,
    DISK_SPACE_LOW = 3,
    SAME_FILE_NAME = 4,
    UNKNOWN_EVENT = 5,
    OPEN_PATH_FAILED = 6,
    NO_SOMEIP_NETWORK = 7,
    SOMEIP_RECORD_FAILED = 8,
    DDS_RECORD_FAILED = 9,
    INVALID_OPTIONS = 10,
    BUFFER_DROP = 11,
    COMPRESSION_DISABLED = 12,
    CHUNK_COMPRESSION_FAILED = 13,
    CLOSE_FAILED = 14,
    RENAME_FAILED = 15,
    // Stopped while no daemon had been found yet: nothing was recorded, no
    // file was made.
    NO_DAEMON = 16,
    // No daemon is found yet: the recording waits for one (said once).
    WAITING_FOR_DAEMON = 17,
    // Why the file of the report just made could not be opened, closed or
    // moved (the text).
    FAILURE_REASON = 18,
    // A closed file of a split recording that held no message was deleted
    // to keep maxSplits (its path).
    REMOVED_EMPTY = 19,
};

// State of one event key's subscription.
enum class SubscribeType : std::uint8_t { ACCEPTING = 0, LIMIT_REACHED = 1, UNSUBSCRIBED = 2 };

// One received sample waiting in the recorder's queue.
struct OutgoingMessage {
    std::uint64_t time{0U};  // steady clock, ms
    String event;            // event key
    String eventName;        // the key without its uuid
    String dataType;
    tix::wardend::DriverType driverType{tix::wardend::DriverType::DDS};
    // The payload: bytes built here (a data-plane chain), or else the
    // received bytes, shared with the receive buffer and never written.
    // Both empty: nothing to queue.
    std::vector<std::uint8_t> buffer;
    tix::cm::type::RecvBuffer received;

    const std::uint8_t* Data() const { return buffer.empty() ? received.GetData() : buffer.data(); }
    std::size_t Size() const { return buffer.empty() ? received.GetSize() : buffer.size(); }
    bool Empty() const { return Size() == 0U; }
};

// A file name, a queue of messages and a time. Exported; the recorder does
// not use it.
struct OutgoingQueue {
    OutgoingQueue(const String& fileName, std::queue<OutgoingMessage> messages, std::uint64_t queueTime)
        : filename(fileName), queue(std::move(messages)), time(queueTime) {}
    String filename;
    std::queue<OutgoingMessage> queue;
    std::uint64_t time{0U};
};

class TixRecorderTestPeer;

class TixRecorder {
  public:
    using Callback = std::function<void(RecorderType, const String&)>;
    using SubscriberPair = std::pair<tix::com::Subscriber, std::unique_ptr<tix::com::utils::ThreadGroup>>;

    // Identity of a subscribed DDS event.
    struct DDSEventIndexInfo {
        std::uint16_t serviceId{0U};
        std::uint16_t instanceId{0U};
        String networkSegment;
        String topicName;
        std::uint16_t domainId{0U};
    };
    // Identity of a subscribed SOME/IP event.
    struct SOMEIPEventIndexInfo {
        std::uint16_t serviceId{0U};
        std::uint16_t instanceId{0U};
        String networkSegment;
        std::uint16_t eventId{0U};
    };

    // Test seam: the steady clock (ms) and the pause between subscribe
    // passes. Process-wide; null / 0 restore the real clock and 1 s.
    using SteadyClock = std::uint64_t (*)();
    static void SetSteadyClockForTest(SteadyClock clock);
    static void SetSubscribePassForTest(std::uint32_t milliseconds);

    explicit TixRecorder(const RecorderOptions& options);
    ~TixRecorder();
    TixRecorder(const TixRecorder&) = delete;
    TixRecorder& operator=(const TixRecorder&) = delete;

    // ---- options and lifecycle ----
    void RecorderRegisterCallback(const Callback& callback);
    // -1 when it stopped before the worker threads started, when a bag could
    // not be written, closed or moved, or when it stopped for lack of disk
    // space; else 0.
    std::int32_t Run();
    void Start();
    void Stop();
    bool RecordReady() const;
    bool CheckTheRecorderOptions() const;
    void InitStartTime();
    void DeleteBuffQueue();
    std::uint64_t GetCurrentRealTime() const;
    std::uint64_t GetCurrentMonotonicTime() const;
    std::uint64_t ChangeMonotonicToRealTime(std::uint64_t monotonicMs) const;
    void SetStartTime() const;
    void SetStopTime() const;

    // ---- receive path ----
    // `lost`: samples the runtime lost just before this one; they count as dropped.
    void SubscribeCallback(const String& key, const tix::cm::type::RecvBuffer& buffer,
                           std::uint64_t lost = 0U);
    void SubscribeMbufCallback(const String& key, const tix::cm::type::RecvBuffer& buffer,
                               std::uint64_t lost = 0U);
    void CountLost(std::uint64_t lost);
    bool CheckSkipFrame(const String& key);
    OutgoingMessage PrepareOutOutgoingMessage(const String& key, const tix::cm::type::RecvBuffer& buffer);
    OutgoingMessage PrepareOutOutgoingMbufMessage(const String& key, const tix::cm::type::RecvBuffer& buffer);
    std::vector<std::uint8_t> PrepareOutgoingMbufChain(const std::vector<tix::OutMbufData>& chain,
                                                       const std::vector<std::uint8_t>& header) const;
    void DoQueue(const String& key, OutgoingMessage& message);
    void CheckLimit(const String& key);

    // ---- writer, splitting, files ----
    void DoRecord();
    void DoRecordHandle();
    // from: steady time (ms) the new file's header starts at while it is
    // written, the split's (no message of the file is older); 0: the clock
    // now, for the first file.
    void StartWriting(std::uint64_t from = 0U);
    void StopWriting();
    void UpdateFileNames();
    String TimeToStr() const;
    // message: steady time (ms) of the message about to be written, which
    // begins the next file when this one is full.
    bool CheckSize(std::uint64_t message = 0U);
    bool CheckDuration(std::uint64_t t);
    void DoSplit(std::uint64_t t, std::uint64_t periodMs);
    void CheckNumSplits();
    // The end of a split recording: the last file counts against maxSplits.
    void KeepSplitsAtEnd();
    bool CheckStop();
    bool WriteEventMsg(const OutgoingMessage& message);
    // Writes the open chunk once it has been open for kChunkAgeMs: a killed
    // recording loses at most about that much. False when writing failed.
    bool CloseAgedChunk();
    bool InsertMsgDef(const String& key, const String& dataType);
    bool CheckDisk();
    void BagHandle();
    // Gives what the queue's messages held back to the system once the
    // queue has drained after a burst (flush thread).
    void GiveBackAfterBurst();

    // ---- discovery ----
    void GetEventList();
    std::vector<tixevent::TixEventInfo> FilterPreSubscribeEvent(
        const std::vector<tixevent::TixEventInfo>& records) const;
    bool IsQueried(const String& name) const;
    bool ShouldSubscribe(const String& key) const;
    bool IsSubscribed(const String& key) const;
    bool IsRepeatedEvent(const tix::wardend::EventInfoWithPubSub& record, const String& key) const;
    void GetAllDataType();
    void GetDataTypeRefList();
    void GetPubSub(const std::vector<tix::wardend::EventInfoWithPubSub>& answer,
                   std::vector<tix::wardend::EventInfoWithPubSub>& list) const;

    // ---- subscription ----
    void Subscribe();
    void SubscribeEvent(const String& key);
    void DoSubscribe(const String& key, const std::vector<tix::wardend::EventInfoWithPubSub>& records);
    // (ok, has a DDS entry, has a SOME/IP entry)
    std::tuple<bool, bool, bool> RegistConfig(const String& key,
                                              const std::vector<tix::wardend::EventInfoWithPubSub>& records);
    SubscriberPair SubscribeDdsRawDataEvent(const String& key, bool e2e);
    SubscriberPair SubscribeCommonEvent(const String& key, bool e2e);
    void DealWithSubscribedEvent(const String& key, const tix::wardend::EventInfoWithPubSub& record,
                                 bool isDds, bool isSomeip);
    void HandleSub(const String& key, SubscriberPair&& pair);
    void PrintInfo(tix::wardend::DriverType driverType, const String& key);
    void PrintE2ECheckResult(const String& key, const tix::com::SampleInfo& info) const;
    void UnSubscribeCheck();
    void UnSubscribeAll();
    void UnSubscribeEvent(const String& key);

    // The text of an E2E check status ("Unknown(<n>)" outside the table).
    static String E2EStatusText(std::uint32_t status);

  private:
    friend class TixRecorderTestPeer;

    void Report(RecorderType type, const String& text) const;
    // The report, then its reason on a line of its own (none when empty).
    void ReportFailure(RecorderType type, const String& text, const String& reason) const;
    // Deletes closed files of the split recording, the oldest without a
    // message first, until `keep` are left; one with messages only when
    // withMessages (a file with messages needs the room).
    void RemoveOldSplits(std::size_t keep, bool withMessages);
    bool Enabled() const { return doRecordEnabled.load(std::memory_order_acquire); }
    void Disable() { doRecordEnabled.store(false, std::memory_order_release); }
    void ChunkCompressionFailed(const char* logLine);
    // A message of key with its name, types and receive time; bufferKind names
    // the receive path in the log line.
    OutgoingMessage StartOutgoingMessage(const String& key, const char* bufferKind);
    // The key's subscription takes samples.
    bool Accepting(const String& key);
    // A received sample, counted, thinned, prepared and queued.
    void ReceiveSample(const String& key, const tix::cm::type::RecvBuffer& buffer, std::uint64_t lost,
                       bool rawData);
    // One subscription of key with a thread of its own; rawData: its samples
    // are data-plane buffers.
    SubscriberPair SubscribeKey(const String& key, bool e2e, bool rawData);
    // True once a daemon has been found, false when the recording was
    // stopped before.
    bool WaitForDaemon() const;
    // A subscription that is not shut down.
    bool AnySubscriptionActive() const;
    // The stop rule of named mode, checked after a failure.
    void CheckAllRequestedFailed();
    void FillCounters();

    RecorderOptions options_;
    std::atomic<bool> doRecordEnabled{false};
    std::mutex recordStateMutex_;
    bool fileOpened_{false};
    std::atomic<bool> writingEnabled_{true};

    std::unique_ptr<std::deque<OutgoingMessage>> queue_;
    std::uint64_t queueBytes_{0U};
    // The most the queue held since its memory last went back to the system.
    std::uint64_t queuePeakBytes_{0U};
    std::uint64_t receivedCount_{0U};
    std::uint64_t droppedCount_{0U};
    std::mutex queueMutex_;
    std::condition_variable queueCondition_;
    std::shared_mutex notifyMutex_;

    std::uint64_t startRealTime_{0U};
    std::uint64_t startMonotonicTime_{0U};
    std::uint64_t splitStartTime_{0U};
    std::uint64_t lastDropWarnTime_{0U};

    std::shared_ptr<TixBagFile> bag_;
    std::mutex fileMutex_;
    String targetFileName_;
    String writeFileName_;
    String activeFileName_;
    std::uint64_t splitCount_{0U};
    // Closed files of a split recording, oldest first (kept when maxSplits
    // is not 0), and whether each holds a message.
    struct ClosedBag {
        String path;
        bool messages{false};
    };
    std::vector<ClosedBag> bagFiles_;
    // Messages written into the file being written.
    std::uint64_t fileMessages_{0U};
    // The last file closed was moved to its final name.
    bool lastClosed_{false};
    std::uint64_t compressErrorCount_{0U};
    std::map<String, String> msgDefs_;
    // Steady-clock time the open chunk got its first message.
    std::uint64_t chunkOpenedAt_{0U};
    static constexpr std::uint64_t kChunkAgeMs = 1000U;
    // Writing, closing or moving a bag failed: the run fails.
    std::atomic<bool> writeFailed_{false};
    // The recording was stopped for lack of disk space: the run fails.
    std::atomic<bool> diskLow_{false};

    Callback recorderCallback_;
    std::shared_ptr<tix::com::NodeHandle> nodeHandle_;
    std::shared_ptr<tixtools::common::ToolsCommonClientManager> clientManager_;
    std::shared_ptr<tixtools::utils::NetProcess> netProcess_;
    std::uint32_t subscribeQueueSize_{20U};

    // discovery
    std::vector<String> eventList_;
    std::map<String, tixevent::TixEventInfo> queriedEvents_;
    std::vector<tixevent::TixEventInfo> allEventInfo_;
    // Every daemon's records of all events, asked for once at the start of
    // a pass; the pass finds and subscribes its events from them (one
    // question a pass, however many names). passWhole_: every daemon
    // answered; a name missing from an answer that is not whole may exist.
    std::vector<tix::wardend::EventInfoWithPubSub> passRecords_;
    bool passWhole_{false};
    std::set<String> requestedEvents_;
    std::map<String, bool> warnedEvents_;
    std::map<String, std::uint32_t> limitCounts_;
    std::map<String, std::uint32_t> skipFrameCounts_;
    std::map<String, String> typeDefinitions_;
    std::map<String, std::vector<String>> typeRefLists_;
    mutable std::mutex eventListMutex_;
    // Guards limitCounts_ and skipFrameCounts_ (subscribe thread inserts,
    // receive threads update).
    mutable std::mutex counterMutex_;
    mutable std::mutex typeDefinitionMutex_;

    // subscription
    std::set<String> subscribedEvents_;
    std::set<String> failedEvents_;
    std::map<String, SubscriberPair> subscribers_;
    std::map<String, SubscribeType> subscribeTypes_;
    mutable std::mutex subscribeTypeMutex_;
    // Read by the receive and write threads while the subscribe thread adds
    // keys: guarded by keyInfoMutex_.
    std::map<String, tix::wardend::EventInfo> eventInfos_;
    std::map<String, String> dataTypes_;
    std::map<String, tix::wardend::DriverType> driverTypes_;
    std::map<String, tix::wardend::SerializeConfig> serializeConfigs_;
    mutable std::shared_mutex keyInfoMutex_;
    // subscribers_ is filled by the subscribe thread and shut down by the
    // write thread.
    mutable std::mutex subscribersMutex_;
    std::map<String, DDSEventIndexInfo> ddsEventIndex_;
    std::map<String, SOMEIPEventIndexInfo> someipEventIndex_;
    bool ddsSubFailed_{false};
    bool someipSubFailed_{false};
    std::uint64_t diskCheckCount_{0U};
    // The write thread's end wakes the pauses of the flush and subscribe
    // threads (Stop itself only sets the flag: it runs in signal handlers).
    std::mutex pauseMutex_;
    std::condition_variable pauseCondition_;
    // Waits up to ms, less when the write thread has ended.
    void Pause(std::uint32_t ms);
    void EndPauses();
    bool writerEnded_{false};
    // Wakes the flush thread for a flush and sync now.
    void RequestSync();
    bool syncRequested_{false};
    // When GiveBackAfterBurst last gave memory back (flush thread only).
    std::chrono::steady_clock::time_point lastGiveBack_{};
    bool gaveBack_{false};
};

}  // namespace tixbag
}  // namespace tix

#endif
