#ifndef KIBO_COLLECTORS_MEM_COLLECTOR_H
#define KIBO_COLLECTORS_MEM_COLLECTOR_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kibo/mission/basic_collector.h"
#include "kibo/utils/output_file.h"

namespace kibo {

// Holder of one system step.
struct SystemMemRecord {
    std::vector<std::string> keys{"total",     "used",     "free",    "shared", "cache",       "avail", "pss",
                                  "pagetable", "slabInfo", "hugetlb", "kermod", "kernelStack", "sum"};
    std::vector<std::string> meminfoHeader{"pss",    "pagetable",   "slabInfo", "hugetlb",
                                           "kermod", "kernelStack", "sum",      "used"};
    std::vector<std::string> meminfoJsonValues;
    std::vector<std::string> jsonValues;
    std::vector<std::string> meminfoRow;
    std::vector<std::string> freeRow;
};

// Holder of one process step.
struct ProcessMemRecord {
    std::vector<std::string> header{"PID",      "HugePages", "RSS",     "PSS",    "USS",
                                    "SP_ALLOC", "VSS",       "VmData",  "VmStk",  "VmExe",
                                    "VmLib",    "VmPTE",     "Threads", "FDSize", "COMMAND"};
    std::vector<std::string> infoKey{"info"};
    std::vector<std::vector<std::string>> valueRows;
    std::vector<std::vector<std::string>> tableRows;
};

// Holder of one share-pool step.
struct SharePoolRecord {
    std::vector<std::string> header{"PID",  "Group_ID", "SP_ALLOC", "SP_K2U", "SP_RES",
                                    "VIRT", "RES",      "Shm",      "PROT",   "COMMAND"};
    std::vector<std::string> summaryRow;
    std::vector<std::vector<std::string>> processRows;
};

// System and process memory, sampled `count` times with `interval` seconds after each cycle.
// Kernel files are read in process under the root override (TIX_SYSROOT).
class MemCollector : public BasicCollector {
  public:
    explicit MemCollector(const std::string& name) : BasicCollector(name) {}
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

    // Text to number as stoi reads it; false (with its message) when there is no
    // integer at the start or it leaves the signed 32-bit range.
    static bool ParseMemValue(const std::string& text, std::int32_t& value);
    // Sorts the rows by their PSS cell, largest first, and keeps the first ten.
    static bool SortProcessMem(std::vector<std::vector<std::string>>& rows);

  private:
    // False, after its lines, for a name that is no job.
    bool SetJob(const std::string& jobName);
    bool ProcessMemInfo(const StopFlag* stopFlag);
    // The line and mark of a run the stop flag cut short after that many cycles; false.
    bool StoppedEarly(std::uint32_t cycles) const;
    // With configured names, after the cycles: false after one line per configured
    // process that was not read (no process of a name ran, or a cycle missed one).
    bool ConfiguredProcessesRead() const;
    void WriteLogRow(const std::vector<std::string>& cells);
    std::string ProcPath(const std::string& relative) const;

    void CollectSystemMem();
    bool CollectMemInfo(SystemMemRecord& record);
    bool CollectMemInfoItems(std::vector<std::int32_t>& values);
    bool CollectMemInfoUsed(std::vector<std::int32_t>& values);
    bool CollectFreeInfo(SystemMemRecord& record);
    bool GetFreeValues(const std::string& freeText, std::vector<std::string>& values);
    void WriteSystemMemJson(const SystemMemRecord& record);

    bool GetAllProcessPids();
    void CollectProcessMem();
    bool GetProcessMem(ProcessMemRecord& record);
    bool GetSmapsValues(const std::string& entry, std::vector<std::string>& row);
    bool GetSpAlloc(const std::string& entry, std::vector<std::string>& row);
    bool GetStatusValues(const std::string& entry, std::vector<std::string>& row,
                         std::vector<std::string>& tableRow);
    bool BuildInfoLines(std::vector<std::vector<std::string>>& rows);
    bool BuildStaticLines(std::vector<std::vector<std::string>>& rows);
    void WriteLinesJson(const std::string& dir, const std::vector<std::vector<std::string>>& rows,
                        const std::vector<std::string>& infoKey);
    void WriteProcessMemRawDataJson(const ProcessMemRecord& record);
    bool CollectProcessSmaps();

    void CollectSharePoolMem();
    bool GetSharePoolInfo(SharePoolRecord& record);
    bool GetSharePoolProcesses(std::vector<std::vector<std::string>>& rows);
    static bool SplitLine(const std::string& line, std::vector<std::string>& tokens);
    bool GetProcessName(const std::string& pid, std::string& processName);
    // The name a record gives the process: the configured name pidof found it for (top
    // and ps cut a name to 15 characters), otherwise its whole name in the status text.
    std::string RecordName(const std::string& pid, const std::string& statusText) const;

    bool systemMemJob_{false};
    bool processMemJob_{false};
    std::uint32_t interval_{1};  // seconds
    std::uint32_t count_{0};
    std::vector<std::string> processNames_;
    std::vector<std::string> pidList_;
    // With configured names: the name each pid was found for, the names no process was
    // found for, and the cycles that could not read a pid.
    std::map<std::string, std::string> nameOfPid_;
    std::vector<std::string> namesNotFound_;
    std::map<std::string, std::uint32_t> unreadCycles_;
    std::string runTimeStamp_;
    std::string outputDir_;
    std::string rawDataDir_;
    std::string jsonDir_;
    std::string happenTime_;
    std::string resultName_;
    // Every log row and record of the run: each append whole or taken back, and the
    // first that fails ends the sampling after its cycle.
    OutputWriter output_{"[MemCollector]: "};
};

}  // namespace kibo

#endif
