/*
 * Samples node files of the ACPU scheduler for the configured processes and turns them into log
 * files and one JSON record. CheckOption stores jobs, names, CPU ids, interval and count in
 * acpuInfo_, and Collect ignores its own config argument, so the option check has to run first.
 * Collect then reads the CPU range, looks up pids and group ids, samples, and saves the record.
 * File work is built as chains of steps that run like shell commands joined by && and can be
 * printed that way. The parameter files hold one process at a time, so processes are sampled one
 * after another.
 */
#include "kibo/collectors/acpu_collector.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "kibo/collectors/mem_proc_readers.h"
#include "kibo/utils/checked_steps.h"
#include "kibo/utils/event_record.h"
#include "kibo/utils/output_file.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/sys_paths.h"
#include "kibo/utils/utils.h"
#include "tix/base/eintr.h"
#include "tix/base/io.h"
#include "tix/base/unique_fd.h"

namespace kibo {

namespace {

// Ends in a blank because the message text is streamed right behind it.
constexpr const char* kTag = "[AcpuCollector] ";

// True when text[begin, end) is one or more ASCII digits. An empty range is false, which lets the
// line matchers below reject an empty field such as the one in "12,,3". There is no bounds check,
// so the caller keeps end within text.size().
bool IsDigitRun(const std::string& text, std::size_t begin, std::size_t end) {
    if (begin >= end) {
        return false;
    }
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

// An unsigned decimal that fits 32 bits; false with the reason otherwise.
bool ToUint32(const std::string& text, std::uint32_t& out, std::string& reason) {
    // strtoull alone would skip leading blanks and accept a sign, so "-1" would come back as a
    // huge value. The digit check rules that out, and the empty text too.
    if (!IsDigitRun(text, 0, text.size())) {
        reason = "not an unsigned number: " + text;
        return false;
    }
    // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // refuse a good number. The comparison covers what fits 64 bits but not 32: 4294967295 passes,
    // 4294967296 does not. On failure out keeps its old value.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v > 0xFFFFFFFFULL) {
        reason = "out of range: " + text;
        return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

// Reads a file to its end into out. It is false when the open or the read fails, which
// ReadAcpuRange uses to tell a missing cpuset file from an empty one.
bool ReadWhole(const std::string& path, std::string& out) {
    tix::base::UniqueFd fd(
        tix::base::RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    return fd.Valid() && tix::base::ReadAll(fd.Get(), &out);
}

// What a shell's "> path" or ">> path" followed by the step's program does; what it
// adds to a file of the tree goes there whole through the writer, or not at all.
bool RunStep(const AcpuCollector::Step& step, OutputWriter& output) {
    using Kind = AcpuCollector::Step::Kind;
    switch (step.kind) {
        // A file that is already gone counts as a failure and stops the chain, as rm without -f
        // would.
        case Kind::kRemove:
            return ::unlink(step.path.c_str()) == 0;
        case Kind::kWrite: {
            // A node file of the scheduler, written in place.
            tix::base::UniqueFd out = OpenOutputFile(step.path, OutputMode::kTruncate);
            return out.Valid() && tix::base::WriteAll(out.Get(), step.source.data(), step.source.size());
        }
        case Kind::kAppendText:
            return output.Write(step.path, step.source, OutputMode::kAppend);
        case Kind::kAppendFile:
            break;
    }
    // The source is read completely before anything is appended, so a node file that cannot be
    // read leaves the target untouched.
    std::string bytes;
    return ReadWhole(step.source, bytes) && output.Write(step.path, bytes, OutputMode::kAppend);
}

// Serves only the printable form of a step. The steps themselves open the unquoted path directly,
// with no shell in between.
std::string Q(const std::string& path) {
    return Utils::QuoteShellWord(path);
}

// "echo 'text' >> path": the text and a line break.
AcpuCollector::Step EchoAppend(const std::string& text, const std::string& path) {
    // The third member is what gets written and already holds the line break echo would add; the
    // fourth is only what ChainText prints.
    return {AcpuCollector::Step::Kind::kAppendText, path, text + "\n", "echo '" + text + "' >> " + Q(path)};
}

// "echo value > path".
AcpuCollector::Step EchoWrite(const std::string& value, const std::string& path) {
    return {AcpuCollector::Step::Kind::kWrite, path, value + "\n", "echo " + value + " > " + Q(path)};
}

// "cat source >> path".
AcpuCollector::Step CatAppend(const std::string& source, const std::string& path) {
    return {AcpuCollector::Step::Kind::kAppendFile, path, source, "cat " + Q(source) + " >> " + Q(path)};
}

}  // namespace

// Runs the steps in order and stops at the first that fails, so a later step can count on the
// earlier ones; MergeRawFiles needs this to delete raw files only after they were copied. Steps
// already done are not undone, and an empty chain succeeds.
bool AcpuCollector::RunChain(const Chain& chain) const {
    for (const Step& step : chain) {
        if (!RunStep(step, output_)) {
            return false;
        }
    }
    return true;
}

// Shows the whole chain for an error message, not just the step that failed.
std::string AcpuCollector::ChainText(const Chain& chain) {
    std::string text;
    for (const Step& step : chain) {
        if (!text.empty()) {
            text += " && ";
        }
        text += step.text;
    }
    return text;
}

// Returns the first line whose name field equals name exactly, or nullptr. The pointer goes into
// lines, so it holds only while that vector is alive and unchanged. Cutting at the first comma and
// at the last three leaves commas inside a name alone: in "12,a,b,1,2,3" the name is "a,b".
const std::string* AcpuCollector::FindProcessLine(const std::vector<std::string>& lines,
                                                  const std::string& name) {
    for (const std::string& line : lines) {
        // <digits>,<name>,<digits>,<digits>,<digits>: the first field ends at the
        // first comma, the last three are taken from the end.
        const std::size_t first = line.find(',');
        if (first == std::string::npos || !IsDigitRun(line, 0, first)) {
            continue;
        }
        // Walks back over the three number fields, moving end to the comma before each. For
        // "12,foo,1,2,3" end goes 12, 10, 8, 6, and the name lies between the comma at 2 and
        // position 6. The test comma > first keeps a line with too few fields from using up the
        // comma that ends the pid.
        std::size_t end = line.size();
        bool ok = true;
        for (int i = 0; i < 3 && ok; ++i) {
            const std::size_t comma = line.rfind(',', end - 1);
            ok = end > 0 && comma != std::string::npos && comma > first && IsDigitRun(line, comma + 1, end);
            end = ok ? comma : 0;
        }
        if (ok && end > first && line.compare(first + 1, end - first - 1, name) == 0 &&
            end - first - 1 == name.size()) {
            return &line;
        }
    }
    return nullptr;
}

// Returns the first line of the form <cid>,<pid>,<digits>,<text>, or nullptr. The prefix includes
// the comma after the pid, so pid 12 does not match a line of pid 123. For cid 1 and pid 12 the
// line "1,12,7,main" matches, and GetProcessInfo takes its third field, 7, as the group id.
const std::string* AcpuCollector::FindThreadLine(const std::vector<std::string>& lines, std::uint32_t cid,
                                                 std::uint32_t pid) {
    const std::string prefix = std::to_string(cid) + "," + std::to_string(pid) + ",";
    for (const std::string& line : lines) {
        if (line.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const std::size_t comma = line.find(',', prefix.size());
        if (comma == std::string::npos || !IsDigitRun(line, prefix.size(), comma) ||
            comma + 1 >= line.size()) {
            continue;
        }
        // ".+": at least one character, none of them a line terminator.
        if (line.find_first_of("\r\n", comma + 1) == std::string::npos) {
            return &line;
        }
    }
    return nullptr;
}

// Validates the section and fills acpuInfo_ on the way. Presence and types come first, because the
// Get calls further down assume them. A refusal can leave acpuInfo_ partly filled, so it is fit
// for Collect only after this returned true.
bool AcpuCollector::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    static const std::vector<ParamRule> kParams = {{"acpu_job", ParamType::kArray},
                                                   {"acpu_process", ParamType::kArray},
                                                   {"acpu_cid", ParamType::kArray},
                                                   kSampleInterval,
                                                   kSampleCount};
    return RunGuarded(kTag, [&] {
        const rapidjson::Value* section = FindSection(config, "AcpuCollector");
        if (MissingParam(section, kParams) != nullptr) {
            return RefuseSection(kTag, "Lack of required fields.", config, "AcpuCollector", kParams);
        }
        if (WrongParam(section, kParams) != nullptr) {
            return RefuseSection(kTag, "Invalid AcpuCollector param type", config, "AcpuCollector", kParams);
        }
        const rapidjson::Value& s = *section;
        std::size_t index = 0;
        for (const rapidjson::Value& job : s["acpu_job"].GetArray()) {
            if (!job.IsString()) {
                std::cerr << kTag << "Illegal acpu_job type!" << std::endl;
                TellParam(kTag, ParamPath("AcpuCollector.acpu_job", index), ParamType::kString, &job);
                return false;
            }
            // A name that is no job would collect nothing for it.
            if (!AcpuCommon::CheckJobName(job.GetString(), acpuInfo_.jobs)) {
                TellParam(kTag, ParamPath("AcpuCollector.acpu_job", index), AcpuCommon::JobNames(), &job);
                return false;
            }
            ++index;
        }
        if (!ParseProcessOption(s)) {
            return false;
        }
        // Both values are stored before their limits are tested; one outside the limits still
        // makes the whole check fail.
        acpuInfo_.interval = s["interval"].GetUint();
        acpuInfo_.count = s["count"].GetUint();
        // The sampling limits are settings: refused here, before anything is collected.
        if (!FitsParam(s["interval"], kSampleInterval)) {
            std::cerr << kTag << "Acpu collect interval cannot be 0s or larger than 60s!" << std::endl;
            TellParam(kTag, "AcpuCollector.interval", kSampleInterval, &s["interval"]);
            return false;
        }
        if (!FitsParam(s["count"], kSampleCount)) {
            std::cerr << kTag << "Acpu collect count should in (0, 2000]!" << std::endl;
            TellParam(kTag, "AcpuCollector.count", kSampleCount, &s["count"]);
            return false;
        }
        return true;
    });
}

// The two arrays are parallel: names[i] is the process bound to CPU cids[i], so their sizes must
// match before either is indexed. Two empty arrays are accepted; processCount is then 0 and
// ProcessAcpuInfo makes the device log only.
bool AcpuCollector::ParseProcessOption(const rapidjson::Value& section) {
    const rapidjson::Value& names = section["acpu_process"];
    const rapidjson::Value& cids = section["acpu_cid"];
    // The failure line of the pair, then the setting's.
    auto refuse = [](const std::string& path, const std::string& expected, const rapidjson::Value* found) {
        std::cerr << kTag << "Fail to parse acpu_process and acpu_cid in config!" << std::endl;
        TellParam(kTag, path, expected, found);
        return false;
    };
    if (names.Size() != cids.Size()) {
        return refuse("AcpuCollector.acpu_cid",
                      "an array of CPU numbers, one for each name of acpu_process (" +
                          std::to_string(names.Size()) + ")",
                      &cids);
    }
    acpuInfo_.processCount = names.Size();
    // Replaces all entries, so no pid, group id or valid mark of an earlier check is carried over.
    acpuInfo_.processes.assign(acpuInfo_.processCount, AcpuProcessInfo{});
    for (rapidjson::SizeType i = 0; i < names.Size(); ++i) {
        const std::string path = ParamPath("AcpuCollector.acpu_process", i);
        if (!names[i].IsString()) {
            return refuse(path, "a string", &names[i]);
        }
        // Only the type is settled here. Whether the id lies in the device's range is decided in
        // CheckAcpuConfig, once the cpuset file has been read.
        if (!cids[i].IsUint()) {
            return refuse(ParamPath("AcpuCollector.acpu_cid", i), "a CPU number", &cids[i]);
        }
        // Built with its length because a JSON string may hold a NUL; from the bare pointer the
        // text would end there and the test below could not see it.
        const std::string name(names[i].GetString(), names[i].GetStringLength());
        // The name becomes part of the log file names.
        if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
            std::cerr << kTag << "Illegal acpu_process: " << name
                      << ", it names log files and cannot hold '/'." << std::endl;
            return refuse(path, "a process name without \"/\"", &names[i]);
        }
        acpuInfo_.processes[i].name = name;
        acpuInfo_.processes[i].bindCpuId = cids[i].GetUint();
    }
    return true;
}

// Plain concatenation, so nodeDir_ has to bring its own trailing slash. Collect sets it before any
// step runs.
std::string AcpuCollector::NodePath(const std::string& file) const {
    return nodeDir_ + file;
}

// The name depends on rawDataDir and collectTime, so both must be set before a chain is built. It
// holds no process name: the processes share the same raw files, and sampling appends to them, so
// they have to be merged or removed before the next process starts.
std::string AcpuCollector::RawPath(const std::string& file) const {
    return acpuInfo_.rawDataDir + "acpu_" + file + "_" + acpuInfo_.collectTime;
}

// Copies the cpuset file into the raw data directory and reads the range of its
// first word into deMin/deMax.
AcpuCollector::RangeResult AcpuCollector::ReadAcpuRange() {
    const std::string source = paths::SysPath(acpu::kCpusetFile);
    const std::string copy = RawPath("cpuset");
    std::string text;
    // A missing cpuset file is reported as such (the shell form would leave an
    // empty copy and read it as "no ACPU").
    if (!ReadWhole(source, text)) {
        std::cerr << kTag << "Cannot find ACPU configuration file." << std::endl;
        return RangeResult::kBad;
    }
    // The copy is made before parsing, so the raw data keeps the text even when the range turns
    // out to be unusable.
    if (!output_.Write(copy, text, OutputMode::kTruncate)) {
        return RangeResult::kBad;
    }
    // The extraction skips white space, so a file holding just a line break yields an empty word
    // and counts as empty, not as bad.
    std::istringstream in(text);
    std::string word;
    in >> word;
    if (word.empty()) {
        acpuInfo_.deMin = -1;
        std::cerr << kTag << "Number of ACPU is configured as 0." << std::endl;
        std::cerr << kTag << "No information about ACPU will be collected." << std::endl;
        return RangeResult::kEmpty;
    }
    // A word without a dash is a range of one: "5" gives 5 to 5, while "0-3" gives 0 to 3. A dash
    // at either end is refused, since one half would be empty.
    std::string lowerText = word;
    std::string upperText = word;
    const std::size_t dash = word.find('-');
    if (dash != std::string::npos) {
        if (dash == 0 || dash + 1 == word.size()) {
            std::cerr << kTag << "Unexpected format found in ACPU configuration file." << std::endl;
            return RangeResult::kBad;
        }
        lowerText = word.substr(0, dash);
        upperText = word.substr(dash + 1);
    }
    int lower = 0;
    int upper = 0;
    // std::stoi reports bad input by throwing; catching it here turns both cases into kBad with a
    // line that says why.
    try {
        lower = std::stoi(lowerText);
        upper = std::stoi(upperText);
    } catch (const std::invalid_argument& e) {
        std::cerr << kTag << "ACPU configuration doesn't contain an integer. " << e.what() << std::endl;
        return RangeResult::kBad;
    } catch (const std::out_of_range& e) {
        std::cerr << kTag << "ACPU configuration out of int32 range. " << e.what() << std::endl;
        return RangeResult::kBad;
    }
    // After kOk, 0 <= deMin <= deMax holds. The cid test in CheckAcpuConfig and the CPU count in
    // SaveAcpuInfo build on that.
    if (lower < 0 || upper < lower) {
        std::cerr << kTag << "Illegal range: [" << lower << ", " << upper << "]." << std::endl;
        return RangeResult::kBad;
    }
    acpuInfo_.deMin = lower;
    acpuInfo_.deMax = upper;
    return RangeResult::kOk;
}

// Passes only for kOk. An empty cpuset has printed its own lines in ReadAcpuRange but fails the
// check as well, so GetProcessInfo is not reached. The loop ends at the first cid outside the
// range.
bool AcpuCollector::CheckAcpuConfig() {
    const RangeResult range = ReadAcpuRange();
    bool ok = range == RangeResult::kOk;
    if (range == RangeResult::kBad) {
        std::cerr << kTag << "Record param cid check failed, cannot state demin/demax" << std::endl;
    }
    for (std::size_t i = 0; ok && i < acpuInfo_.processes.size(); ++i) {
        const std::uint32_t cid = acpuInfo_.processes[i].bindCpuId;
        // An id above 2147483647 turns negative in the cast, 4294967295 into -1 for example. As
        // deMin is at least 0 here, such an id is refused like any other below the range.
        const auto signedCid = static_cast<std::int32_t>(cid);
        if (signedCid < acpuInfo_.deMin || signedCid > acpuInfo_.deMax) {
            std::cerr << kTag << "Illegal cid: " << cid << std::endl;
            const rapidjson::Value shown(cid);
            TellParam(kTag, ParamPath("AcpuCollector.acpu_cid", i),
                      "an ACPU id of this device, from " + std::to_string(acpuInfo_.deMin) + " to " +
                          std::to_string(acpuInfo_.deMax),
                      &shown);
            ok = false;
        }
    }
    if (!ok) {
        std::cerr << kTag << "Check acpu collector config failed!" << std::endl;
    }
    return ok;
}

// Writes node id 0 and the pid, CPU and group id of one process into the parameter files, stopping
// at the first failure. GetProcessInfo calls it before the group id has been looked up,
// ProcessAcpuInfo afterwards. ResetRecordParam is its counterpart and follows once the reading for
// that process is over.
bool AcpuCollector::SetRecordParam(const AcpuProcessInfo& process) {
    const Chain chain = {EchoWrite("0", NodePath("node_id")),
                         EchoWrite(std::to_string(process.pid), NodePath("pid")),
                         EchoWrite(std::to_string(process.bindCpuId), NodePath("cpuid_in_node")),
                         EchoWrite(std::to_string(process.groupId), NodePath("proc_gid"))};
    if (!RunChain(chain)) {
        std::cerr << kTag << "Failed to run command: " << ChainText(chain) << std::endl;
        return false;
    }
    return true;
}

// Writes 0 into the four parameter files; the outcome is not looked at.
void AcpuCollector::ResetRecordParam() {
    const Chain chain = {EchoWrite("0", NodePath("node_id")), EchoWrite("0", NodePath("cpuid_in_node")),
                         EchoWrite("0", NodePath("pid")), EchoWrite("0", NodePath("proc_gid"))};
    (void)RunChain(chain);
}

// Works in two passes. The first finds each name in proc_list and takes its pid; the second sets
// the parameter files for each entry still valid and takes its group id from cpu_thread_info. A
// name or a CPU binding that is not found only marks that entry invalid, while an unreadable file
// or a number that does not fit fails the whole step.
bool AcpuCollector::GetProcessInfo() {
    std::vector<std::string> procList;
    if (!Utils::ReadFileLines(NodePath("proc_list"), procList)) {
        std::cerr << kTag << "Failed to find ACPU proc_list file." << std::endl;
        std::cerr << kTag << "Get process info failed." << std::endl;
        return false;
    }
    for (AcpuProcessInfo& p : acpuInfo_.processes) {
        const std::string* line = FindProcessLine(procList, p.name);
        if (line == nullptr) {
            p.valid = false;
            p.pid = 0;
            std::cerr << kTag << "acpu_process: " << p.name << " is invalid, "
                      << "please confirm acpu_process is a deterministic process." << std::endl;
            continue;
        }
        std::vector<std::string> pieces;
        Utils::Split(*line, ",", pieces);
        std::string reason;
        // FindProcessLine has already shown the first field to be digits, so only the 32-bit range
        // can fail here.
        if (!ToUint32(pieces[0], p.pid, reason)) {
            std::cerr << kTag << "ACPU proc_list file is invalid. " << reason << std::endl;
            std::cerr << kTag << "Get process info failed." << std::endl;
            return false;
        }
    }
    if (acpuInfo_.processCount == 0) {
        return true;
    }
    for (AcpuProcessInfo& p : acpuInfo_.processes) {
        if (!p.valid) {
            continue;
        }
        (void)SetRecordParam(p);
        // Read inside the loop, after this process's parameters were written, and not once for all
        // processes.
        std::vector<std::string> threads;
        if (!Utils::ReadFileLines(NodePath("cpu_thread_info"), threads)) {
            std::cerr << kTag << "Failed to find ACPU cpu_thread_info file." << std::endl;
            // Each way out after SetRecordParam puts the zeros back first, so no process's values
            // stay behind in the node.
            ResetRecordParam();
            std::cerr << kTag << "Get process info failed." << std::endl;
            return false;
        }
        const std::string* line = FindThreadLine(threads, p.bindCpuId, p.pid);
        if (line != nullptr) {
            std::vector<std::string> pieces;
            Utils::Split(*line, ",", pieces);
            std::string reason;
            if (!ToUint32(pieces[2], p.groupId, reason)) {
                std::cerr << kTag << "ACPU proc_list cpu_thread_info is invalid. " << reason << std::endl;
                ResetRecordParam();
                std::cerr << kTag << "Get process info failed." << std::endl;
                return false;
            }
        } else {
            std::cerr << kTag << "please confirm acpu_process is bind to acpu_cid." << std::endl;
            p.valid = false;
        }
        ResetRecordParam();
    }
    return true;
}

// One append per file, in list order. The chain stops at the first file that cannot be read, so
// those after it get no data from that run. The paths are fixed when the chain is built, which
// allows the same chain to be run in each cycle.
AcpuCollector::Chain AcpuCollector::BuildCatCommand(const std::vector<std::string>& files) const {
    Chain chain;
    for (const std::string& f : files) {
        chain.push_back(CatAppend(NodePath(f), RawPath(f)));
    }
    return chain;
}

// Builds the appends that separate one cycle from the next inside the raw files. The job switches
// must select the same lists as in SampleProcess, or a file would get markers without data or data
// without markers. The process files belong to both whatever jobs are on.
AcpuCollector::Chain AcpuCollector::BuildMarkerCommand() const {
    std::vector<const std::vector<std::string>*> lists;
    if (acpuInfo_.jobs.core) {
        lists.push_back(&acpu::kCoreFiles);
    }
    if (acpuInfo_.jobs.event) {
        lists.push_back(&acpu::kEventFiles);
    }
    if (acpuInfo_.jobs.abnormal) {
        lists.push_back(&acpu::kAbnormalFiles);
    }
    lists.push_back(&acpu::kProcessFiles);
    Chain chain;
    for (const std::vector<std::string>* list : lists) {
        for (const std::string& f : *list) {
            chain.push_back(EchoAppend(std::string("\n") + acpu::kCycleMarker, RawPath(f)));
        }
    }
    return chain;
}

// For chains whose failure need not end the collection: an unreadable node file is reported and
// the caller carries on. As nothing is returned, callers ask output_.Failed() where a lost write
// matters.
void AcpuCollector::RunReported(const Chain& chain) const {
    // A write that failed was told by the writer, and ends the collection.
    if (!RunChain(chain) && !output_.Failed()) {
        std::cerr << kTag << "Failed to run command: " << ChainText(chain) << std::endl;
    }
}

// Joins raw files into one log, each between a start and an end line bearing its name, then
// deletes them. The deletions stand at the end of the same chain, so if any copy fails, no raw
// file is removed.
void AcpuCollector::MergeRawFiles(const std::vector<std::string>& files, const std::string& logPath) const {
    Chain chain;
    for (const std::string& f : files) {
        chain.push_back(EchoAppend("\n" + f + acpu::kSectionStart, logPath));
        chain.push_back(CatAppend(RawPath(f), logPath));
        chain.push_back(EchoAppend(f + acpu::kSectionEnd + "\n", logPath));
    }
    for (const std::string& f : files) {
        const std::string raw = RawPath(f);
        chain.push_back({Step::Kind::kRemove, raw, "", "rm " + Q(raw)});
    }
    RunReported(chain);
}

// The raw data files of the sampled lists, so that the next process starts afresh.
void AcpuCollector::RemoveRawFiles() const {
    // The marker chain is not listed because it writes to paths these four already cover. For jobs
    // that are off unlink has nothing to remove, and its result is ignored.
    for (const Chain* chain : {&coreCommand_, &eventCommand_, &abnormalCommand_, &processCommand_}) {
        for (const Step& step : *chain) {
            (void)::unlink(step.path.c_str());
        }
    }
}

// Runs up to count cycles of time stamp, markers, samples and pause. The slots of collectTimes
// exist from the start, so after a stop request the unused ones stay empty strings and still
// appear in the record. A stop returns true, so what was gathered gets merged; a failed time stamp
// or write returns false.
bool AcpuCollector::SampleProcess(AcpuProcessInfo& process, const StopFlag* stopFlag) {
    process.collectTimes.assign(acpuInfo_.count, std::string());
    for (std::uint32_t k = 0; k < acpuInfo_.count && !StopRequested(stopFlag); ++k) {
        if (!CheckedTimeStamp(kTag, "Get collect time failed.", process.collectTimes[k])) {
            return false;
        }
        // The markers go first so that each one heads the data of its own cycle.
        RunReported(markerCommand_);
        if (acpuInfo_.jobs.core) {
            RunReported(coreCommand_);
        }
        if (acpuInfo_.jobs.event) {
            RunReported(eventCommand_);
        }
        if (acpuInfo_.jobs.abnormal) {
            RunReported(abnormalCommand_);
        }
        RunReported(processCommand_);
        if (output_.Failed()) {
            return false;
        }
        (void)Utils::SleepWithStopFlag(acpuInfo_.interval, stopFlag);
    }
    return true;
}

// Makes the device log first, then handles each process in turn: set parameters, sample, reset,
// merge. A failed SetRecordParam or a failed write ends the step, while a failed time stamp only
// costs that process its logs.
bool AcpuCollector::ProcessAcpuInfo(const StopFlag* stopFlag) {
    RunReported(BuildCatCommand(acpu::kDeviceSnapshotFiles));
    MergeRawFiles(acpu::kDeviceLogFiles,
                  acpuInfo_.rawDataDir + acpu::kDeviceLogPrefix + acpuInfo_.collectTime);
    if (acpuInfo_.processCount == 0 || output_.Failed()) {
        return !output_.Failed();
    }
    // Built once, as the paths are the same for each process. SampleProcess runs these chains, and
    // RemoveRawFiles takes the names of the files to delete from them.
    markerCommand_ = BuildMarkerCommand();
    coreCommand_ = BuildCatCommand(acpu::kCoreFiles);
    eventCommand_ = BuildCatCommand(acpu::kEventFiles);
    abnormalCommand_ = BuildCatCommand(acpu::kAbnormalFiles);
    processCommand_ = BuildCatCommand(acpu::kProcessFiles);
    for (AcpuProcessInfo& p : acpuInfo_.processes) {
        if (!SetRecordParam(p)) {
            std::cerr << kTag << "Set record param failed." << std::endl;
            return false;
        }
        const bool sampled = SampleProcess(p, stopFlag);
        // Comes before the outcome is looked at, so the parameters are zeroed after a failed
        // sampling too.
        ResetRecordParam();
        if (output_.Failed()) {
            return false;
        }
        if (!sampled) {
            RemoveRawFiles();
            continue;
        }
        // Entries with the same name, say one for each of two CPUs, get the same suffix, so their
        // sections are appended to the same logs.
        const std::string suffix = p.name + "_" + acpuInfo_.collectTime;
        if (acpuInfo_.jobs.core) {
            MergeRawFiles(acpu::kCoreFiles, acpuInfo_.rawDataDir + acpu::kCoreLogPrefix + suffix);
        }
        if (acpuInfo_.jobs.event) {
            MergeRawFiles(acpu::kEventFiles, acpuInfo_.rawDataDir + acpu::kEventLogPrefix + suffix);
        }
        if (acpuInfo_.jobs.abnormal) {
            MergeRawFiles(acpu::kAbnormalFiles, acpuInfo_.rawDataDir + acpu::kAbnormalLogPrefix + suffix);
        }
        MergeRawFiles(acpu::kProcessFiles, acpuInfo_.rawDataDir + acpu::kProcessLogPrefix + suffix);
    }
    return !output_.Failed();
}

// Writes the settings and one item per configured process, including those marked invalid.
// AddMember and PushBack move their argument, so item, times, list and content are null once
// handed over, and they share the allocator of doc because they end up inside it.
bool AcpuCollector::SaveAcpuInfo() {
    rapidjson::Document doc(rapidjson::kObjectType);
    Utils::AddStringMember(EventRecord::kEventId, acpu::kRecordEventId, doc);
    Utils::AddStringMember(EventRecord::kHappenTime, acpuInfo_.collectTime, doc);
    Utils::AddStringMember(EventRecord::kObjectId, acpu::kRecordObjectId, doc);
    rapidjson::Document::AllocatorType& a = doc.GetAllocator();
    rapidjson::Value content(rapidjson::kObjectType);
    // The range size wraps in 32 bits rather than overflowing.
    const auto acpuNum = static_cast<std::int32_t>(static_cast<std::uint32_t>(acpuInfo_.deMax) -
                                                   static_cast<std::uint32_t>(acpuInfo_.deMin) + 1U);
    content.AddMember("soc_id", 0, a);
    content.AddMember("deMin", acpuInfo_.deMin, a);
    content.AddMember("deMax", acpuInfo_.deMax, a);
    // Both ends count: a cpuset of 2-7 gives 6.
    content.AddMember("acpu_num", acpuNum, a);
    content.AddMember("core", acpuInfo_.jobs.core, a);
    content.AddMember("event", acpuInfo_.jobs.event, a);
    content.AddMember("abnormal", acpuInfo_.jobs.abnormal, a);
    content.AddMember("interval", acpuInfo_.interval, a);
    content.AddMember("count", acpuInfo_.count, a);
    rapidjson::Value list(rapidjson::kArrayType);
    for (const AcpuProcessInfo& p : acpuInfo_.processes) {
        rapidjson::Value item(rapidjson::kObjectType);
        item.AddMember("valid", p.valid, a);
        // The converted name is a temporary, so the allocator is passed to copy it into the
        // document. Reading up to the first NUL loses nothing, because ParseProcessOption refuses
        // names that hold one.
        item.AddMember("name", rapidjson::Value(memproc::ValidUtf8(p.name).c_str(), a), a);
        item.AddMember("pid", p.pid, a);
        item.AddMember("bind_cpu_id", p.bindCpuId, a);
        item.AddMember("group_id", p.groupId, a);
        rapidjson::Value times(rapidjson::kArrayType);
        for (const std::string& t : p.collectTimes) {
            times.PushBack(rapidjson::Value(t.c_str(), a), a);
        }
        item.AddMember("collect_time", times, a);
        list.PushBack(item, a);
    }
    content.AddMember("process_info", list, a);
    doc.AddMember(rapidjson::Value(EventRecord::kContent, a), content, a);
    return output_.Record(
        acpuInfo_.jsonDir + layout::kAcpuRecordPrefix + acpuInfo_.collectTime + acpu::kRecordFileSuffix, doc);
}

// The steps build on each other. The time stamp is part of the raw file names, so it precedes
// CheckAcpuConfig, which copies the cpuset file; range, pids and group ids precede the sampling;
// the record comes last because it holds the collect times. Steps listed with an empty text have
// their failures reported further down.
bool AcpuCollector::Collect(const rapidjson::Document& /*config*/, const std::string& outputDir,
                            const StopFlag* stopFlag) {
    acpuInfo_.rawDataDir = layout::RawDataDir(outputDir, layout::kAcpu);
    acpuInfo_.jsonDir = layout::JsonDir(outputDir);
    nodeDir_ = paths::SysPath(acpu::kNodeDir);
    return RunTimedSteps(
        outputDir, kTag, kTag,
        {{"Failed to create acpu collector directory!",
          [&] { return Utils::CreateDirectory(acpuInfo_.rawDataDir); }},
         {"Get collect time failed.", [&] { return Utils::GetCurrentTimeStamp(acpuInfo_.collectTime); }},
         {"", [&] { return CheckAcpuConfig() && GetProcessInfo(); }},
         {"Failed to process acpu info!", [&] { return ProcessAcpuInfo(stopFlag); }},
         {"", [&] { return SaveAcpuInfo(); }}});
}

}  // namespace kibo
