/*
 * Checks MemAnalyzer from its settings to its written record: which sections are refused, how data
 * lines are split and parsed into samples, which samples count as peaks and troughs, and how whole
 * runs end. A sample is a pair of texts, time first and value second, and the parsers, the frame
 * functions and the statistics all work on lists of these. The frame rules depend on the
 * configured threshold, so ParseConfig has to succeed before they are called. The last two tests
 * run Analyze on temporary folders that they create and remove themselves.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "kibo/analyzers/mem_analyzer.h"

namespace {

using kibo::MemAnalyzer;
using Samples = std::vector<MemAnalyzer::MemSample>;

// Used where stderr may hold more than the expected text; most checks here compare the full output
// instead.
bool Has(const std::string& text, const std::string& fragment) {
    return text.find(fragment) != std::string::npos;
}

// Numbers the times from 1, so the sample at index i is "t" followed by i + 1.
Samples Series(const std::vector<std::string>& values) {
    Samples samples;
    for (std::size_t i = 0; i < values.size(); ++i) {
        samples.push_back({"t" + std::to_string(i + 1), values[i]});
    }
    return samples;
}

// Element 0 of a sample is its time. Comparing times shows which sample was picked even when
// values repeat.
std::vector<std::string> Times(const Samples& samples) {
    std::vector<std::string> times;
    for (const auto& s : samples) {
        times.push_back(s[0]);
    }
    return times;
}

// The threshold is inserted as JSON text, so it must be written with a fraction: "0.2" or "1.5" is
// accepted, while "1" would be refused as an integer. The chosen fields, "used" and "PSS", and the
// process "sshd" decide what the reading tests below keep.
void Configure(MemAnalyzer& analyzer, const std::string& threshold) {
    rapidjson::Document doc;
    const std::string text = R"({"MemAnalyzer": {"job": ["system_mem"], "peak_trought_threshold": )" +
                             threshold +
                             R"(, "system_field": "used", "process_field": "PSS", "process": ["sshd"]}})";
    doc.Parse(text.c_str());
    EXPECT_TRUE(analyzer.ParseConfig(doc));
}

// Each refusal gives its line, then the line of the setting it is about.
TEST(MemAnalyzerSettings, TableOfSections) {
    struct Case {
        std::string section;
        bool ok;
        std::string err;
    };
    // The remaining settings in valid form, so that rows using them can fail only on their job
    // list.
    const std::string rest =
        R"("peak_trought_threshold": 0.2, "system_field": "used", "process_field": "PSS", "process": [])";
    const std::string threshold =
        "[MemAnalyzer] peakTroughtThreshold should greater than 0. Please check.\n[MemAnalyzer] parameter "
        "MemAnalyzer.peak_trought_threshold: expected a number above 0, such as 0.1, found ";
    // Several rows hold two mistakes and so fix the order of the checks. An integer threshold or a
    // missing process list is reported before an empty job list, and a wrong process_field before
    // a wrong system_field. Job names are accepted in any letter case, which is why the second row
    // complains about job[1] and not job[0], while field names must match exactly.
    const std::vector<Case> cases{
        // No job, or a name that is no job, would analyse nothing.
        {R"({"job": [], )" + rest + "}", false,
         "[MemAnalyzer]: Please correct choice job: [\"system_mem\", \"process_mem\"]\n[MemAnalyzer]: "
         "parameter "
         "MemAnalyzer.job: expected a non-empty array of \"system_mem\", \"process_mem\", found []\n"},
        {R"({"job": ["SYSTEM_MEM", "cpu"], )" + rest + "}", false,
         "[MemAnalyzer]: Illegal job name: \"cpu\"!\n[MemAnalyzer]: Please correct choice job: "
         "[\"system_mem\", \"process_mem\"]\n[MemAnalyzer]: parameter MemAnalyzer.job[1]: expected one of "
         "\"system_mem\", \"process_mem\" (in any letter case), found \"cpu\"\n"},
        {R"({"job": [1], )" + rest + "}", false,
         "[MemAnalyzer]: Illegal job type!\n[MemAnalyzer]: parameter MemAnalyzer.job[0]: expected a string, "
         "found 1\n"},
        {R"({"job": [], "peak_trought_threshold": 1, "system_field": "used", "process_field": "PSS", "process": []})",
         false,
         "[MemAnalyzer] Error occurs: Invalid MemAnalyzer param type\n[MemAnalyzer] parameter "
         "MemAnalyzer.peak_trought_threshold: expected a number written with a fraction, such as 1.0, found "
         "1\n"},
        {R"({"job": ["process_mem"], "peak_trought_threshold": 0.0, "system_field": "used", "process_field": "PSS", "process": []})",
         false, threshold + "0.0\n"},
        {R"({"job": ["process_mem"], "peak_trought_threshold": -0.5, "system_field": "used", "process_field": "PSS", "process": []})",
         false, threshold + "-0.5\n"},
        {R"({"job": [], "peak_trought_threshold": 0.2, "system_field": "used", "process_field": "PSS"})",
         false,
         "[MemAnalyzer] Error occurs: [MemAnalyzer] MemAnalyzer param is missing!\n[MemAnalyzer] parameter "
         "MemAnalyzer.process: expected an array, but it is missing\n"},
        {R"({"job": ["process_mem"], "peak_trought_threshold": 0.2, "system_field": "used", "process_field": "PSS", "process": [2]})",
         false,
         "[MemAnalyzer]: Illegal process!\n[MemAnalyzer]: parameter MemAnalyzer.process[0]: expected a "
         "string, found 2\n"},
        {R"({"job": ["process_mem"], "peak_trought_threshold": 0.2, "system_field": "Used", "process_field": "PSS", "process": []})",
         false,
         "[MemAnalyzer] Used This field is not in the file.\n[MemAnalyzer] Please correct choice "
         "system_field: total, "
         "used, free, shared, cache, avail,pss, pagetable, slabInfo, hugetlb, kermod, kernelStack, sum\n"
         "[MemAnalyzer] parameter MemAnalyzer.system_field: expected one of \"total\", \"used\", \"free\", "
         "\"shared\", \"cache\", \"avail\", \"pss\", \"pagetable\", \"slabInfo\", \"hugetlb\", \"kermod\", "
         "\"kernelStack\", \"sum\", found \"Used\"\n"},
        {R"({"job": ["process_mem"], "peak_trought_threshold": 0.2, "system_field": "Used", "process_field": "pss", "process": []})",
         false,
         "[MemAnalyzer] pss This field is not in the file.\n[MemAnalyzer] Please correct choice "
         "process_field: "
         "HugePages, RSS, PSS, USS, SP_ALLOC, VSS,VmData, VmStk, VmExe, VmLib, VmPTE, Threads, FDSize\n"
         "[MemAnalyzer] parameter MemAnalyzer.process_field: expected one of \"HugePages\", \"RSS\", "
         "\"PSS\", "
         "\"USS\", \"SP_ALLOC\", \"VSS\", \"VmData\", \"VmStk\", \"VmExe\", \"VmLib\", \"VmPTE\", "
         "\"Threads\", \"FDSize\", found \"pss\"\n"},
        {R"([1])", false,
         "[MemAnalyzer] Error occurs: [MemAnalyzer] MemAnalyzer param is missing!\n[MemAnalyzer] parameter "
         "MemAnalyzer: expected an object, found [1]\n"},
    };
    for (const Case& c : cases) {
        MemAnalyzer analyzer("MemAnalyzer");
        rapidjson::Document doc;
        const std::string text = R"({"MemAnalyzer": )" + c.section + "}";
        doc.Parse(text.c_str());
        // Stands before the capture because a failed ASSERT leaves the test, and a capture left
        // open would abort the next one.
        ASSERT_FALSE(doc.HasParseError()) << text;
        testing::internal::CaptureStderr();
        const bool ok = analyzer.ParseConfig(doc);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok) << c.section;
        // An exact comparison: a refusal may report its own mistake only, not the second one that
        // some rows contain.
        EXPECT_EQ(err, c.err) << c.section;
    }
}

TEST(MemAnalyzerSettings, UpperCaseJobSelectsAndThresholdIsSinglePrecision) {
    MemAnalyzer analyzer("MemAnalyzer");
    Configure(analyzer, "0.2");
    EXPECT_TRUE(analyzer.SystemMemJob());
    EXPECT_FALSE(analyzer.ProcessMemJob());
    // 0.2 has no exact binary form, so the float and the double nearest to it differ. Equality
    // with 0.2F shows that the setting is held in single precision.
    EXPECT_EQ(analyzer.PeakTroughThreshold(), 0.2F);
    // The process list is stored even though only the system job was asked for.
    EXPECT_EQ(analyzer.ProcessList(), std::vector<std::string>{"sshd"});
}

TEST(MemAnalyzerReading, SplitLines) {
    struct Case {
        std::string text;
        bool ok;
        std::vector<std::string> lines;
    };
    // Text without any newline is refused, even when it is a complete record. Otherwise a final
    // newline adds no empty line, a last line without one is still kept, blank lines stay as empty
    // entries, and a carriage return remains part of its line.
    const std::vector<Case> cases{
        {"", false, {}},
        {"{\"a\":1}", false, {}},
        {"a\nb\n", true, {"a", "b"}},
        {"a\n\nb", true, {"a", "", "b"}},
        {"a\r\n", true, {"a\r"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        EXPECT_EQ(MemAnalyzer::SplitLines(c.text, lines), c.ok) << c.text;
        // A refused text must also leave the list empty.
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

// Feeds five records into one data object: two good ones, then a number where text is expected, a
// second entry without the field, and an empty line.
TEST(MemAnalyzerReading, SystemRecordsKeepTheChosenFieldWithOneLetterDropped) {
    MemAnalyzer analyzer("MemAnalyzer");
    Configure(analyzer, "0.2");
    MemAnalyzer::SystemMemData data;
    testing::internal::CaptureStderr();
    // Exactly one character is cut from the end, whatever the unit: "2048K" becomes "2048", but
    // "2048KB" becomes "2048K".
    analyzer.ParseSystemRecord(R"({"happenTime":"1","content":[{"memInfo":{"used":"2048K"}}]})", data);
    analyzer.ParseSystemRecord(R"({"happenTime":"2","content":[{"memInfo":{"used":"2048KB"}}]})", data);
    analyzer.ParseSystemRecord(R"({"happenTime":"3","content":[{"memInfo":{"used":5}}]})", data);
    // The second memInfo lacks the field, and the record as a whole then adds no sample, not even
    // for its first entry.
    analyzer.ParseSystemRecord(R"({"happenTime":"4","content":[{"memInfo":{"used":"1"}},{"memInfo":{}}]})",
                               data);
    analyzer.ParseSystemRecord("", data);
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the first two records left a sample; the bad ones between and after them do not disturb
    // what is stored.
    ASSERT_EQ(data.samples.size(), 2U);
    EXPECT_EQ(data.samples[0], (MemAnalyzer::MemSample{"1", "2048"}));
    EXPECT_EQ(data.samples[1], (MemAnalyzer::MemSample{"2", "2048K"}));
    const std::string invalid = "[MemAnalyzer]: Error occurs system json: Invalid MemAnalyzer josn file\n";
    // One line for each of the three bad records, with nothing printed for the good ones.
    EXPECT_EQ(err, invalid + invalid + invalid);
    // 2048K is no number: the frames refuse the list.
    Samples peaks;
    testing::internal::CaptureStderr();
    // A single unreadable value makes the frame search refuse the complete list, instead of
    // skipping that sample.
    EXPECT_FALSE(analyzer.GetLocalMaxFrame(data.samples, peaks));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[MemAnalyzer] Invalid inputs when calculate local max frame.\n");
    EXPECT_TRUE(peaks.empty());
}

// One record with four entries: two instances of the configured sshd, one command that is not
// configured, and one entry without a pid.
TEST(MemAnalyzerReading, ProcessEntriesAreFiledByCommandAndPid) {
    MemAnalyzer analyzer("MemAnalyzer");
    Configure(analyzer, "0.2");
    MemAnalyzer::ProcessMemData data;
    testing::internal::CaptureStderr();
    analyzer.ParseProcessRecord(
        R"({"happenTime":"1","content":{"process":[{"PID":"9","COMMAND":"sshd","PSS":"10K"},)"
        R"({"PID":"10","COMMAND":"sshd","PSS":"20K"},{"PID":"3","COMMAND":"bash","PSS":"1K"},)"
        R"({"COMMAND":"sshd","PSS":"7K"}]}})",
        data);
    const std::string err = testing::internal::GetCapturedStderr();
    // Just one line, for the entry without a pid. The bash entry is left out silently because it
    // is not in the configured list.
    EXPECT_EQ(err, "[MemAnalyzer]: Error occurs: Invalid MemAnalyzer josn file\n");
    // The entry without a pid does not undo the two good ones read before it.
    ASSERT_EQ(data.samples.size(), 2U);
    // "10" sorts before "9".
    EXPECT_EQ(data.samples.begin()->first, (MemAnalyzer::ProcessKey{"sshd", "10"}));
    // The unit letter is cut off here as well, so "20K" is stored as "20".
    EXPECT_EQ(data.samples.begin()->second, (Samples{{"1", "20"}}));
}

TEST(MemAnalyzerFrames, ExamplesOfThePeakAndTroughRule) {
    struct Case {
        std::string threshold;
        std::vector<std::string> values;
        std::vector<std::string> peaks;
        std::vector<std::string> troughs;
        std::string mean;
    };
    // A peak lies above mean x (1 + threshold), a trough below mean x (1 - threshold). In the
    // first row the mean is 24.17 and the levels are 29 and 19.33: 30 is a peak, 20 is no trough,
    // and the equal pair of 40s gives none. The second row has levels of exactly 125 and 75, and
    // the samples on them do not count. First and last samples may count, unlike in the DDR rule,
    // and a single sample is both, whatever the threshold.
    const std::vector<Case> cases{
        {"0.2", {"10", "30", "20", "40", "40", "5"}, {"t2"}, {"t1", "t6"}, "24.166666"},
        {"0.25", {"74", "126", "75", "125"}, {"t2"}, {"t1"}, "100.000000"},
        {"0.2", {"5", "9"}, {"t2"}, {"t1"}, "7.000000"},
        {"0.9", {"7"}, {"t1"}, {"t1"}, "7.000000"},
        {"0.1", {"8", "8", "8"}, {}, {}, "8.000000"},
        {"1.5", {"1", "100"}, {}, {}, "50.500000"},
    };
    // Every row runs the peak search, the trough search and the statistics on the same samples.
    for (const Case& c : cases) {
        MemAnalyzer analyzer("MemAnalyzer");
        Configure(analyzer, c.threshold);
        const Samples samples = Series(c.values);
        Samples peaks;
        Samples troughs;
        // Finding no peak is still success; the return value tells only whether the input was
        // usable.
        EXPECT_TRUE(analyzer.GetLocalMaxFrame(samples, peaks));
        EXPECT_TRUE(analyzer.GetLocalMinFrame(samples, troughs));
        EXPECT_EQ(Times(peaks), c.peaks) << c.values.size() << " values at " << c.threshold;
        // At 1.5 the trough level is 50.5 x (1 - 1.5) = -25.25, which no value here can fall
        // below, and the peak level of 126.25 lies above 100.
        if (c.threshold != "1.5") {
            EXPECT_EQ(Times(troughs), c.troughs) << c.values.size() << " values at " << c.threshold;
        } else {
            // A threshold of 1 or above leaves no trough; the peak level is 2.5 x 50.5.
            EXPECT_TRUE(troughs.empty());
        }
        std::vector<std::string> stats;
        ASSERT_TRUE(MemAnalyzer::GetMaxMinMean(samples, stats));
        // The statistics come as text in the order maximum, minimum, mean. The first row expects
        // 24.166666, where double precision would print 24.166667.
        EXPECT_EQ(stats[2], c.mean);
    }
    MemAnalyzer analyzer("MemAnalyzer");
    Configure(analyzer, "0.2");
    Samples none;
    testing::internal::CaptureStderr();
    // An empty list is refused, because it has no mean to measure against.
    EXPECT_FALSE(analyzer.GetLocalMinFrame({}, none));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[MemAnalyzer] Invalid inputs when calculate local min frame.\n");
}

// 600 samples of 4 000 000 sum past 32 bits: the mean and the frames still come out right.
TEST(MemAnalyzerFrames, LargeListsNeitherOverflowNorGiveAWrongMean) {
    MemAnalyzer analyzer("MemAnalyzer");
    Configure(analyzer, "0.2");
    // The sum is 2 400 000 000, above the signed 32-bit limit of 2 147 483 647.
    Samples samples = Series(std::vector<std::string>(600, "4000000"));
    // With this one value raised the mean is about 4 003 333, so the peak level is about 4 804 000
    // and the trough level about 3 202 667. Only this sample lies outside them, and index 300
    // carries the time t301.
    samples[300][1] = "6000000";
    Samples peaks;
    Samples troughs;
    EXPECT_TRUE(analyzer.GetLocalMaxFrame(samples, peaks));
    EXPECT_TRUE(analyzer.GetLocalMinFrame(samples, troughs));
    EXPECT_EQ(Times(peaks), std::vector<std::string>{"t301"});
    EXPECT_TRUE(troughs.empty());
    std::vector<std::string> stats;
    // Uses a new list without the raised value, so that maximum, minimum and mean must all agree.
    ASSERT_TRUE(MemAnalyzer::GetMaxMinMean(Series(std::vector<std::string>(600, "4000000")), stats));
    EXPECT_EQ(stats, (std::vector<std::string>{"4000000", "4000000", "4000000.000000"}));
}

// A value that does not parse is left out of the mean's count as well.
TEST(MemAnalyzerFrames, MeanDividesByTheValuesThatParsed) {
    std::vector<std::string> stats;
    testing::internal::CaptureStderr();
    // The "x" in the middle is reported and skipped: 30 / 2 = 15, where dividing by all three
    // entries would give 10.
    ASSERT_TRUE(MemAnalyzer::GetMaxMinMean(Series({"10", "x", "20"}), stats));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(err, "[MemAnalyzer]: mem key information doesn't contain an integer. ")) << err;
    EXPECT_EQ(stats, (std::vector<std::string>{"20", "10", "15.000000"}));
    stats.clear();
    testing::internal::CaptureStderr();
    // An unreadable first value fails the call, although a good one follows it.
    EXPECT_FALSE(MemAnalyzer::GetMaxMinMean(Series({"x", "20"}), stats));
    testing::internal::GetCapturedStderr();
}

}  // namespace

namespace {

// The stop flag ends the run before any job and is no failure; a requested job whose
// data file is missing fails the run.
TEST(MemAnalyzerRun, StopFlagAndMissingData) {
    // mkdtemp writes the generated name over the X characters, so the pattern has to be a writable
    // array and not a string literal.
    char pattern[] = "/tmp/kibo-mem-analyzer-XXXXXX";
    // The slash is added because file names are joined to dir directly.
    const std::string dir = std::string(::mkdtemp(pattern)) + "/";
    // Only this folder is created, so the data file of the system job is certain to be missing.
    std::filesystem::create_directories(dir + "env_info");
    rapidjson::Document doc;
    doc.Parse(R"({"MemAnalyzer": {"job": ["system_mem"], "peak_trought_threshold": 0.2,
        "system_field": "used", "process_field": "PSS", "process": []}})");
    // Set before the run starts, so the analyzer meets it before it can look for any data.
    kibo::StopFlag flag{1};
    MemAnalyzer stopped("MemAnalyzer");
    testing::internal::CaptureStderr();
    // Returns true although nothing was analysed, and the missing data file is not mentioned, so
    // the stop comes before the search for it.
    EXPECT_TRUE(stopped.Analyze(doc, dir, &flag));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[MemAnalyzer] Stop process memory data because of stopFlag!\n");
    MemAnalyzer missing("MemAnalyzer");
    testing::internal::CaptureStderr();
    // The same folder and settings without a flag now reach the job and fail there.
    EXPECT_FALSE(missing.Analyze(doc, dir, nullptr));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(
        err, "[MemAnalyzer] Not exist system mem data file!\n[MemAnalyzer]: Failed to analy system mem!\n"))
        << err;
    std::filesystem::remove_all(dir);
}

// The process job: instances of one name are told apart by their pid; a configured
// name without a sample is named; a job that had nothing to analyze fails the run.
TEST(MemAnalyzerRun, ProcessInstancesAndProcessesWithoutASample) {
    char pattern[] = "/tmp/kibo-mem-analyzer-XXXXXX";
    const std::string dir = std::string(::mkdtemp(pattern)) + "/";
    std::filesystem::create_directories(dir + "env_info");
    std::filesystem::create_directories(dir + "raw_data/mem");
    std::filesystem::create_directories(dir + "json");
    // The stamp in this name returns in the name of the result file read below.
    const std::string data = dir + "raw_data/mem/soc_rud_process_mem_rawdata_info_1_20240101120000000.data";
    {
        // The braces close the stream, and so flush it, before the analyzer opens the file.
        std::ofstream out(data);
        // Two records with the same values, so each instance has two samples and a mean equal to
        // its value. The command contains a space, which has to survive up to the record.
        for (const char* t : {"20240101120000000", "20240101120001000"}) {
            out << R"({"happenTime":")" << t
                << R"(","content":{"process":[{"PID":"9","COMMAND":"my napper","PSS":"10K"},)"
                << R"({"PID":"10","COMMAND":"my napper","PSS":"20K"}]}})"
                << "\n";
        }
    }
    // Runs the process job with a new analyzer over the same folder. The list is inserted as JSON
    // text, so callers pass names with their quotes.
    auto run = [&dir](const std::string& processes, std::string& err) {
        rapidjson::Document doc;
        doc.Parse((R"({"MemAnalyzer": {"job": ["process_mem"], "peak_trought_threshold": 0.2,
            "system_field": "used", "process_field": "PSS", "process": [)" +
                   processes + "]}}")
                      .c_str());
        MemAnalyzer analyzer("MemAnalyzer");
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const bool ok = analyzer.Analyze(doc, dir, nullptr);
        // Ends the stdout capture and drops the text; only the messages on stderr are compared.
        testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return ok;
    };
    std::string err;
    // A configured name without samples is reported but does not fail the run as long as another
    // name has some.
    EXPECT_TRUE(run(R"("my napper", "absent")", err));
    EXPECT_EQ(err, "[MemAnalyzer]: No sample of \"absent\" in " + data + "\n");
    rapidjson::Document record;
    // The result is read back as JSON from its first line, so the order of members does not matter
    // to the checks.
    std::ifstream in(dir + "json/soc_rud_process_ana_1_20240101120000000.data");
    std::string line;
    // ASSERT is needed here: the steps below index into the parsed record, which is pointless if
    // there is no line.
    ASSERT_TRUE(std::getline(in, line));
    record.Parse(line.c_str());
    ASSERT_TRUE(record.IsObject()) << line;
    // The rows are filed under the name of the configured process_field.
    const auto& rows = record["content"]["PSS"];
    // One row for each pid, although both instances have the same command.
    ASSERT_EQ(rows.Size(), 2U) << line;
    EXPECT_EQ(std::string(rows[0]["command"].GetString()), "my napper");
    // Pids are ordered as text, so "10" comes before "9".
    EXPECT_EQ(std::string(rows[0]["pid"].GetString()), "10");
    // Both samples of pid 10 are "20K", which gives 20 after the unit letter is cut off.
    EXPECT_EQ(std::string(rows[0]["meanMemValue"].GetString()), "20.000000");
    EXPECT_EQ(std::string(rows[1]["pid"].GetString()), "9");

    // Now no configured name has a sample. The missing name, the lack of anything to analyze and
    // the failed job each get a line, in this order, and the run returns false.
    EXPECT_FALSE(run(R"("absent")", err));
    EXPECT_EQ(err, "[MemAnalyzer]: No sample of \"absent\" in " + data +
                       "\n[MemAnalyzer]: No process sample to analyze in " + data +
                       "\n[MemAnalyzer]: Failed to analy process mem!\n");
    std::filesystem::remove_all(dir);
}

}  // namespace
