#ifndef KIBO_COLLECTORS_SYS_CALL_COLLECTOR_H
#define KIBO_COLLECTORS_SYS_CALL_COLLECTOR_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kibo/mission/basic_collector.h"
#include "kibo/utils/command.h"

namespace kibo {

// The keys of one strace summary row, in the column order that "-U" asks for.
extern const std::vector<std::string> g_sysCallColumns;

// One traced process name.
struct SysCallRecord {
    std::string name;
    std::string pids;  // every pid of the name, separated by blanks
    std::string logPath;
    // Its trace failed or ended early; said on a line of its own. Rows it left are real
    // and still written; without rows it is left out of the record.
    bool failed{false};
    // Its process exited before the trace's end: what it left covers only part of the
    // time asked for and is left out of the record (its log is kept).
    bool cutShort{false};
    // strace said it attached: a log without a call is then a process that made none.
    bool attached{false};
    double seconds{0.0};  // how long the trace ran
    // Its log was read: a record that was not (the parse stopped before it) is left out.
    bool parsed{false};
    std::vector<std::vector<std::string>> summaryRows;
    // One list of (start time, duration) per summary row, when details are saved.
    std::vector<std::vector<std::pair<std::string, std::string>>> callDetails;
};

// Attaches strace to the configured processes for `duration` seconds, all at once,
// and records the summary table (and, when asked, every single call) of each.
class SysCallCollector : public BasicCollector {
  public:
    explicit SysCallCollector(const std::string& name) : BasicCollector(name) {}
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

    // Parsing and record writing of finished logs (used by Collect, open to tests).
    bool ParseSysCallSummary(std::vector<SysCallRecord>& records) const;
    // False when the record could not be written.
    bool SaveSysCallJson(const std::vector<SysCallRecord>& records) const;
    void SetOutput(const std::string& jsonDir, const std::string& collectTime, bool saveDetails);
    // One strace run: its time limit in seconds, the pid text as one word, and the log
    // it writes through its standard output, which kibo creates (0600, no link followed).
    static Command StraceCommand(std::uint32_t seconds, const std::string& logPath,
                                 const std::string& pidText);

  private:
    bool ProcessSysCallInfo(const StopFlag* stopFlag);
    // False when no process was found; stopped tells of an interrupt of the traces.
    bool CollectSysCallInfo(std::vector<SysCallRecord>& records, const StopFlag* stopFlag, bool& stopped);
    static bool OrganizeCallDetails(const std::vector<std::string>& callLines, const std::string& logPath,
                                    const std::string& callName,
                                    std::vector<std::pair<std::string, std::string>>& details);

    std::uint32_t duration_{1};  // seconds
    std::vector<std::string> processNames_;
    bool saveDetailsToJson_{false};
    std::string outputDir_;
    std::string rawDataDir_;
    std::string jsonDir_;
    std::string collectTime_;
    std::string resultName_{"soc_sys_call_info"};
};

}  // namespace kibo

#endif
