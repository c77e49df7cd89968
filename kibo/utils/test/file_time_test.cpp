/*
 * Tests the time, file, JSON, path and process-setting helpers of Utils. Files are built in a
 * temporary tree, and several tests make that tree the system root, so that proc files and
 * /opt/usr come from it. The time zone and the root belong to the whole process, so a test that
 * changes one puts it back before the next test runs. Error messages are compared word for word,
 * which makes their text and order part of what is checked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include <rapidjson/document.h>

#include "kibo/utils/sys_paths.h"
#include "kibo/utils/utils.h"
#include "tix/platform/sysroot.h"

namespace kibo {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Owns a temporary directory that is removed with its contents when the test ends. Path() has no
// slash at its end; callers add one where a helper expects it.
class TempTree {
  public:
    TempTree() {
        char tmpl[] = "/tmp/kibo-utils-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempTree() { fs::remove_all(path_); }
    const std::string& Path() const { return path_; }
    // Creates missing parent directories and returns the full path. The stream is a temporary that
    // closes at the end of its statement, so the content is on file when the path is returned.
    std::string Write(const std::string& rel, const std::string& content) const {
        std::string p = path_ + "/" + rel;
        fs::create_directories(fs::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

  private:
    std::string path_;
};

std::string ReadAllText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the body with TZ set, then puts the zone back.
template <typename Fn>
void WithTimeZone(const char* tz, Fn fn) {
    const char* old = std::getenv("TZ");
    // The text is copied because setenv may invalidate the storage that old points into.
    // Afterwards old is only compared with null, which tells an unset TZ from an empty one.
    std::string saved = old != nullptr ? old : "";
    setenv("TZ", tz, 1);
    // Makes the C library take up the new zone now; localtime_r is not required to look at TZ by
    // itself.
    tzset();
    // A failing ASSERT inside the body returns from the lambda alone, so the zone is still
    // restored below.
    fn();
    if (old != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(KiboTime, StampsRoundTripAcrossSummerTime) {
    WithTimeZone("Europe/Berlin", [] {
        // 2025-07-15 10:20:30.045 CEST and 2025-01-15 10:20:30.045 CET.
        const std::uint64_t summer = 1752567630045ULL;
        // Both stamps show 10:20:30 on the clock, but Berlin is two hours ahead of UTC in July and
        // one hour in January.
        const std::uint64_t winter = 1736932830045ULL;
        std::string text;
        ASSERT_TRUE(Utils::TimeStampToString(summer, text));
        EXPECT_EQ(text, "20250715102030045");
        std::uint64_t back = 0;
        ASSERT_TRUE(Utils::StringToTimeStamp(text, back));
        // Were the summer stamp read as winter time, it would come back an hour late, as
        // 1752571230045.
        EXPECT_EQ(back, summer);
        ASSERT_TRUE(Utils::TimeStampToString(winter, text));
        EXPECT_EQ(text, "20250115102030045");
        ASSERT_TRUE(Utils::StringToTimeStamp(text, back));
        EXPECT_EQ(back, winter);

        std::string now;
        ASSERT_TRUE(Utils::GetCurrentTimeStamp(now));
        ASSERT_EQ(now.size(), 17U);
        ASSERT_TRUE(Utils::StringToTimeStamp(now, back));
        std::string again;
        ASSERT_TRUE(Utils::TimeStampToString(back, again));
        // The texts are compared, not the instants. In the hour that occurs twice in autumn a text
        // fits two instants, yet both print the same.
        EXPECT_EQ(again, now);
    });
}

TEST(KiboTime, StampBoundsAndErrors) {
    // A fixed zone lets the expected texts be written out as constants.
    WithTimeZone("UTC", [] {
        std::string text;
        ASSERT_TRUE(Utils::TimeStampToString(0, text));
        EXPECT_EQ(text, "19700101000000000");
        // 1999 ms splits into one whole second and 999 ms, so the text ends in 01 and 999.
        ASSERT_TRUE(Utils::TimeStampToString(1999, text));
        EXPECT_EQ(text, "19700101000001999");
        // The last millisecond that is accepted; the next one, tried below, is refused.
        ASSERT_TRUE(Utils::TimeStampToString(2147483647999ULL, text));
        EXPECT_EQ(text, "20380119031407999");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Utils::TimeStampToString(2147483648000ULL, text));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[kibo_utils] Error: The timestamp is too large to convert to a string!\n");

        // A marker value: after the failures below it must still be 5, since a refused stamp may
        // not touch the output.
        std::uint64_t ms = 5;
        // The rows also fix the order of the checks. The third has a bad month but just 16
        // characters, so the length is reported; the fourth has 17 and valid millisecond digits,
        // and so gets as far as strptime.
        struct Bad {
            const char* text;
            const char* message;
        } bad[] = {
            {"2025010112000000", "[kibo_utils] The length of TimeStr is incorrect!\n"},
            {"20250101120000x12", "[kibo_utils] Error: The milliseconds of TimeStr are not a number!\n"},
            {"2025xx0112000012", "[kibo_utils] The length of TimeStr is incorrect!\n"},
            {"2025xx01120000123", "[kibo_utils] Error: strptime Failed to convert timeString to tm!!\n"},
        };
        for (const auto& b : bad) {
            testing::internal::CaptureStderr();
            EXPECT_FALSE(Utils::StringToTimeStamp(b.text, ms)) << b.text;
            EXPECT_EQ(testing::internal::GetCapturedStderr(), b.message) << b.text;
        }
        EXPECT_EQ(ms, 5U);
    });
}

TEST(KiboTime, DurationsAndFileNameStamps) {
    std::uint32_t s = 0;
    ASSERT_TRUE(Utils::TimeStampToSeconds("1234567", s));
    EXPECT_EQ(s, 754U);
    // With five digits or fewer there are no minutes: 59999 is 59 seconds and 999 ms.
    ASSERT_TRUE(Utils::TimeStampToSeconds("59999", s));
    EXPECT_EQ(s, 59U);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::TimeStampToSeconds("abc", s));
    // Two lines come out, first from the number parser and then from the conversion that called
    // it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Utils] Invalid argument\n[kibo_utils] Failed to convert timestamp to seconds!\n");

    // File names and the stamp expected from them. With several dots the piece before the last dot
    // counts, so a_b.c.d gives c; names without a usable piece give an empty stamp.
    struct Case {
        const char* name;
        const char* stamp;
    } cases[] = {
        {"cpu_usage_20250303090507042.data", "20250303090507042"},
        {"a_b.c.d", "c"},
        {"prefix_nodot", "nodot"},
        {"nounderscore.log", "nounderscore"},
        {"", ""},
        {"___", ""},
        {"x_.", "x"},
    };
    for (const auto& c : cases) {
        // The start value shows that the output is written for each name, even an empty one, and
        // not left over from before.
        std::string out = "unchanged";
        Utils::GetTimeStampFromFileName(c.name, out);
        EXPECT_EQ(out, c.stamp) << c.name;
    }

    std::string out;
    // The directory keeps its closing slash, so a file name can be appended directly; a bare name
    // yields the current directory in the same form.
    Utils::GetDirName(out, "/a/b/c.txt");
    EXPECT_EQ(out, "/a/b/");
    Utils::GetDirName(out, "c.txt");
    EXPECT_EQ(out, "./");
    // The slash would split the name into directories, so it becomes an underscore, and the pair
    // of parentheses becomes brackets. A closing parenthesis with no opening one before it stays,
    // as the next case shows.
    Utils::ToFileSafeName(out, "kworker/0:1(x)");
    EXPECT_EQ(out, "kworker_0:1[x]");
    Utils::ToFileSafeName(out, "a)b");
    EXPECT_EQ(out, "a)b");
}

TEST(KiboFiles, DirectoriesListingsAndPatterns) {
    TempTree t;
    const std::string dir = t.Path() + "/";
    // Three levels are created in one call, and the slash at the end does no harm.
    EXPECT_TRUE(Utils::CreateDirectory(dir + "a/b/c/"));
    EXPECT_TRUE(fs::is_directory(dir + "a/b/c"));
    // A directory that already exists counts as success, so callers need not look first.
    EXPECT_TRUE(Utils::CreateDirectory(dir + "a/b"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::CreateDirectory(""));
    t.Write("plainfile", "x");
    // A plain file in the middle of the path cannot hold a directory, which gives an error from
    // the system and not the message for an illegal path.
    EXPECT_FALSE(Utils::CreateDirectory(dir + "plainfile/sub"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[kibo_utils] Illegal path, failed to create directory.\n"), std::string::npos);
    EXPECT_NE(err.find("[kibo_utils] Failed to create directory : " + dir + "plainfile/sub, error code:"),
              std::string::npos);

    const std::string data = dir + "data/";
    for (const char* name :
         {"cpu_top_10_processes_1.log", "CPU_TOP_10_PROCESSES_22.LOG", "cpu_top_10_processes_.log",
          "cpu_top_10_processes_1.log.bak", "xcpu_top_10_processes_3.log", "other.txt"}) {
        t.Write(std::string("data/") + name, "x");
    }
    fs::create_directories(data + "cpu_top_10_processes_9.log");  // a directory is not listed
    // The match ignores case, needs digits between prefix and extension, and covers the whole
    // name. So the file without a number, the .bak file and the one starting with x are left out.
    Strings found = Utils::FindFilesByPattern(data, "cpu_top_10_processes_", "log");
    // Directory entries come in no fixed order, so the list is sorted before it is compared.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Strings{data + "CPU_TOP_10_PROCESSES_22.LOG", data + "cpu_top_10_processes_1.log"}));
    // The six files are counted, but not the directory created beside them.
    EXPECT_EQ(Utils::ListDirectory(data).size(), 6U);

    // Here the pattern may match anywhere in a name, unlike the search above: it begins in the
    // middle of cpu_top_10_processes_1.log.bak.
    EXPECT_TRUE(Utils::CheckTargetFileExists(data, "processes_\\d+\\.log\\.bak", "HotFunComparator"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::CheckTargetFileExists(data, "^missing", "HotFunComparator"));
    EXPECT_FALSE(Utils::CheckTargetFileExists(dir + "nodir/", "x", "HotFunComparator"));
    // A directory that cannot be opened gives an empty list and a message without a tag, unlike
    // CheckTargetFileExists, which puts its caller's name in front.
    EXPECT_TRUE(Utils::ListDirectory(dir + "nodir/").empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[HotFunComparator] Target file: ^missing does not exist under path: " + data + "!\n" +
                  "[HotFunComparator] Can not open " + dir + "nodir/\n" + "Can not open " + dir + "nodir/\n");
}

TEST(KiboFiles, LinesJsonTextAndRecords) {
    TempTree t;
    // Four lines: one with blanks around it, an empty one, one of three blanks, and a last one
    // without a line feed. The result has three entries, so the empty line and the line of blanks
    // leave a single empty entry between them.
    const std::string lines = t.Write("lines.txt", "  a b  \n\n   \nlast");
    Strings out{"old"};
    ASSERT_TRUE(Utils::ReadFileLines(lines, out));
    EXPECT_EQ(out, (Strings{"a b", "", "last"}));
    testing::internal::CaptureStderr();
    // Reading a missing file still clears the list, so a caller cannot mistake old lines for new
    // ones.
    EXPECT_FALSE(Utils::ReadFileLines(t.Path() + "/none", out));
    EXPECT_TRUE(out.empty()) << "the list is emptied first";
    std::string text;
    EXPECT_FALSE(Utils::LoadJsonFile(t.Path() + "/none", text));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "open file failed.\nCould not open json file - '" + t.Path() + "/none'\n");
    // The text comes back byte for byte, blanks included. It is not parsed, as this file is not
    // JSON at all.
    ASSERT_TRUE(Utils::LoadJsonFile(lines, text));
    EXPECT_EQ(text, "  a b  \n\n   \nlast");

    const std::string records = t.Path() + "/r.data";
    // Two rounds into the same path show that records are appended, one to a line.
    for (int i = 0; i < 2; ++i) {
        rapidjson::Document doc;
        doc.SetObject();
        Utils::AddStringMember("eventId", "962201576", doc);
        Utils::AddStringMember("objectId", "q\"uote\\", doc);
        Utils::AddStringMember("happenTime", "20250303090507042", doc);
        rapidjson::Value content(rapidjson::kArrayType);
        // Values and keys are paired by position, giving {"pid":"1","cpu":"2.5"}; the third key
        // has no value and is left out. The document's own allocator is passed because the array
        // ends up inside that document.
        Utils::VectorToJsonArray({"1", "2.5"}, {"pid", "cpu", "unused"}, content, doc.GetAllocator());
        content.PushBack(rapidjson::Value(1.0), doc.GetAllocator());
        content.PushBack(rapidjson::Value(0.1), doc.GetAllocator());
        // AddMember moves the value into the document and leaves content null, so it has to come
        // after the last PushBack.
        doc.AddMember("content", content, doc.GetAllocator());
        ASSERT_TRUE(Utils::WriteJsonToFile(records, doc));
    }
    rapidjson::Document nan;
    nan.SetObject();
    // JSON has no form for NaN, so the write must fail. The comparison at the end shows that it
    // also leaves no partial line in the file.
    nan.AddMember("v", rapidjson::Value(std::numeric_limits<double>::quiet_NaN()), nan.GetAllocator());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::WriteJsonToFile(records, nan));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("non-finite"), std::string::npos);
    const std::string line =
        "{\"eventId\":\"962201576\",\"objectId\":\"q\\\"uote\\\\\",\"happenTime\":\"20250303090507042\","
        "\"content\":[{\"pid\":\"1\",\"cpu\":\"2.5\"},1.0,0.1]}\n";
    // Both records must be identical, with quote and backslash escaped and 1.0 written with its
    // decimal point.
    EXPECT_EQ(ReadAllText(records), line + line);
}

TEST(KiboFiles, ReadMatchedRowsSkipsAndStops) {
    TempTree t;
    const std::string script = t.Write("perf.script",
                                       "swapper     0 [000]  1.000001:   250000 cpu-clock: \n"
                                       "\tffffffff8100 native_safe_halt+0xe ([kernel.kallsyms])\n"
                                       "\n"
                                       "kworker/0:1 12 [001]  1.000002:   250000 cpu-clock: \n"
                                       "#comment cpu-clock: \n"
                                       "bash  99 [002]  1.000003:   250000 cpu-clock: \n"
                                       "top  100 [003]  1.000004:   250000 cpu-clock: \n"
                                       "perf 101 [004]  1.000005:   250000 cpu-clock: \n");
    Strings out{"old"};
    // Rows are skipped by their first character. Without '#' in the list, the comment row would be
    // the third match in place of bash; the limit of 3 then ends the search before top and perf.
    ASSERT_TRUE(Utils::ReadMatchedRows(script, "^\\S+", out, {'\t', '#', '\0'}, 3));
    EXPECT_EQ(out, (Strings{"swapper", "kworker/0:1", "bash"}));
    // The whole match is returned, not the group in parentheses, so the brackets stay around the
    // number.
    ASSERT_TRUE(Utils::ReadMatchedRows(script, "\\[(\\d+)\\]", out, {'\t'}, 100));
    EXPECT_EQ(out, (Strings{"[000]", "[001]", "[002]", "[003]", "[004]"}));
    // A limit of zero is no error: the call succeeds and the old entries are gone.
    ASSERT_TRUE(Utils::ReadMatchedRows(script, "^\\S+", out, {}, 0));
    EXPECT_TRUE(out.empty());
    // A file the process may only read is enough.
    chmod(script.c_str(), 0444);
    ASSERT_TRUE(Utils::ReadMatchedRows(script, "cpu-clock", out, {'#'}, 100));
    // Five sample rows contain the text; the comment row has it too but is skipped for its first
    // character.
    EXPECT_EQ(out.size(), 5U);
    // A line that std::regex would overflow the stack on is left out, and said so.
    const std::string huge =
        t.Write("huge.script", std::string(200000, 'a') + " 12 cycles:\nperf 12 cycles:\n");
    testing::internal::CaptureStderr();
    // The first line has over 200000 characters, beyond the limit of 4096, and is skipped. The
    // call still succeeds and returns the short line after it, so one long line does not cost the
    // rest of the file.
    ASSERT_TRUE(Utils::ReadMatchedRows(huge, ".*[0-9]+\\s+cycles:", out, {}, 10));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[kibo_utils] Skipped 1 line(s) longer than 4096 characters in " + huge + "\n");
    EXPECT_EQ(out, (Strings{"perf 12 cycles:"}));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::ReadMatchedRows(t.Path() + "/none", "x", out, {}, 1));
    // A pattern that does not compile is reported through the return value and a message, so no
    // exception reaches the caller.
    EXPECT_FALSE(Utils::ReadMatchedRows(script, "(", out, {}, 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[kibo_utils] Cannot find input file!\n[kibo_utils] Invalid regular expression: (\n");
}

TEST(KiboFiles, PathChecksUnderTheRootOverride) {
    TempTree t;
    // This setting holds for the whole process and is cleared at the end of the test; otherwise
    // later tests would look for system files in a deleted tree.
    tix::platform::SetSysRootForTest(t.Path());
    const std::string optUsr = t.Path() + "/opt/usr";
    const std::string inside = t.Write("opt/usr/kibo/cfg.json", "{}");
    t.Write("etc/secret", "x");
    // Two links that both lie below /opt/usr, one leading out of it and one staying inside. Just
    // the second is accepted, so a path is judged by where it leads.
    fs::create_symlink(t.Path() + "/etc/secret", optUsr + "/link.json");
    fs::create_symlink(inside, optUsr + "/good_link.json");

    EXPECT_TRUE(Utils::CheckFilePath(inside));
    EXPECT_TRUE(Utils::CheckReadPermission(optUsr + "/good_link.json"));
    EXPECT_TRUE(Utils::CheckWritePermission(optUsr + "/kibo/"));
    // Refused paths with their exact messages. They cover an empty path, a missing file, a path
    // given without the root in front, a link leading outside, the directory /opt/usr itself
    // reached through "..", and places elsewhere.
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {"", "input filePath empty. \n"},
        {optUsr + "/none.json",
         "Invalid file path: " + optUsr + "/none.json\nThe file does not exist: " + optUsr + "/none.json\n"},
        // Without the root's prefix: the path is not below the root.
        {"/opt/usr/kibo-file-test/cfg.json",
         "Invalid file path: /opt/usr/kibo-file-test/cfg.json\nThe file does not exist: "
         "/opt/usr/kibo-file-test/cfg.json (with the root " +
             t.Path() + " the path begins with it, such as " + t.Path() + "/opt/usr/...)\n"},
        {optUsr + "/link.json",
         "File path illegal: " + optUsr + "/link.json, file path should under /opt/usr/\n"},
        {optUsr + "/kibo/..", optUsr + " not a single file in /opt/usr/\n"},
        {t.Path() + "/etc/secret",
         "File path illegal: " + t.Path() + "/etc/secret, file path should under /opt/usr/\n"},
        {"/etc", "File path illegal: /etc, file path should under /opt/usr/\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Utils::CheckReadPermission(c.path)) << c.path;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.path;
    }
    // An empty root switches the override off again.
    tix::platform::SetSysRootForTest("");
}

TEST(KiboFiles, CostTimeLinesNeverInterleave) {
    TempTree t;
    const std::string out = t.Path() + "/";
    // RecordCostTime does not create this directory, as the last check of the test shows, so it
    // has to exist before the threads start.
    fs::create_directories(out + "env_info");
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k) {
        // k is captured by value because the loop goes on changing it while the thread runs; out
        // may be a reference, since the threads are joined before it goes away.
        threads.emplace_back([k, &out] {
            for (int i = 0; i < 200; ++i) {
                std::stringstream ss;
                // More than a hundred characters a line make a mixture of two writers likely to
                // show up as a broken start or end.
                ss << "[Mission" << k << "] cost time: " << std::string(100, 'x') << i / 1000.0 << "s\n";
                EXPECT_TRUE(Utils::RecordCostTime(out, ss));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // Read only after the joins, when the writers have finished.
    std::ifstream in(out + "env_info/time_cost.log");
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        EXPECT_EQ(line.rfind("[Mission", 0), 0U) << line;
        EXPECT_EQ(line.back(), 's') << line;
    }
    // 8 threads times 200 lines. The count finds lost or torn lines, and the checks in the loop
    // find joined ones.
    EXPECT_EQ(count, 1600);
    EXPECT_FALSE(Utils::RecordCostTime(t.Path() + "/missing/", std::string("lost\n")));
    EXPECT_FALSE(fs::exists(t.Path() + "/missing"));
}

// Each refusal gives its line, then the line of the setting it is about.
TEST(KiboProcess, RunSettingChecksInOrder) {
    // One setting and the two lines expected for it; null for both means that the setting is
    // accepted and nothing is printed. Several rows hold more than one mistake and so fix the
    // order: presence of bin_path, pairing of the permexec keys, presence of env_variables, and
    // after that the types.
    struct Case {
        const char* json;
        const char* message;  // after "[CacheGrindCollector]"
        const char* param;    // after "[CacheGrindCollector] parameter ProcessRunSetting.app"
    } cases[] = {
        {R"({"ProcessRunSetting":{"app":{"bin_path":"/bin/true","env_variables":{}}}})", nullptr, nullptr},
        {R"({"ProcessRunSetting":{"app":{"bin_path":"/x","env_variables":{"A":"1"},"permexec":true,
            "permexec_alloc_group":"g"}}})",
         nullptr, nullptr},
        {R"({"ProcessRunSetting":{"other":{}}})", " Process run setting missing for process:app!",
         ": expected an object with bin_path and env_variables, but it is missing"},
        {R"({"ProcessRunSetting":{"app":{"env_variables":{}}}})", " Bin path missing for process:app!",
         ".bin_path: expected the path of the program, but it is missing"},
        {R"({"ProcessRunSetting":{"app":{"bin_path":1,"permexec_alloc_group":"g"}}})",
         " Permexec setting of process:app is not paired, please set \"permexec\" and "
         "\"permexec_alloc_group\" at the "
         "same time or delete both of them!",
         ".permexec: expected true or false, given together with permexec_alloc_group, but it is missing"},
        {R"({"ProcessRunSetting":{"app":{"bin_path":1}}})", " Env_variables missing for process:app!",
         ".env_variables: expected an object of variable names and string values, but it is missing"},
        {R"({"ProcessRunSetting":{"app":{"bin_path":1,"env_variables":{}}}})",
         " Bin path of process:app is not string, please set a string type path!",
         ".bin_path: expected the path of the program, found 1"},
        {R"({"ProcessRunSetting":{"app":{"bin_path":"/x","env_variables":{},"permexec":"yes",
            "permexec_alloc_group":1}}})",
         " Permexec setting of process:app is not bool, please set it to bool type!",
         ".permexec: expected true or false, found \"yes\""},
        {R"({"ProcessRunSetting":{"app":{"bin_path":"/x","env_variables":{},"permexec":false,
            "permexec_alloc_group":1}}})",
         " Permexec_alloc_group setting of process:app is not string, please set it to string type!",
         ".permexec_alloc_group: expected a string, found 1"},
        {R"({"ProcessRunSetting":{"app":{"bin_path":"/x","env_variables":[]}}})",
         " Env_variables setting of process:app is not object, please set it to be an object!",
         ".env_variables: expected an object of variable names and string values, found []"},
        {R"({"ProcessRunSetting":{"app":{"bin_path":"/x","env_variables":{"A":"1","B":2}}}})",
         " Env_variables value of process:appis not string, please set it to string type",
         ".env_variables.B: expected a string, found 2"},
        {R"({"ProcessRunSetting":{"app":"text"}})", " Bin path missing for process:app!",
         ": expected an object with bin_path and env_variables, found \"text\""},
    };
    for (const auto& c : cases) {
        rapidjson::Document doc;
        // A mistake in the table's own JSON stops the test here, before it could pass for a
        // refusal by the checker.
        ASSERT_FALSE(doc.Parse(c.json).HasParseError()) << c.json;
        testing::internal::CaptureStderr();
        const bool ok = Utils::CheckProcessRunSetting(doc, "app", "CacheGrindCollector");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.message == nullptr) << c.json;
        // Puts the two lines together from the row: the tag with the message, then the tag with
        // the parameter's path and what was found there.
        EXPECT_EQ(err, c.message == nullptr
                           ? ""
                           : std::string("[CacheGrindCollector]") + c.message +
                                 "\n[CacheGrindCollector] parameter ProcessRunSetting.app" + c.param + "\n")
            << c.json;
    }
}

TEST(KiboProcess, CoreIdsAndBootTimeFromTheRootOverride) {
    TempTree t;
    std::string cpuinfo;
    // Eight processor entries, so the valid core numbers are 0 to 7.
    for (int i = 0; i < 8; ++i) {
        cpuinfo += "processor\t: " + std::to_string(i) + "\nmodel name\t: test\n\n";
    }
    t.Write("proc/cpuinfo", cpuinfo);
    t.Write("proc/uptime", "3600.50 7000.00\n");
    tix::platform::SetSysRootForTest(t.Path());
    EXPECT_TRUE(Utils::CheckCoreId(0));
    EXPECT_TRUE(Utils::CheckCoreId(7));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::CheckCoreId(8));
    // The largest 32-bit value guards against a check that adds one first: it would wrap to 0 and
    // let the number through.
    EXPECT_FALSE(Utils::CheckCoreId(4294967295U));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[kibo_utils] Invalid coreID value: 8, it should less than 8 !\n"
              "[kibo_utils] Invalid coreID value: 4294967295, it should less than 8 !\n");

    WithTimeZone("UTC", [] {
        std::string boot;
        // The clock is read before and after the call, because the second may change in between.
        const time_t before = time(nullptr);
        ASSERT_TRUE(Utils::GetSystemStartUpTime(boot));
        const time_t after = time(nullptr);
        // Fourteen digits: this stamp carries no milliseconds.
        ASSERT_EQ(boot.size(), 14U);
        struct tm tmBoot {};
        ASSERT_NE(strptime(boot.c_str(), "%Y%m%d%H%M%S", &tmBoot), nullptr);
        // timegm reads the fields as UTC, which fits the zone set for this block.
        const time_t bootSec = timegm(&tmBoot);
        // The uptime is 3600.50 s, so the boot time lies between 3600 and 3601 whole seconds ago,
        // however the half second is rounded.
        EXPECT_GE(bootSec, before - 3601);
        EXPECT_LE(bootSec, after - 3600);
    });
    // With both files gone, each helper must return false with its own message and not fall back
    // to the real system.
    fs::remove(t.Path() + "/proc/uptime");
    fs::remove(t.Path() + "/proc/cpuinfo");
    std::string boot;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::GetSystemStartUpTime(boot));
    EXPECT_FALSE(Utils::CheckCoreId(0));
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "[sched] Failed to get cmd execution result!\n[kibo_utils] Failed to get device core amount!\n");
    tix::platform::SetSysRootForTest("");
}

}  // namespace
}  // namespace kibo
