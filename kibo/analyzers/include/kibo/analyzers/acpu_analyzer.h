#ifndef KIBO_ANALYZERS_ACPU_ANALYZER_H
#define KIBO_ANALYZERS_ACPU_ANALYZER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "kibo/collectors/acpu_collector_info.h"
#include "kibo/mission/basic_analyzer.h"
#include "kibo/mission/option_verdict.h"
#include "kibo/utils/acpu_common.h"

namespace kibo {

// How often one pid appeared in an abnormal-event table; name is "<pid>:<thread name>".
struct AcpuAbnormalCount {
    std::uint32_t times{0};
    std::string name;
};

// What the analyses of the current target produced; emptied after every target.
struct AcpuResultStore {
    using Row = std::map<std::string, std::string>;
    std::map<std::string, std::string> socScalars;
    std::map<std::string, std::vector<std::string>> socSeries;
    std::vector<Row> cpuTable;
    std::vector<Row> procListTable;
    std::vector<Row> eventTable;
    std::map<std::string, std::string> procScalars;
    std::map<std::string, std::vector<std::string>> procSeries;
    std::vector<Row> threadGroupTable;
    std::map<std::string, std::vector<std::string>> abnormalStartTimes;
    std::map<std::string, std::string> thresholds;
    std::map<std::string, std::map<std::uint32_t, AcpuAbnormalCount>> abnormalCounts;

    void Clear() { *this = AcpuResultStore(); }
};

// Turns the ACPU collector's record and its sectioned logs into "soc_acpu_ana" records:
// one soc record line per analysed target and one process record per valid target.
class AcpuAnalyzer : public BasicAnalyzer {
  public:
    using Lines = std::vector<std::string>;
    using SectionMap = std::map<std::string, Lines>;

    explicit AcpuAnalyzer(const std::string& name) : BasicAnalyzer(name) {}
    bool Analyze(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    // ParseSection, once.
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

    // The section, then the collector's record in the output directory.
    bool ParseConfig(const rapidjson::Document& config, const std::string& outputDir);
    bool ParseSection(const rapidjson::Document& config);
    bool LoadDataFile(const std::string& outputDir);
    bool AnalyzeTarget(const AcpuProcessInfo& target);

    // Analyses; each is false only when its log cannot be read.
    bool AnalyzeCore(const AcpuProcessInfo& target);
    bool AnalyzeEvent(const AcpuProcessInfo& target);
    bool AnalyzeAbnormal(const AcpuProcessInfo& target);
    bool AnalyzeProcessAbnormal(const AcpuProcessInfo& target);
    bool AnalyzeProcess(const AcpuProcessInfo& target);

    // False when the record could not be written (told under the tag).
    bool WriteSocRecord(const AcpuProcessInfo& target) const;
    bool WriteProcessRecord(const AcpuProcessInfo& target) const;

    // Section reader: the log is rawDataDir_ + prefix + timeStamp_.
    bool ReadLogSections(const std::string& prefix, const std::vector<std::string>& names,
                         SectionMap& sections) const;
    static void ExtractSection(const Lines& lines, const std::string& startLine, const std::string& endLine,
                               Lines& out);
    static void TakeLastFrame(const Lines& lines, Lines& out);
    static void SplitFrames(const Lines& lines, std::vector<Lines>& frames);
    static bool TextAfter(const std::string& text, const std::string& label, std::string& out);
    // The whole-line pattern "^[0-9]+,.+,[0-9]+,[0-9]+,[0-9]+$" in one linear pass.
    static bool MatchProcListLine(const std::string& line);
    // A name that can stand in a file name of the tree: not empty, ".", ".." or "soc"
    // (the soc record's own file), no "/" and no NUL.
    static bool IsSafeTargetName(const std::string& name);

    const AcpuJobFlags& Jobs() const { return jobs_; }
    const std::string& TimeStamp() const { return timeStamp_; }
    const std::vector<AcpuProcessInfo>& Processes() const { return processes_; }
    const AcpuResultStore& Store() const { return store_; }
    std::int64_t DeMin() const { return deMin_; }
    std::int64_t DeMax() const { return deMax_; }

  private:
    bool CheckDataFile(const rapidjson::Value& doc) const;
    void TakeDataFile(const rapidjson::Value& content);
    bool ReadEventFrames(const std::vector<Lines>& frames);
    bool CountAbnormalKind(const std::string& kind, std::size_t pidField, const Lines& section);
    bool TakeStartTimes(const std::string& kind, std::size_t pidField, const Lines& section,
                        const std::string& pidText);
    void ReadProcessSections(SectionMap& sections);

    AcpuJobFlags jobs_;
    OptionVerdict verdict_;
    std::string rawDataDir_;
    std::string jsonDir_;
    std::string timeStamp_;
    std::vector<AcpuProcessInfo> processes_;
    // The ACPU core ids [deMin, deMax], both read as unsigned 32-bit values.
    std::int64_t deMin_{0};
    std::int64_t deMax_{0};
    AcpuResultStore store_;
};

}  // namespace kibo

#endif
