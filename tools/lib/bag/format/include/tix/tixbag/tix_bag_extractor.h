#ifndef TIX_TIXBAG_TIX_BAG_EXTRACTOR_H
#define TIX_TIXBAG_TIX_BAG_EXTRACTOR_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tix/tixbag/tix_view.h"

namespace tix {
namespace tixbag {

struct ExtractorOptions {
    std::string inputFile_;
    std::string outputFile_;
    std::vector<std::string> events_;
    std::uint64_t startTime_{0};
    std::uint64_t endTime_{0};
    std::uint16_t domainId_{1000};
    std::string network_;
};

// Copies the messages of some events within a time window into a new bag.
class TixBagExtractor {
  public:
    enum ExtractResult : std::int32_t {
        SUCCESS = 0,
        FILE_CONFLICT = 1,
        START_TIME_LIMIT = 2,
        END_TIME_LIMIT = 3,
        INVALID_TIME_RANGE = 4,
        NO_ENOUGH_SPACE = 5,
        NO_MESSAGE = 6,
        OPEN_INPUT_FAILED = 7,
        OUTPUT_FAILED = 8,
        READ_MESSAGE_FAILED = 9,
        INVALID_INPUT_NAME = 10,
        INVALID_OUTPUT_NAME = 11,
        COMPRESSOR_FAILED = 12,
        DECOMPRESSOR_FAILED = 13,
        COMPRESS_FAILED = 14,
        DECOMPRESS_FAILED = 15,
        RENAME_FAILED = 16,
        INVALID_DOMAIN_ID = 17,
        INVALID_NETWORK = 18,
    };
    enum State : std::int32_t { IDLE = 0, PREPARING = 1, WRITING = 2, STOPPED = 3 };

    TixBagExtractor(const std::string& inputFile, const std::string& outputFile,
                    const std::vector<std::string>& events, std::uint64_t startTime, std::uint64_t endTime);
    explicit TixBagExtractor(const ExtractorOptions& options);
    ~TixBagExtractor();

    ExtractResult Extract();
    void Stop();
    // State and fraction of the messages written, read together.
    std::pair<std::int32_t, double> GetExtractProgress() const;
    // Messages of the last run left out because their payload could not be read whole.
    std::uint64_t GetSkippedCount() const { return skipped_; }
    // Why a file was refused: a name, the input that cannot be read, or the
    // output that cannot be made or put in place; empty when not known.
    const std::string& GetFailureReason() const { return failureReason_; }

  private:
    ExtractResult CheckParam();
    ExtractResult DoExtract();
    bool QueryViewFromBag(TixBagFile& bag, TixView& view);
    ExtractResult WriteViewToFile(const TixBagFile& source, TixView& view, const std::string& activePath);
    ExtractResult WriteMsgEntityToBag(const TixMsgEntity& entity, TixBagFile& out);
    static std::string UpdateOutputName(const std::string& name);
    bool Stopped() const;

    ExtractorOptions options_;
    std::int32_t state_{IDLE};
    double progress_{0.0};
    mutable std::mutex mutex_;
    FileCompressionType compressionType_{FileCompressionType::NONE};
    std::uint32_t version_{CURRENT_BAG_VERSION};
    std::uint64_t written_{0};
    std::uint64_t skipped_{0};
    std::string failureReason_;
};

}  // namespace tixbag
}  // namespace tix

#endif
