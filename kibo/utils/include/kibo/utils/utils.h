#ifndef KIBO_UTILS_UTILS_H
#define KIBO_UTILS_UTILS_H

#include <chrono>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "kibo/utils/command.h"
#include "kibo/utils/output_file.h"
#include "kibo/utils/stop_flag.h"
#include "tix/base/unique_fd.h"

namespace kibo {

// The utility functions shared by every mission. They keep no state, except the
// lock of the cost-time log and the set of characters of the shell escape.
class Utils {
  public:
    Utils() = delete;

    // ---- Commands and processes ----

    // Runs the line and gathers its whole standard output. False only when the
    // line could not be started; its exit status is not looked at.
    static bool ExecuteCommand(const Command& command, std::string& out);
    // The same, appending one entry per output line (without its line feed; a line
    // longer than 511 characters gives several entries). The list is not emptied.
    static bool ExecuteCommandLines(const Command& command, std::vector<std::string>& lines);
    // A command's output as ExecuteCommandLines gives it, appended to lines.
    static void OutputLines(const std::string& text, std::vector<std::string>& lines);
    // Runs the line and returns its shell-style exit status (0 success, 127 program
    // not found, 128 + signal); -1 when it could not be started. Its standard
    // output goes into *out when given.
    static int ExecuteCommandStatus(const Command& command, std::string* out = nullptr);
    // Runs the line for the given seconds, then interrupts it (SIGINT to its own
    // process group, SIGKILL after a grace period) and waits for its end. Returns
    // early when the stop flag is set. The process name only names it in messages.
    // False when the line could not be started, or a file of it was lost to a full disk.
    static bool RunCommandWithTimeout(const Command& command, std::uint32_t seconds,
                                      const std::string& className, const std::string& processName,
                                      const StopFlag* stopFlag = nullptr);
    // Sends the signal text (such as "-2") to the process that pidof finds for the
    // name; several processes of that name, or none, send nothing and succeed.
    static bool KillProcessByName(const std::string& processName, const std::string& className,
                                  const std::string& signalText);
    // Appends (name, pid text) for every name that pidof finds; the pid text holds
    // several ids separated by blanks when several processes carry the name.
    static void GetPidsByName(const std::string& className, const std::vector<std::string>& processNames,
                              std::vector<std::pair<std::string, std::string>>& pids);
    // Checks "ProcessRunSetting"."<processName>" of the configuration.
    static bool CheckProcessRunSetting(const rapidjson::Document& config, const std::string& processName,
                                       const std::string& className);
    // Backslash before each of the 21 shell characters, line feeds and carriage
    // returns dropped. Not a quoting for commands: kibo builds none.
    static void EscapeShellChars(std::string& out, const std::string& text);
    // One word as a shell reads it literally, for log texts: unchanged when it holds
    // only plain characters, otherwise in single quotes (a quote inside as '\'').
    static std::string QuoteShellWord(const std::string& word);
    // Sleeps one second at a time until the seconds are over or the stop flag is
    // set. Returns the seconds left unslept: 0 when the whole time was slept.
    static std::uint32_t SleepWithStopFlag(std::uint32_t seconds, const StopFlag* stopFlag);
    // The same in milliseconds, waking every 20 ms to look at the flag. Returns the
    // milliseconds left unslept.
    static std::uint64_t SleepMsWithStopFlag(std::uint64_t milliseconds, const StopFlag* stopFlag);
    // The same until the moment (at once when it has passed), so that a loop whose
    // cycles start at fixed moments keeps its period whatever each cycle's work took.
    static std::uint64_t SleepUntilWithStopFlag(std::chrono::steady_clock::time_point due,
                                                const StopFlag* stopFlag);
    // True when the core id is below the number of processors in /proc/cpuinfo.
    static bool CheckCoreId(std::uint32_t coreId);
    // The local time of the system start, "%Y%m%d%H%M%S" (14 digits).
    static bool GetSystemStartUpTime(std::string& out);
    // Appends the text to "<outputDir>env_info/time_cost.log" under one lock, whole
    // (WriteOutputFile); false when it could not be.
    [[nodiscard]] static bool RecordCostTime(const std::string& outputDir, const std::stringstream& text);
    [[nodiscard]] static bool RecordCostTime(const std::string& outputDir, const std::string& text);
    // Appends the mission's line, CostTimeLine(tag, start, spelling), there; a failure
    // is told as "<tag> writing <log> failed: <reason>".
    [[nodiscard]] static bool RecordCostTime(const std::string& outputDir, const std::string& tag,
                                             std::chrono::steady_clock::time_point start,
                                             CostTimeSpelling spelling = CostTimeSpelling::kLower);

    // ---- Files, time stamps and records ----

