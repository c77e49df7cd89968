#ifndef TIX_TIXBAG_TIX_BAG_WRITER_H
#define TIX_TIXBAG_TIX_BAG_WRITER_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tix/tixbag/bag_results.h"
#include "tix/tixbag/event_msg.h"
#include "tix/tixbag/tix_bag_file.h"

namespace tix {
namespace tixbag {

// Writes a bag for an application: every message is flushed and synced, and
// Stop moves the finished file from its ".active" name to its final name.
class TixBagWriter {
  public:
    TixBagWriter(const std::string& bagName, const std::string& bagVersion,
                 FileCompressionType compressionType, const std::string& bagPath);
    ~TixBagWriter();
    TixBagWriter(const TixBagWriter&) = delete;
    TixBagWriter& operator=(const TixBagWriter&) = delete;

    // 0; 1 version unparsable; 4 empty name; 5 bad version; 6 relative
    // directory; 8 ".active" exists; 9 compressor; 10 open failed.
    [[nodiscard]] std::int32_t Init();
    // 0; 7 not open; 11 no payload; 12 message not initialised; 13 compression; 14 write.
    [[nodiscard]] std::int32_t Write(const std::shared_ptr<EventMsgInfo>& msg, std::uint64_t time);
    // 0; 7 not open; 13 last chunk lost; 15 close failed; 16 rename failed.
    [[nodiscard]] std::int32_t Stop();
    void BagFileSync() const;

    const std::string& GetTargetFileName() const { return targetFileName_; }
    const std::string& GetWriteFileName() const { return writeFileName_; }

  private:
    std::int32_t CheckInputParam();
    std::int32_t StopLocked();

    std::string bagName_;
    std::string targetFileName_;
    std::string writeFileName_;
    std::string activeFileName_;
    std::string bagVersion_;
    std::string bagPath_;
    FileCompressionType compressionType_;
    std::shared_ptr<TixBagFile> bagFile_;
    bool isOpen_{false};
    std::mutex mutex_;
};

}  // namespace tixbag
}  // namespace tix

#endif
