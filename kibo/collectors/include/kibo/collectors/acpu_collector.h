#ifndef KIBO_COLLECTORS_ACPU_COLLECTOR_H
#define KIBO_COLLECTORS_ACPU_COLLECTOR_H

#include <string>
#include <vector>

#include "kibo/collectors/acpu_collector_info.h"
#include "kibo/mission/basic_collector.h"
#include "kibo/utils/output_file.h"

namespace kibo {

// Samples the ACPU event scheduler's node files for the configured processes into
// sectioned logs under raw_data/acpu/ and writes one "soc_acpu_info" record.
class AcpuCollector : public BasicCollector {
  public:
    explicit AcpuCollector(const std::string& name) : BasicCollector(name) {}
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

    const AcpuInfo& Info() const { return acpuInfo_; }

    // One step of a command chain: its text as a shell line, for messages, and
    // what it does. A chain runs its steps until one fails.
    struct Step {
        enum class Kind { kWrite, kAppendText, kAppendFile, kRemove };
        Kind kind;
        std::string path;    // the file written, appended to or removed
        std::string source;  // kAppendFile: the file copied; otherwise the text
        std::string text;    // the shell line
    };
    using Chain = std::vector<Step>;
    // True when every step succeeded; false at the first that failed.
    bool RunChain(const Chain& chain) const;
    // The steps joined by " && ".
    static std::string ChainText(const Chain& chain);

    // The first line of the process table "<pid>,<name>,<n>,<n>,<n>" for this exact
    // name (characters with a meaning in patterns match themselves); nullptr if none.
    static const std::string* FindProcessLine(const std::vector<std::string>& lines, const std::string& name);
    // The first line of the thread table "<cid>,<pid>,<n>,<something>"; nullptr if none.
    static const std::string* FindThreadLine(const std::vector<std::string>& lines, std::uint32_t cid,
                                             std::uint32_t pid);

  private:
    // acpu_process and acpu_cid, pair by pair; false after the failure line and the setting's.
    bool ParseProcessOption(const rapidjson::Value& section);
    enum class RangeResult { kOk, kEmpty, kBad };
    bool CheckAcpuConfig();
    RangeResult ReadAcpuRange();
    bool GetProcessInfo();
    bool SetRecordParam(const AcpuProcessInfo& process);
    void ResetRecordParam();
    bool ProcessAcpuInfo(const StopFlag* stopFlag);
    bool SampleProcess(AcpuProcessInfo& process, const StopFlag* stopFlag);
    bool SaveAcpuInfo();

    std::string NodePath(const std::string& file) const;
    std::string RawPath(const std::string& file) const;
    Chain BuildCatCommand(const std::vector<std::string>& files) const;
    Chain BuildMarkerCommand() const;
    void MergeRawFiles(const std::vector<std::string>& files, const std::string& logPath) const;
    void RemoveRawFiles() const;
    void RunReported(const Chain& chain) const;

    AcpuInfo acpuInfo_;
    std::string nodeDir_;  // the node directory under the root override
    Chain markerCommand_;
    Chain coreCommand_;
    Chain eventCommand_;
    Chain abnormalCommand_;
    Chain processCommand_;
    // The raw logs and the record: each append whole or taken back; the first that
    // fails ends the collection.
    mutable OutputWriter output_{"[AcpuCollector] "};
};

}  // namespace kibo

#endif
