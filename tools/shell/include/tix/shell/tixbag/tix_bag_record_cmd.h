#ifndef TIX_SHELL_TIXBAG_TIX_BAG_RECORD_CMD_H
#define TIX_SHELL_TIXBAG_TIX_BAG_RECORD_CMD_H

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "tix/shell/tixbag/tix_bag_command.h"
#include "tix/tixbag/tix_recorder.h"

namespace tix {
namespace tixbag {

enum TixBagRecordOpts : std::int32_t {
    RECORD_HELP = 0,
    RECORD_DURATION = 1,
    RECORD_OUTPUT_PREFIX = 2,
    RECORD_OUTPUT_NAME = 3,
    RECORD_SPLIT = 4,
    RECORD_MAX_SPLITS = 5,
    RECORD_SIZE = 6,
    RECORD_BUFFSIZE = 7,
    RECORD_LIMIT = 8,
    RECORD_ALL = 9,
    RECORD_PATH = 10,
    RECORD_SOMEIP_NETWORK = 11,
    RECORD_DDS_NETWORK = 12,
    RECORD_SKIP_FRAME = 13,
    RECORD_COMPRESSION = 14,
    RECORD_UUID = 15,
    RECORD_DOMAIN_ID = 16,
    RECORD_IP = 17,
};

// "tixbag record": records live events into bag files until stopped.
class TixBagRecordCmd : public TixBagCommand {
  public:
    using Extractor = std::function<std::int32_t(const String&, RecorderOptions&)>;

    TixBagRecordCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    void PrintHelpInfo() override;

    std::int32_t ExecuteCmd();
    // The options after the table and the cross checks, before recording
    // (0, or the result to return).
    std::int32_t BuildOptions(RecorderOptions& options);
    // Parses a command line (from "record" on) and builds its options, as
    // ExecuteCommand does before it records; help comes out as result 0
    // with helpShown set.
    std::int32_t ParseOptions(const std::vector<String>& args, RecorderOptions& options, bool& helpShown);
    std::int32_t StartRecord(const RecorderOptions& options) const;
    static void PrintRecordInfo(RecorderType code, const String& text);
    // The status line of a report, without its time stamp.
    static String RecordInfoText(RecorderType code, const String& text);

    // Option id -> extractor of its value.
    static const std::map<std::int32_t, Extractor>& Extractors();

  private:
    std::vector<TixCmdOpt> opts_;
    std::vector<TixCmdPara> paras_;
    // The recording itself failed: the recorder has said why, no help follows.
    mutable bool runFailed_{false};
};

}  // namespace tixbag
}  // namespace tix

#endif
