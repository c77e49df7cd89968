// Tool output through kibo's readers. The first byte picks the reader, the rest is
// the text: perf report rows, perf script samples, perf stat logs, perf sched
// listings, the CPU collector's top and ps listings (four texts cut at form feeds),
// the CPU analyzer's top logs (global and per core), the system-call collector's strace log and the
// top-down collector's perf stat log.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kibo/analyzers/cpu_analyzer.h"
#include "kibo/analyzers/sched_rows.h"
#include "kibo/collectors/cpu_collector.h"
#include "kibo/collectors/profiling_text.h"
#include "kibo/collectors/sys_call_collector.h"
#include "kibo/collectors/topdown_collector.h"

namespace {

// Ends in "/", so file names are appended directly. It is set once at start-up and shared by all
// inputs, which overwrite each other's logs.
std::string g_dir;

// Splits at newlines and drops them. Empty text gives no lines, a final newline adds no empty
// line, and "a\n\nb" gives three lines with an empty one in the middle.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The text as the one log file of the directory.
std::string WriteLog(const std::string& name, const std::string& text) {
    const std::string path = g_dir + name;
    // Truncation keeps bytes of an earlier, longer input out of this one, and the temporary stream
    // is closed before the path is returned.
    std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
    return path;
}

// Rows are parsed only once a title line has supplied the column layout. A row that the parser
// accepts must have a command, a shared object and a symbol, and a percentage ending in '%'; abort
// turns a broken promise into a crash that the fuzzer reports.
void PerfReport(const std::string& text) {
    kibo::perf_table::Columns columns;
    bool titled = false;
    for (const auto& line : Lines(text)) {
        if (kibo::perf_table::ReadTitleLine(line, columns)) {
            titled = true;
            continue;
        }
        // A fresh row for each line, so that a field left from an earlier row cannot satisfy the
        // check below.
        kibo::profiling::ReportRow row;
        if (titled && kibo::profiling::ParseReportRow(line, columns, row) &&
            (row.command.empty() || row.sharedObject.empty() || row.symbol.empty() ||
             row.percentage.back() != '%')) {
            std::abort();
        }
    }
}

void PerfScript(const std::string& text) {
    // Static, so the expressions are compiled once and not again for every input.
    static const std::vector<std::regex> patterns{std::regex("^kw"), std::regex("d$"),
                                                  std::regex("kworker.*")};
    std::map<std::string, std::int64_t> counts{{"perf", 0}, {"swapper", 0}};
    kibo::profiling::SampleCounter counter(counts, patterns);
    for (const auto& line : Lines(text)) {
        counter.AddLine(line);
    }
    // Whatever the samples were, no single count may be negative or exceed the total number of
    // samples.
    for (const auto& entry : counts) {
        if (entry.second < 0 || entry.second > counter.Total()) {
            std::abort();
        }
    }
}

void PerfStat(const std::string& text) {
    namespace p = kibo::profiling;
    (void)p::HasCounterTable(text);
    (void)p::GrepField(text, "cycles", 2);
    (void)p::CounterValue(text, "instructions");
    (void)p::BranchesValue(text);
    (void)p::StatPidText(text);
}

// The first line doubles as the task heading: the name and tid read from it are then matched
// against every line, so the input controls both sides of each comparison.
void PerfSched(const std::string& text) {
    namespace s = kibo::sched_rows;
    const std::vector<std::string> lines = Lines(text);
    const std::string head = lines.empty() ? std::string() : lines.front();
    std::string name;
    std::string tid;
    s::TimehistTaskName(head, name, tid);
    std::string latencyName;
    std::string latencyTid;
    s::LatencyTaskName(head, latencyName, latencyTid);
    s::Rows rows;
    for (const auto& line : lines) {
        double value = 0.0;
        (void)s::ParseNumber(line, value);
        (void)s::ParseFirstWord(line, value);
        (void)s::IsThreadRow(line, name, tid);
        (void)s::IsTaskLatencyLine(line, head);
        (void)s::ContainsTimePattern(line, name);
        std::istringstream words(line);
        s::Row row;
        for (std::string w; words >> w;) {
            row.push_back(w);
        }
        // A blank line is kept as an empty row, which is why the sort key below tests for empty
        // before it calls back().
        rows.push_back(row);
    }
    s::SortByKey(
        rows, [](const s::Row& r, double& v) { return !r.empty() && s::ParseNumber(r.back(), v); }, true,
        [](const s::Row&) {});
    std::istringstream in(text);
    std::string excerpt;
    (void)s::ScriptExcerpt(in, name, tid, excerpt);
}

// The using declarations make the inherited members public, so the harness can fill the listings
// itself and call the building steps without running any tool.
class Cpu : public kibo::CpuCollector {
  public:
    Cpu() : CpuCollector("CpuCollector") {}
    using CpuCollector::BuildCpuRecord;
    using CpuCollector::BuildSampleLists;
    using CpuCollector::cpuData_;
};

// flags holds the upper five bits of the input's first byte, of which the lowest two set the
// sample count, 1 to 4. For example, a first byte of 28 selects this reader (28 % 8 is 4) and
// gives flags 3, so count 4.
void TopAndPs(std::uint8_t flags, const std::string& text) {
    Cpu c;
    rapidjson::Document config;
    const std::string count = std::to_string(1 + (flags & 3));
    config.Parse((R"({"CpuCollector": {"job": ["global", "core", "selected_process"], "interval": 1.0,)"
                  R"( "process": ["kworker", "bash"], "count": )" +
                  count + R"(, "thread_collector": false, "json_output": true}})")
                     .c_str());
    // Only the count varies in this configuration and it stays within 1 to 4, so a refusal means
    // that the harness and the option check no longer agree.
    if (!c.CheckOption(config, "collector")) {
        std::abort();
    }
    // Global top, per-core top, thread top and ps listings, cut at form feeds.
    std::vector<std::string>* lists[] = {&c.cpuData_.topGlobalLines_, &c.cpuData_.topCoresLines_,
                                         &c.cpuData_.topThreadLines_, &c.cpuData_.psLines_};
    std::size_t part = 0;
    std::size_t begin = 0;
    // begin may equal the size when the text ends in a form feed; substr then gives an empty piece
    // and does not throw. With "a\fb" the first list gets "a", the second "b", and the loop stops
    // with the last two untouched.
    while (part < 4 && begin <= text.size()) {
        // The fourth part takes all the remaining text, further form feeds included.
        std::size_t end = part == 3 ? std::string::npos : text.find('\f', begin);
        const std::string piece =
            text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        *lists[part] = Lines(piece);
        if (end == std::string::npos) {
            break;
        }
        begin = end + 1;
        ++part;
    }
    c.cpuData_.psLines_.emplace_back();
    // The same number as in the configuration; it also bounds the record loop below.
    c.cpuData_.count_ = 1 + (flags & 3);
    c.cpuData_.globalTimeStamp_ = "20261217023355100";
    c.cpuData_.coresTimeStamp_ = "20261217023355100";
    c.cpuData_.threadTimeStamp_ = "20261217023355100";
    c.BuildSampleLists();
    for (std::uint32_t k = 0; k < c.cpuData_.count_; ++k) {
        (void)c.BuildCpuRecord(k);
    }
}

void TopLog(const std::string& text) {
    // ParseCpuGlobalData is given the directory and not the text, so the log has to be on disk
    // before the call.
    WriteLog("soc_rud_cpu_usage_info_1_20261217023355100.log", text);
    kibo::CpuAnalyzer analyzer("CpuAnalyzer");
    if (analyzer.ParseCpuGlobalData(g_dir)) {
        analyzer.AnalyzeCpuGlobal(g_dir);
    }
    // The same text as the per-core log.
    analyzer.SetCoreLogPath(WriteLog("cpu_cores.log", text), "20261217023355100");
    (void)analyzer.AnalyzeCpuCores(g_dir);
    for (const auto& line : Lines(text)) {
        std::string pid;
        std::string cpu;
        std::string command;
        std::smatch m;
        // The direct calls keep to the length limit; a line of exactly kMaxLineLength is still
        // tried.
        if (line.size() <= kibo::cpu_lines::kMaxLineLength) {
            (void)kibo::MatchProcInfo(line, pid, cpu, command);
            (void)kibo::cpu_lines::MatchCoresCpu(line, m);
        }
    }
}

void StraceLog(const std::string& text) {
    kibo::SysCallCollector collector("SysCallCollector");
    collector.SetOutput(g_dir, "20261217023355100", true);
    // One record is enough: the parser gets its input through the record's logPath.
    std::vector<kibo::SysCallRecord> records(1);
    records[0].name = "app";
    records[0].logPath = WriteLog("strace.log", text);
    (void)collector.ParseSysCallSummary(records);
}

void TopdownLog(const std::string& text) {
    kibo::TopdownCollector collector("TopdownCollector");
    rapidjson::Document doc;
    (void)collector.AnalyzeResult(WriteLog("topdown.log", text), doc);
}

}  // namespace

