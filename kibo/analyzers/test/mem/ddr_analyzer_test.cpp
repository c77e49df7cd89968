/*
 * Drives DdrAnalyzer through its public calls: the settings, the search for the one sample file,
 * the loading of samples and Qos limits, the analysis and the written results. Tests that need
 * files build a tree whose json folder holds the two inputs under a common stamp. The analysis
 * tests mostly skip files and fill InfoMap by hand before AnalyzeDdrInfo. Settings come before
 * paths and paths before loading, the order Load keeps. Messages are part of the contract, so
 * stderr is captured around the call under test and compared as text.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "kibo/analyzers/ddr_analyzer.h"
#include "kibo/test_tree.h"

namespace {

namespace fs = std::filesystem;
using kibo::DdrAnalyzer;

// Plain substring search, for tests where stderr holds further lines besides the one of interest.
bool Has(const std::string& text, const std::string& fragment) {
    return text.find(fragment) != std::string::npos;
}

// Tests write their inputs under json and expect the usage table under raw_data/ddr, so both
// folders are named here for the base class.
class TempTree : public kibo::test_files::TestTree {
  public:
    TempTree() : TestTree("kibo-ddr-analyzer", {"json", "raw_data/ddr", "env_info"}) {}
};

// Builds one sample line without its newline, which callers append. Numbers are written as JSON
// strings, so a total such as "x" can be passed to test the number parsing.
std::string Sample(const std::string& stamp, const std::string& total, bool withVipe = true) {
    std::string line = R"({"happenTime":")" + stamp + R"(","content":[{"total":")" + total + R"(","cpu":"1")";
    // These eight names with total, cpu and isp_vipe make up the eleven values of a complete
    // sample.
    for (const char* name :
         {"vopu_venc", "vopu_vdec", "vopu_vrs", "npu_dat", "npu_ins", "sdma", "isp_vicap", "isp_viproc"}) {
        line += std::string(R"(,")") + name + R"(":"0")";
    }
    // isp_vipe comes last so that it can be left out while the line stays valid JSON; both endings
    // close the inner object, the array and the outer object.
    return line + (withVipe ? R"(,"isp_vipe":"0"}]})" : "}]}");
}

// Seventeen digits: date, hour, minute, second and milliseconds, here 03:15:00.000. The input
// names below and the expected output names share it.
const char kStamp[] = "20261217031500000";
const std::string kSamples = std::string("json/soc_ddr_bandwidth_usage_info_1_") + kStamp + ".data";
const std::string kQos = std::string("json/soc_qos_mata_config_info_") + kStamp + ".data";

// Wraps a bare member in braces, so a case can also give a section of another name or type.
std::string Config(const std::string& section) {
    return "{" + section + "}";
}

// Each refusal gives its line, then the line of the setting it is about.
TEST(DdrAnalyzerSettings, TableOfSections) {
    // Some refusals open with this prefix and others do not, so each case spells out which it
    // expects.
    const std::string prefix = "[DdrAnalyzer] Error occurs when parsing the ddr config: ";
    const std::string param = "[DdrAnalyzer] parameter DdrAnalyzer";
    const std::string jobs = param + ".job: expected a non-empty array of \"global\", found ";
    struct Case {
        std::string config;
        bool ok;
        std::string err;
    };
    // The rows fix these rules: a repeated "global" is accepted, the name is matched with its
    // letter case, and an empty array is refused. A missing section and one of the wrong type
    // share their first line; only the second tells "it is missing" from "found [1]".
    const std::vector<Case> cases{
        {R"("DdrAnalyzer": {"job": ["global"]})", true, ""},
        {R"("DdrAnalyzer": {"job": ["global", "global"]})", true, ""},
        {R"("DdrAnalyzer": {"job": ["core"]})", false,
         "[DdrAnalyzer] Illegal job name: core, which should be 'global'.\n[DdrAnalyzer] Failed to "
         "SetJob!\n" +
             param + ".job[0]: expected one of \"global\", found \"core\"\n"},
        {R"("DdrAnalyzer": {"job": ["Global"]})", false,
         "[DdrAnalyzer] Illegal job name: Global, which should be 'global'.\n[DdrAnalyzer] Failed to "
         "SetJob!\n" +
             param + ".job[0]: expected one of \"global\", found \"Global\"\n"},
        {R"("DdrAnalyzer": {"job": "global"})", false,
         prefix + "[DdrAnalyzer] Invalid JOB type, which should be list!\n" + jobs + "\"global\"\n"},
        {R"("Other": {})", false,
         prefix + "[DdrAnalyzer] Ddr analyzer param is missing! Correct: [job]\n" + param +
             ": expected an object, but it is missing\n"},
        {R"("DdrAnalyzer": [1])", false,
         prefix + "[DdrAnalyzer] Ddr analyzer param is missing! Correct: [job]\n" + param +
             ": expected an object, found [1]\n"},
        {R"("DdrAnalyzer": {"job": []})", false, "[DdrAnalyzer] The JOB cannot be empty!\n" + jobs + "[]\n"},
        {R"("DdrAnalyzer": {"job": [1]})", false,
         "[DdrAnalyzer] Illegal item type of JOB! Items in JOB should be string!\n" + param +
             ".job[0]: expected a string, found 1\n"},
    };
    for (const Case& c : cases) {
        // A new analyzer for each row keeps the settings of an accepted row from reaching the next
        // one.
        DdrAnalyzer analyzer("DdrAnalyzer");
        rapidjson::Document doc;
        const std::string text = Config(c.config);
        doc.Parse(text.c_str());
        // Checked before the capture starts: a failed ASSERT leaves the test at once, and an open
        // capture would make the next CaptureStderr abort the program.
        ASSERT_FALSE(doc.HasParseError()) << text;
        testing::internal::CaptureStderr();
        EXPECT_EQ(analyzer.ParseConfig(doc), c.ok) << c.config;
        // Compares the whole text, so accepted settings must print nothing at all.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.config;
    }
}

// One analyzer is asked four times while the tree grows: no file, a name without a real stamp, one
// proper file, then two. Each call has to look at the folder again.
TEST(DdrAnalyzerFiles, ExactlyOneSampleFileCounts) {
    TempTree tree;
    DdrAnalyzer analyzer("DdrAnalyzer");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(analyzer.InitFilePath(tree.Path()));
    // "abc" is no stamp, so this name does not count. It stays in the tree, and the later success
    // with kSamples shows that it is passed over instead of making a second match.
    tree.Write("json/soc_ddr_bandwidth_usage_info_1_abc.data", "");
    EXPECT_FALSE(analyzer.InitFilePath(tree.Path()));
    // Both refusals ran under one capture, hence the same line twice.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[DdrAnalyzer] only one ddr_info file should be existed.\n"
              "[DdrAnalyzer] only one ddr_info file should be existed.\n");
    tree.Write(kSamples, "");
    EXPECT_TRUE(analyzer.InitFilePath(tree.Path()));
    EXPECT_EQ(analyzer.TimeStamp(), kStamp);
    // Path() is joined directly to a relative name, so it has to end with a slash. The stamp of
    // the sample file is carried into the name of the table.
    EXPECT_EQ(analyzer.AnaCsvPath(), tree.Path() + "raw_data/ddr/soc_ddr_ana_info_1_" + kStamp + ".csv");
    // A second valid stamp is refused; the later one is not preferred over the earlier.
    tree.Write("json/soc_ddr_bandwidth_usage_info_1_20261217031600000.data", "");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(analyzer.InitFilePath(tree.Path()));
    EXPECT_TRUE(Has(testing::internal::GetCapturedStderr(), "only one ddr_info file should be existed."));
}

// Loads the two files of the tree and reports what the loading printed.
bool Load(const TempTree& tree, DdrAnalyzer& analyzer, std::string& err) {
    rapidjson::Document doc;
    doc.Parse(R"({"DdrAnalyzer": {"job": ["global"]}})");
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns bool.
    EXPECT_TRUE(analyzer.ParseConfig(doc));
    EXPECT_TRUE(analyzer.InitFilePath(tree.Path()));
    // Capturing starts only after the settings and the path search, so err holds nothing but what
    // ProcessDdrInfo printed.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const bool ok = analyzer.ProcessDdrInfo(nullptr);
    // Fetching ends the capture; the text itself is dropped to keep the test output short.
    testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return ok;
}

TEST(DdrAnalyzerFiles, BadInputFilesFailTheLoad) {
    struct Case {
        std::string samples;
        std::string qos;
        // False leaves the Qos file out of the tree, which is a different case from an empty one:
        // an empty Qos file loads.
        bool writeQos;
        std::string err;
    };
    // A valid Qos line, so that rows about a bad sample file fail for that reason alone.
    const std::string qosLine = R"({"content":[{"mpam_name":"cpu","bw_low":"1","bw_high":"20"}]})";
    // Among the broken inputs are a blank line between two records, a total that is no number, a
    // "content" that is a string, and a negative bw_high. A missing bw_high is tried in both the
    // object and the array form. The first message stops at the quote because the path after it
    // changes with each tree.
    const std::vector<Case> cases{
        {Sample("20261217031500000", "1") + "\n", "", false,
         "[DdrAnalyzer] Failed to open the Qos config file - '"},
        {Sample("20261217031500000", "1") + "\n\n" + Sample("20261217031501000", "1") + "\n", qosLine + "\n",
         true, "[DdrAnalyzer] Exception occurs while parsing ddr json file.\n"},
        {Sample("20261217031500000", "1") + "\n", qosLine + "\n\n" + qosLine + "\n", true,
         "[DdrAnalyzer] Exception occurs while parsing qos json file.\n"},
        {Sample("20261217031500000", "1", false) + "\n", qosLine + "\n", true,
         "[DdrAnalyzer] Warning! Ddr collect file lacks of required field [isp_vipe].\n"},
        {Sample("20261217031500000", "x") + "\n", qosLine + "\n", true,
         "[DdrAnalyzer] Failed to read the ddr info!\n"},
        {Sample("20261217031500000", "1") + "\n",
         R"({"content":"cpu"})"
         "\n",
         true, "[DdrAnalyzer] Warning! Wrong type of [content] in Qos config file.\n"},
        {Sample("20261217031500000", "1") + "\n",
         R"({"content":{"mpam_name":"cpu","bw_low":"1"}})"
         "\n",
         true,
         "[DdrAnalyzer] Warning! Qos config file lacks of required field [mpam_name], [bw_low] or [bw_high] "
         ".\n"},
        {Sample("20261217031500000", "1") + "\n",
         R"({"content":[{"mpam_name":"cpu","bw_low":"1"}]})"
         "\n",
         true,
         "[DdrAnalyzer] Warning! Qos config file lacks of required field [mpam_name], [bw_low] or [bw_high] "
         ".\n"},
        {Sample("20261217031500000", "1") + "\n",
         R"({"content":[{"mpam_name":"cpu","bw_low":"1","bw_high":"-2"}]})"
         "\n",
         true, "[DdrAnalyzer] Failed to read bw_high value!\n"},
    };
    // Each row gets its own tree and analyzer, since values stored by a failed load would
    // otherwise remain.
    for (const Case& c : cases) {
        TempTree tree;
        tree.Write(kSamples, c.samples);
        if (c.writeQos) {
            tree.Write(kQos, c.qos);
        }
        DdrAnalyzer analyzer("DdrAnalyzer");
        std::string err;
        EXPECT_FALSE(Load(tree, analyzer, err)) << c.err;
        EXPECT_TRUE(Has(err, c.err)) << err;
        // Whatever the cause, the specific line must be accompanied by this general one.
        EXPECT_TRUE(Has(err, "[DdrAnalyzer] Failed to load ddr collection info! \n")) << err;
    }
    // The element lacking isp_vipe had its ten other values stored.
    TempTree tree;
    tree.Write(kSamples, Sample("20261217031500000", "1", false) + "\n");
    // The empty Qos file is acceptable, so the failure below comes from the sample line.
    tree.Write(kQos, "");
    DdrAnalyzer analyzer("DdrAnalyzer");
    std::string err;
    EXPECT_FALSE(Load(tree, analyzer, err));
    // isp_viproc stands just before the missing field in the sample line. Its one value shows that
    // a failed load does not take back what it had already stored.
    EXPECT_EQ(analyzer.InfoMap()["isp_viproc"].bwUsage.size(), 1U);
    EXPECT_TRUE(analyzer.InfoMap()["isp_vipe"].bwUsage.empty());
}

// The collector writes "content" as one object per line; arrays of objects load too.
TEST(DdrAnalyzerFiles, ContentAsTheCollectorWritesItOrAsAnArray) {
    // Turns the array form made by Sample into the object form by removing the brackets at both
    // ends.
    std::string objectSample = Sample("20261217031500000", "7");
    // Eleven is the length of the searched text, from the quote before content up to and including
    // the bracket.
    objectSample.replace(objectSample.find(R"("content":[)"), 11, R"("content":)");
    objectSample.replace(objectSample.rfind("}]}"), 3, "}}");
    TempTree tree;
    // The first line has the object form and the second the array form, so both are read within
    // one file.
    tree.Write(kSamples, objectSample + "\n" + Sample("20261217031501000", "9") + "\n");
    // The extra member mpamid does not stop the line from loading.
    tree.Write(kQos, R"({"content":{"mpam_name":"cpu","mpamid":"0","bw_low":"3","bw_high":"40"}})"
                     "\n");
    DdrAnalyzer analyzer("DdrAnalyzer");
    std::string err;
    ASSERT_TRUE(Load(tree, analyzer, err)) << err;
    // One value from each line, in the order of the file.
    EXPECT_EQ(analyzer.InfoMap()["total"].bwUsage, (std::vector<double>{7.0, 9.0}));
    EXPECT_EQ(analyzer.InfoMap()["cpu"].bwLow, 3U);
    EXPECT_EQ(analyzer.InfoMap()["cpu"].bwHigh, 40U);
}

TEST(DdrAnalyzerFiles, StopFlagIsLookedAtAfterTheSettings) {
    TempTree tree;
    // The sample file is present for the path search, while the Qos file is deliberately not
    // written.
    tree.Write(kSamples, "");
    DdrAnalyzer analyzer("DdrAnalyzer");
    rapidjson::Document doc;
    doc.Parse(R"({"DdrAnalyzer": {"job": ["global"]}})");
    // A non-zero flag counts as a stop request, here set before the run begins.
    kibo::StopFlag flag{1};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(analyzer.Analyze(doc, tree.Path(), &flag));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(err,
                    "[DdrAnalyzer] Failed to process ddr analyzer because of stopFlag!\n"
                    "[DdrAnalyzer] Failed to process ddr info!\n"))
        << err;
    // Opening the absent Qos file would have printed a line with "Qos" in it, so its absence shows
    // that loading was never begun.
    EXPECT_FALSE(Has(err, "Qos")) << err;
}

// Parallel lists: stamps[i] is the time of values[i], so both need the same length.
struct Series {
    std::vector<double> values;
    std::vector<std::string> stamps;
};

// Puts one partition straight into InfoMap and analyses it, with no settings or files involved.
// The result is returned by value because the analyzer ends with this function. With bwHigh left
// at 0, no share over the limit is computed.
kibo::DdrPartitionInfo Analyse(const std::string& name, const Series& s, std::uint32_t bwHigh = 0) {
    DdrAnalyzer analyzer("DdrAnalyzer");
    auto& info = analyzer.InfoMap()[name];
    info.mpamName = name;
    info.bwHigh = bwHigh;
    info.bwUsage = s.values;
    info.timeStamps = s.stamps;
    analyzer.AnalyzeDdrInfo();
    return analyzer.InfoMap()[name];
}

// One sample per second from 03:15:00. The index fills a single digit, so n may be at most 10;
// index 10 would give an 18-digit stamp.
std::vector<std::string> Stamps(std::size_t n) {
    std::vector<std::string> stamps;
    for (std::size_t i = 0; i < n; ++i) {
        stamps.push_back("2026121703150" + std::to_string(i) + "000");
    }
    return stamps;
}

TEST(DdrAnalyzerAnalysis, PeaksAndTroughsOfThePlateauRule) {
    struct Case {
        std::vector<double> values;
        std::vector<double> peaks;
        std::vector<std::string> peakStamps;
        std::vector<double> troughs;
        std::vector<std::string> troughStamps;
    };
    // Six stamps cover the longest row, and shorter rows use the same first stamps.
    const auto st = Stamps(6);
    // A plateau is recorded once, at the stamp of its last sample. In the first row the mean is
    // 18.75 and 1.1 times that is 20.625, so 30 is a peak, and it is stamped st[2], not st[1]. The
    // second row is the mirror case, with its trough of 10 also at st[2].
    const std::vector<Case> cases{
        {{10, 30, 30, 5}, {30}, {st[2]}, {}, {}},
        {{50, 10, 10, 50}, {}, {}, {10}, {st[2]}},
        // A top below 1.1 x the mean (10.6): nothing; the later fall records nothing.
        {{10, 11, 11, 10.4, 10}, {}, {}, {}, {}},
        // First and last are never peaks or troughs.
        {{90, 1, 1, 1, 1, 90}, {}, {}, {1}, {st[4]}},
        {{5}, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const auto info = Analyse("total", {c.values, Stamps(c.values.size())});
        EXPECT_EQ(info.peaks, c.peaks) << c.values.size();
        EXPECT_EQ(info.peakTimeStamps, c.peakStamps) << c.values.size();
        EXPECT_EQ(info.troughs, c.troughs) << c.values.size();
        EXPECT_EQ(info.troughTimeStamps, c.troughStamps) << c.values.size();
    }
    // A single sample can be neither peak nor trough, yet it still sets mean, maximum and minimum.
    const auto single = Analyse("total", {{42.5}, Stamps(1)});
    EXPECT_EQ(single.meanBw, 42.5);
    EXPECT_EQ(single.maxBw, 42.5);
    EXPECT_EQ(single.minBw, 42.5);
    // The minimum starts at 100 when there are no samples, so a reading of 0 has to replace it.
    const auto zeros = Analyse("total", {{0, 0}, Stamps(2)});
    EXPECT_EQ(zeros.maxBw, 0.0);
    EXPECT_EQ(zeros.minBw, 0.0);
}

// Intervals come from the whole stamps: across an hour the distance stays positive.
TEST(DdrAnalyzerAnalysis, PeakIntervalsWithinAndAcrossAnHour) {
    struct Case {
        std::string first;
        std::string second;
        std::int32_t interval;
    };
    // Intervals are whole seconds with the fraction dropped: 0.9 s gives 0, and the 5.5 s across
    // midnight give 5. The first row runs from 10:59:50 to 11:00:10, which is 20 and not a
    // negative number.
    const std::vector<Case> cases{
        {"20261217105950000", "20261217110010000", 20},
        {"20261217105950000", "20261217105950900", 0},
        {"20261217235959000", "20261218000004500", 5},
        {"20261217100000000", "20261217100130000", 90},
    };
    for (const Case& c : cases) {
        // The values have a mean of 4.2, so the two 9s are peaks. They sit at positions 1 and 3,
        // where the stamps under test are placed; the stamps of the other positions do not enter
        // the interval.
        const auto info = Analyse(
            "total",
            {{1, 9, 1, 9, 1}, {"20261217100000000", c.first, "20261217100000000", c.second, c.second}});
        // An interval needs two peaks, so the test stops here if there are not exactly two.
        ASSERT_EQ(info.peaks.size(), 2U) << c.second;
        EXPECT_EQ(info.peakIntervals, std::vector<std::int32_t>{c.interval}) << c.first << " " << c.second;
    }
}

// A stamp too short for minutes and seconds ends the analysis with the guard's two
// lines; stamps that cannot be read lose the interval only, each with its own line.
TEST(DdrAnalyzerAnalysis, PeakStampsThatCannotBeRead) {
    const std::string qos = R"({"content":[{"mpam_name":"cpu","bw_low":"1","bw_high":"20"}]})";
    struct Case {
        std::vector<std::string> stamps;
        bool ok;
        std::vector<std::string> lines;
    };
    // The first row has a nine-character stamp at the first peak. In the second, both peak stamps
    // have the full 17 characters but a letter in place of the first minute digit.
    const std::vector<Case> cases{
        {{"20261217100000000", "123456789", "20261217100000000", "20261217100010000", "20261217100011000"},
         false,
         {"[DdrAnalyzer] Error occurs when analyzing ddr info: ",
          "\n[DdrAnalyzer] Failed to analyzer ddr info! \n"}},
        {{"20261217100000000", "2026121710x000000", "20261217100000000", "2026121710y000000",
          "20261217100011000"},
         true,
         {"[DdrAnalyzer] Failed to load the preTime of peakInterval!\n",
          "[DdrAnalyzer] Failed to load the curTime of peakInterval!\n"}},
    };
    for (const Case& c : cases) {
        TempTree tree;
        std::string samples;
        // The two 9s become the peaks and take the stamps at positions 1 and 3. There are five
        // totals, so each row must have exactly five stamps.
        const char* totals[] = {"1", "9", "1", "9", "1"};
        for (std::size_t i = 0; i < c.stamps.size(); ++i) {
            // Only happenTime is damaged; the file name keeps its good stamp, so the path search
            // still succeeds.
            samples += Sample(c.stamps[i], totals[i]) + "\n";
        }
        tree.Write(kSamples, samples);
        tree.Write(kQos, qos + "\n");
        DdrAnalyzer analyzer("DdrAnalyzer");
        std::string err;
        // ProcessDdrInfo also runs the analysis, which is why an unreadable stamp can fail a load
        // whose files are well formed.
        EXPECT_EQ(Load(tree, analyzer, err), c.ok) << err;
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(Has(err, line)) << line << "\n" << err;
        }
        if (c.ok) {
            EXPECT_TRUE(analyzer.InfoMap()["total"].peakIntervals.empty());
        }
    }
}

// The usage table refuses a link planted at its name; a new one is the owner's alone.
TEST(DdrAnalyzerSaving, UsageTableRefusesLinksAndIsOwnerOnly) {
    // With this mask a file created in the ordinary way would be readable by group and others, so
    // the owner-only result has to come from the analyzer. The mask belongs to the whole process
    // and is put back at the end for the other tests.
    const mode_t oldMask = ::umask(022);
    for (bool planted : {false, true}) {
        TempTree tree;
        tree.Write(kSamples, Sample("20261217031500000", "1") + "\n");
        tree.Write(kQos, "");
        tree.Write("victim", "kept\n");
        // The path is written out by hand because the link has to be in place before the analyzer
        // runs.
        const std::string table = tree.Path() + "raw_data/ddr/soc_ddr_ana_info_1_" + kStamp + ".csv";
        if (planted) {
            fs::create_symlink(tree.Path() + "victim", table);
        }
        DdrAnalyzer analyzer("DdrAnalyzer");
        rapidjson::Document doc;
        doc.Parse(R"({"DdrAnalyzer": {"job": ["global"]}})");
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        // A refused table fails the whole run, not just the saving step.
        EXPECT_EQ(analyzer.Analyze(doc, tree.Path(), nullptr), !planted);
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        if (planted) {
            EXPECT_TRUE(Has(err, "[DdrAnalyzer] writing " + table + " failed: it is not a regular file\n"))
                << err;
            // The link is neither followed nor replaced: it is still there, and the file it points
            // to keeps its text.
            EXPECT_TRUE(fs::is_symlink(table));
            std::ifstream victim(tree.Path() + "victim");
            // The extra parentheses around the first argument keep this from being parsed as a
            // function declaration.
            std::string text((std::istreambuf_iterator<char>(victim)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text, "kept\n");
        } else {
            // Masking with all leaves only the nine permission bits, which must be exactly 0600.
            EXPECT_EQ(fs::status(table).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
    }
    ::umask(oldMask);
}

TEST(DdrAnalyzerAnalysis, OverLimitShareInSinglePrecision) {
    const auto st = Stamps(2);
    // For a mean of 60 the compared figure is 30.6, and (30.6 - 20) / 20 x 100 is about 53. The
    // quotient is worked out in float and only then widened, so the expected value has to be
    // written the same way to be equal.
    EXPECT_EQ(Analyse("cpu", {{60, 60}, st}, 20).over,
              static_cast<double>(((30.6F - 20.0F) / 20.0F)) * 100.0);
    char text[64];
    std::snprintf(text, sizeof(text), "%f", Analyse("cpu", {{60, 60}, st}, 20).over);
    // The trailing 3 is the rounding left by float; the same sum in double would print 53.000000.
    EXPECT_STREQ(text, "53.000003");
    // No share arises in three cases: the limit of 40 lies above 30.6, a limit of 0 is not divided
    // by, and "total" gets none even with a limit set.
    EXPECT_EQ(Analyse("cpu", {{60, 60}, st}, 40).over, 0.0);
    EXPECT_EQ(Analyse("cpu", {{60, 60}, st}, 0).over, 0.0);
    EXPECT_EQ(Analyse("total", {{60, 60}, st}, 20).over, 0.0);
}

TEST(DdrAnalyzerSaving, AnEmptySampleFileGivesStartingValuesAndAHeaderOnlyTable) {
    TempTree tree;
    tree.Write(kSamples, "");
    tree.Write(kQos, "");
    DdrAnalyzer analyzer("DdrAnalyzer");
    rapidjson::Document doc;
    doc.Parse(R"({"DdrAnalyzer": {"job": ["global"]}})");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Empty input files are no failure, whereas a missing Qos file is one.
    EXPECT_TRUE(analyzer.Analyze(doc, tree.Path(), nullptr));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    std::ifstream record(analyzer.AnaJsonPath());
    std::string line;
    std::getline(record, line);
    // Without samples the starting values reach the record unchanged: maximum 0, minimum 100, and
    // empty lists.
    EXPECT_TRUE(Has(line, R"({"mpam_name":"","meanBw":"0.000000","maxBw":"0.000000","minBw":"100.000000",)"
                          R"("over":"0.000000","peak_interval":[],"peak":[],"trough":[]})"))
        << line;
    std::ifstream table(analyzer.AnaCsvPath());
    std::string all((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
    // The whole file is compared, so the comma that ends the header line counts, and no row may
    // follow it.
    EXPECT_EQ(all,
              "happen_time,total,cpu,vopu_venc,vopu_vdec,vopu_vrs,npu_dat,npu_ins,sdma,isp_vicap,isp_viproc,"
              "isp_vipe,\n");
}

}  // namespace