    // Creates the directory and its missing parents, each with mode 0700 whatever the
    // umask. A name found existing when its create returns (made meanwhile by another
    // thread or run) counts as made when it is a directory; the last name must be one
    // itself, not a symbolic link or a file.
    static bool CreateDirectory(const std::string& path);
    // Creates each missing directory of the relative path below root, one name at a
    // time, and opens the last into fd. An existing name must be a directory (not a
    // symbolic link) owned by this user or by root; otherwise a line says why and
    // nothing below it is made.
    static bool CreateOwnDirectory(const std::string& root, const std::string& relative,
                                   tix::base::UniqueFd& fd);
    // The same below an open directory; shownDir names it in messages.
    static bool CreateOwnDirectoryAt(int dirFd, const std::string& shownDir, const std::string& relative,
                                     tix::base::UniqueFd& fd);
    static std::vector<std::string> ListDirectory(const std::string& dirPath);
    static std::vector<std::string> FindFilesByPattern(const std::string& dirPath, const std::string& prefix,
                                                       const std::string& extension);
    static bool CheckTargetFileExists(const std::string& dirPath, const std::string& pattern,
                                      const std::string& className);
    static bool ReadFileLines(const std::string& path, std::vector<std::string>& lines);
    static bool LoadJsonFile(const std::string& path, std::string& out);
    // Deepest nesting of arrays and objects accepted in JSON read from outside.
    static constexpr int kMaxJsonDepth = 64;
    // Parses outside JSON with tix::base::ParseJsonInput: nesting deeper than
    // kMaxJsonDepth and numbers beyond the doubles are refused. False on a syntax
    // error or a refusal; *tooDeep tells too deep a nesting apart, and *why says
    // what was refused and at which byte ("... (at byte N)").
    static bool ParseJsonBounded(rapidjson::Document& doc, const char* text, std::size_t size,
                                 bool* tooDeep = nullptr, std::string* why = nullptr);
    // WriteOutputFile: the text is appended or replaces the old, whole or not at all.
    [[nodiscard]] static bool WriteTextToFile(const std::string& path, const std::string& text, bool append);
    // Appends the document as one compact line (AppendRecord under "[kibo_utils] ").
    [[nodiscard]] static bool WriteJsonToFile(const std::string& path, const rapidjson::Document& doc);
    static void AddStringMember(const std::string& name, const std::string& value, rapidjson::Document& doc);
    static void VectorToJsonArray(const std::vector<std::string>& row,
                                  const std::vector<std::string>& columns, rapidjson::Value& array,
                                  rapidjson::Document::AllocatorType& allocator);
    // Local time "%Y%m%d%H%M%S" and three digits of milliseconds (17 characters).
    static bool GetCurrentTimeStamp(std::string& out);
    static bool TimeStampToString(std::uint64_t epochMs, std::string& out);
    static bool StringToTimeStamp(const std::string& stamp, std::uint64_t& epochMs);
    // "mmsskkk" (minutes, seconds, milliseconds) to whole seconds.
    static bool TimeStampToSeconds(const std::string& text, std::uint32_t& seconds);
    static void GetTimeStampFromFileName(const std::string& fileName, std::string& out);
    static void GetDirName(std::string& out, const std::string& path);
    static void ToFileSafeName(std::string& out, const std::string& name);
    // The path resolves (links included) to an existing path below "/opt/usr/".
    static bool CheckFilePath(const std::string& path);
    // CheckFilePath, giving the resolved path.
    static bool ResolveFilePath(const std::string& path, std::string& resolved);
    static bool CheckReadPermission(const std::string& path);
    static bool CheckWritePermission(const std::string& path);

    // ---- Text and numbers ----

    static void Split(const std::string& text, const std::string& delimiter, std::vector<std::string>& out);
    static void SplitByRegex(const std::string& text, const std::regex& expression,
                             std::vector<std::string>& out);
    static void Trim(std::string& text);
    static void SqueezeSpaces(std::string& text);
    static std::string ReplaceAll(const std::string& text, const std::string& pattern,
                                  const std::string& replacement);
    // The text as a regular expression (ECMAScript) that matches only the text itself.
    static std::string RegexLiteral(const std::string& text);
    static std::uint64_t FindNthOccurrence(const std::string& text, const std::string& sub, std::uint32_t n);
    static bool IsDigits(const std::string& text);
    static bool IsNumber(const std::string& text);
    static bool StrToDouble(const std::string& text, double& out);
    // Refuses a sign and values above 32 bits ("[Utils] Out of range").
    static bool StrToUint(const std::string& text, std::uint32_t& out);
    static bool StrToUint64(const std::string& text, std::uint64_t& out);
    static void FloatToString(std::string& out, int precision, float value);
    static bool EqualsIgnoreCase(const std::string& a, const std::string& b);
    // The first match of the expression in every line whose first character is not
    // a skip character, at most maxCount of them.
    static bool ReadMatchedRows(const std::string& path, const std::string& expression,
                                std::vector<std::string>& out, const std::vector<char>& skipChars,
                                std::uint32_t maxCount);
    static void CalcMaxMinAvg(const std::vector<double>& series, double& max, double& min, double& avg);
    static void CalcAverage(const std::vector<double>& series, double& avg);
    static void FindPeaks(const std::vector<double>& series, double reference,
                          std::vector<std::uint32_t>& out, double factor);
    static void FindTroughs(const std::vector<double>& series, double reference,
                            std::vector<std::uint32_t>& out, double factor);
    static bool CompareByValueDesc(const std::pair<std::string, double>& a,
                                   const std::pair<std::string, double>& b);
};

}  // namespace kibo

#endif