// libFuzzer calls this once, before the first input, so the directory and the silenced streams
// serve the whole process.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/fuzz_kibo_logs-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        std::abort();
    }
    g_dir = std::string(tmpl) + "/";
    // atexit takes a plain function, so the lambda captures nothing and reads the global. The
    // error_code overload keeps a failed removal from throwing during exit. After an abort the
    // handler does not run and the directory stays behind.
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(g_dir, ignored);
    });
    for (const char* sub : {"json", "csv", "env_info"}) {
        if (::mkdir((g_dir + sub).c_str(), 0700) != 0) {
            std::abort();
        }
    }
    // The readers' messages go nowhere.
    std::cout.rdbuf(nullptr);
    // Without a buffer the stream is in a failed state, so each insertion returns without
    // formatting anything.
    std::cerr.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // Built from pointer and length, so zero bytes in the input stay part of the text.
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The low three bits choose among the eight readers; 7 falls to the default.
    switch (data[0] % 8) {
        case 0:
            PerfReport(text);
            break;
        case 1:
            PerfScript(text);
            break;
        case 2:
            PerfStat(text);
            break;
        case 3:
            PerfSched(text);
            break;
        case 4:
            TopAndPs(data[0] >> 3, text);
            break;
        case 5:
            TopLog(text);
            break;
        case 6:
            StraceLog(text);
            break;
        default:
            TopdownLog(text);
            break;
    }
    return 0;
}
