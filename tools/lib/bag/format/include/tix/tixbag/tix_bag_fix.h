#ifndef TIX_TIXBAG_TIX_BAG_FIX_H
#define TIX_TIXBAG_TIX_BAG_FIX_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "tix/tixbag/tix_view.h"

namespace tix {
namespace base {
class AtomicFile;
}
namespace tixbag {

struct FixOptions {
    std::string fileName_;
    std::string path_;
};

// What one report is about: a file or path name and, for progress reports,
// the messages written so far out of the messages to write.
struct FixEchoInfo {
    FixEchoInfo() = default;
    explicit FixEchoInfo(std::string text) : echoText_(std::move(text)) {}
    FixEchoInfo(const FixEchoInfo& other)
        : echoText_(other.echoText_),
          fixedCount_(other.fixedCount_.load()),
          totalCount_(other.totalCount_.load()) {}
    FixEchoInfo& operator=(const FixEchoInfo& other) {
        echoText_ = other.echoText_;
        fixedCount_ = other.fixedCount_.load();
        totalCount_ = other.totalCount_.load();
        return *this;
    }

    std::string echoText_;
    std::atomic<std::uint32_t> fixedCount_{0};
    std::atomic<std::uint32_t> totalCount_{0};
};

enum class FixPrintType : std::uint8_t {
    OPEN_ACTIVE_FILE = 0,
    OPEN_ACTIVE_FILE_FAILED = 1,
    NO_MESSAGE = 2,
    PROGRESS = 3,
    FIX_DONE = 4,
    NO_ENOUGH_SPACE = 5,
    CREATE_OUTPUT_FAILED = 6,
    COMPRESSOR_FAILED = 7,
    DECOMPRESSOR_FAILED = 8,
    COMPRESS_FAILED = 9,
    DECOMPRESS_FAILED = 10,
    CLOSE_FAILED = 11,
    RENAME_FAILED = 12,
};

// Turns an unfinished ".bag.active" file into a closed "_repair.bag".
class TixBagFix {
  public:
    using PrintCallback = std::function<void(FixPrintType, const FixEchoInfo&)>;

    explicit TixBagFix(const FixOptions& options);
    ~TixBagFix();

    void RegPrintCallback(const PrintCallback& callback) { printCallback_ = callback; }
    // True when the repaired file is in place (also after a Stop).
    bool Fix();
    void Stop() { stopFlag_ = true; }
    double GetFixProgress() const;
    void PrintUserInfo(FixPrintType type, const FixEchoInfo& info) const;

    const std::string& GetTargetFileName() const { return targetFileName_; }
    const std::string& GetWriteFileName() const { return writeFileName_; }
    // Messages left out because their payload could not be read whole.
    std::uint64_t GetSkippedCount() const { return skippedCount_; }
    // Why the file could not be read, or the output could not be made or put
    // in place; empty when not known.
    const std::string& GetFailureReason() const { return failureReason_; }
    // What a repair that placed its file did: the messages and chunks kept
    // and what of the file was left out; empty otherwise.
    const std::string& GetRepairNote() const { return repairNote_; }

  private:
    bool OpenRead();
    bool Run();
    bool DoRun(TixView& view);
    bool CheckDisk();
    bool WriteMsgEntityToBag(const TixMsgEntity& entity, TixBagFile& out);
    bool CheckRepairedFile(std::uint64_t expected);
    bool HandleAcitveFile(base::AtomicFile& output);
    void ReportCompressFailure();

    PrintCallback printCallback_;
    std::string fileName_;
    std::string path_;
    std::string targetFileName_;
    std::string writeFileName_;
    std::atomic<bool> stopFlag_{false};
    bool lowSpace_{false};
    FixEchoInfo echoInfo_;
    std::atomic<std::uint32_t> fixedCount_{0};
    std::atomic<std::uint32_t> totalCount_{1};
    std::shared_ptr<TixBagFile> bagFile_;
    std::uint32_t version_{CURRENT_BAG_VERSION};
    FileCompressionType compressionType_{FileCompressionType::NONE};
    std::uint64_t chunkErrorCount_{0};
    std::uint64_t skippedCount_{0};
    std::string failureReason_;
    std::string repairNote_;
    std::string RepairNote() const;
};

}  // namespace tixbag
}  // namespace tix

#endif
