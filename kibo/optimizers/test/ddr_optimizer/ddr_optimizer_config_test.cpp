// The "DdrOptimizer" section: the mode, the manual lists with their corrections and
// type errors, and the auto-mode settings with their defaults and corrections.
#include <gtest/gtest.h>

#include <string>

#include "kibo/optimizers/ddr_optimizer.h"

namespace kibo {
namespace {

// What one call of CheckOption gave back and printed, with the two streams kept apart because the
// tests check which stream a message goes to.
struct Checked {
    bool ok;
    std::string out;
    std::string err;
};

// Parses the text and runs CheckOption on it with both streams captured. The optimizer is the
// caller's, so its settings can be read afterwards; the document dies on return, so those settings
// must not refer into it.
Checked Check(DdrOptimizer& optimizer, const std::string& json) {
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    // Catches a slip in the JSON of a test case itself, which would otherwise look like a refusal
    // by the optimizer.
    EXPECT_FALSE(doc.HasParseError()) << json;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const bool ok = optimizer.CheckOption(doc, "optimizer");
    // Both captures end here. GoogleTest allows one capture per stream at a time, so Check must
    // not be called while a test is capturing by itself.
    Checked c{ok, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
    return c;
}

// Builds a manual section from four pieces of raw JSON. The callers supply brackets and quotes
// themselves, which lets them pass a wrong type, such as a bare "cpu" where a list belongs.
std::string Manual(const std::string& names, const std::string& lows, const std::string& highs,
                   const std::string& hards) {
    return R"({"DdrOptimizer": {"mode": "manual", "manualMode": {"mpamName": )" + names + R"(, "bwLow": )" +
           lows + R"(, "bwHigh": )" + highs + R"(, "hardLimit": )" + hards + "}}}";
}

// General line that closes the refusals about a single list element.
constexpr const char* kParseLine = "[DdrOptimizer] Error occurs when parsing the qos config\n";

TEST(DdrOptimizerManual, CorrectionsOfTheLimits) {
    // Expected rules: bwHigh is brought into 3 to 51 first, then bwLow is lowered to bwHigh, and a
    // hardLimit other than 0 or 1 becomes 0. For high 60 and low 55, high becomes 51, and 55 is
    // then above it and becomes 51 too, with the warnings in that order. A hardLimit of -1 is
    // corrected, whereas a negative bwHigh is refused in RefusedSections.
    struct Case {
        std::string high, low, hard;
        std::uint32_t wantHigh, wantLow, wantHard;
        std::string warnings;
    } cases[] = {
        {"0", "0", "1", 3, 0, 1,
         "[DdrOptimizer] Warning! The bwHigh setting of cpuis 0, which cannot be less than 3! The bwHigh of "
         "cpu "
         "will be set to: 3\n"},
        {"2", "0", "1", 3, 0, 1,
         "[DdrOptimizer] Warning! The bwHigh setting of cpuis 2, which cannot be less than 3! The bwHigh of "
         "cpu "
         "will be set to: 3\n"},
        {"3", "3", "0", 3, 3, 0, ""},
        {"51", "0", "1", 51, 0, 1, ""},
        {"52", "0", "1", 51, 0, 1,
         "[DdrOptimizer] Warning! The bwHigh setting of cpuis 52, which cannot be larger than 51! The bwHigh "
         "of "
         "cpu will be set to: 51\n"},
        {"4294967295", "0", "1", 51, 0, 1,
         "[DdrOptimizer] Warning! The bwHigh setting of cpuis 4294967295, which cannot be larger than 51! "
         "The "
         "bwHigh of cpu will be set to: 51\n"},
        {"60", "55", "1", 51, 51, 1,
         "[DdrOptimizer] Warning! The bwHigh setting of cpuis 60, which cannot be larger than 51! The bwHigh "
         "of "
         "cpu will be set to: 51\n"
         "[DdrOptimizer] Warning! The bwLow setting of cpu is 55, which cannot be larger than bwHigh: 51. "
         "The bwLow "
         "will be set to: 51\n"},
        {"40", "10", "-1", 40, 10, 0,
         "[DdrOptimizer] Warning! Invalid hardLimit setting of cpu , which should be set to 0 or 1! Now is "
         "-1 . The "
         "hardLimit will be set to: 0.\n"},
        {"40", "10", "2", 40, 10, 0,
         "[DdrOptimizer] Warning! Invalid hardLimit setting of cpu , which should be set to 0 or 1! Now is 2 "
         ". The "
         "hardLimit will be set to: 0.\n"},
    };
    for (const Case& k : cases) {
        // A fresh optimizer for each case, so that no setting of the case before can show up in
        // the list.
        DdrOptimizer optimizer("DdrOptimizer");
        // The case holds high before low, but Manual takes low before high, so the order is
        // swapped here.
        Checked c =
            Check(optimizer, Manual(R"(["cpu"])", "[" + k.low + "]", "[" + k.high + "]", "[" + k.hard + "]"));
        ASSERT_TRUE(c.ok) << c.err;
        EXPECT_EQ(c.out, "[DdrOptimizer] DdrOptimizer mode is : manual.\n");
        // Corrections are warnings on standard error and leave the result true. An empty string in
        // the case means that nothing at all may be printed there.
        EXPECT_EQ(c.err, k.warnings) << k.high;
        // Must stop the test on a wrong size, as element 0 is read next.
        ASSERT_EQ(optimizer.ManualQosSettings().size(), 1U);
        const QosPartitionConfig& s = optimizer.ManualQosSettings()[0];
        EXPECT_EQ(s.name, "cpu");
        EXPECT_EQ(s.mpamId, 0U);
        EXPECT_EQ(s.bwHigh, k.wantHigh) << k.high;
        EXPECT_EQ(s.bwLow, k.wantLow) << k.high;
        EXPECT_EQ(s.hardlimit, k.wantHard) << k.high;
        // The manual section has no key for masterId or priority, so both are expected to be 0.
        EXPECT_EQ(s.masterId, 0U);
        EXPECT_EQ(s.priority, 0U);
    }
}

// A repeated name is neither merged nor refused: isp_vipe comes out twice with id 10, and the last
// entry keeps its own bwHigh of 30. Sorting the list or keying it by name would break this.
TEST(DdrOptimizerManual, ListsKeepTheirOrderAndRepeats) {
    DdrOptimizer optimizer("DdrOptimizer");
    Checked c = Check(optimizer,
                      Manual(R"(["isp_vipe", "cpu", "isp_vipe"])", "[1, 2, 3]", "[10, 20, 30]", "[0, 1, 0]"));
    ASSERT_TRUE(c.ok) << c.err;
    const auto& s = optimizer.ManualQosSettings();
    ASSERT_EQ(s.size(), 3U);
    EXPECT_EQ(s[0].mpamId, 10U);
    EXPECT_EQ(s[1].mpamId, 0U);
    EXPECT_EQ(s[2].mpamId, 10U);
    EXPECT_EQ(s[2].bwHigh, 30U);
}

// Each refusal gives its line, then the line of the setting it is about.
TEST(DdrOptimizerManual, RefusedSections) {
    // Second line of a refusal about a missing or mistyped part of the manual section; the next
    // string does the same for lists of unequal or zero length.
    const std::string v = "[DdrOptimizer] Error occurs when checking the param's validation.\n";
    const std::string z = "[DdrOptimizer] Error occurs when checking the param's size.\n";
    const std::string param = "[DdrOptimizer] parameter DdrOptimizer";
    const std::string mode = param + ".mode: expected one of \"manual\", \"auto\", ";
    const std::string manual =
        param + ".manualMode: expected an object with the arrays mpamName, bwLow, bwHigh and hardLimit, ";
    // The allowed names appear in alphabetical order, which is also the order in which
    // g_mpamIdTable is iterated. A partition added to that table probably has to be added here as
    // well.
    const std::string names =
        param +
        ".manualMode.mpamName[0]: expected one of \"cpu\", \"isp_vicap\", \"isp_vipe\", "
        "\"isp_viproc\", \"npu_dat\", \"npu_ins\", \"sdma\", \"vopu_vdec\", \"vopu_venc\", "
        "\"vopu_vrs\", found ";
    // For a bad element this line comes last, after the parameter line; for a bad section or size
    // the general line stands before the parameter line.
    const std::string parse = kParseLine;
    // The cases go from the outside in: the section, its mode, the manual object, its lists, their
    // sizes and at last single elements. "vopu" is a stress kind but no partition name, hence
    // refused. A hardLimit of 1.0 is refused although it equals 1, since it is written as a
    // floating number. The value after "found" is printed as compact JSON, so "[1, 0, 1]" comes
    // back as [1,0,1].
    struct Case {
        std::string json;
        std::string err;
    } cases[] = {
        {R"({"Other": {}})", "[DdrOptimizer] Ddr optimizer config is missing. \n" + param +
                                 ": expected an object, but it is missing\n"},
        {R"({"DdrOptimizer": ["manual"]})",
         "[DdrOptimizer] Invalid DdrOptimizer config type, which should be dict!\n" + param +
             ": expected an object, found [\"manual\"]\n"},
        {R"({"DdrOptimizer": {}})",
         "[DdrOptimizer] Ddr optimizer mode is missing.\n" + mode + "but it is missing\n"},
        {R"({"DdrOptimizer": {"mode": 1}})",
         "[DdrOptimizer] Invalid mode format, which should be string!\n" + mode + "found 1\n"},
        {R"({"DdrOptimizer": {"mode": "Manual"}})",
         "[DdrOptimizer] Invalid opt mode, please set mode as 'auto' or 'manual'. \n" + mode +
             "found \"Manual\"\n"},
        {R"({"DdrOptimizer": {"mode": "AUTO"}})",
         "[DdrOptimizer] Invalid opt mode, please set mode as 'auto' or 'manual'. \n" + mode +
             "found \"AUTO\"\n"},
        {R"({"DdrOptimizer": {"mode": "manual"}})",
         "[DdrOptimizer] Configs of manual mode are missing.\n" + v + manual + "but it is missing\n"},
        {R"({"DdrOptimizer": {"mode": "manual", "manualMode": []}})",
         "[DdrOptimizer] Configs of manual mode are missing.\n" + v + manual + "found []\n"},
        {R"({"DdrOptimizer": {"mode": "manual", "manualMode": {"mpamName": [], "bwLow": [], "bwHigh": []}}})",
         "[DdrOptimizer] Configs of manual mode should contain 'mpamName', 'bwLow', 'bwHigh', "
         "'hardLimit'!\n" +
             v + param + ".manualMode.hardLimit: expected an array, but it is missing\n"},
        {Manual(R"("cpu")", "[1]", "[2]", "[1]"),
         "[DdrOptimizer] Invalid manual mode params type, which should be list!\n" + v + param +
             ".manualMode.mpamName: expected an array, found \"cpu\"\n"},
        {Manual(R"(["cpu"])", "[]", "[20]", "[1]"),
         "[DdrOptimizer] The bwLow setting is empty!\n" + z + param +
             ".manualMode.bwLow: expected an array as long as mpamName, found []\n"},
        {Manual(R"(["cpu"])", "[1]", "[]", "[1]"),
         "[DdrOptimizer] The bwHigh setting is empty!\n" + z + param +
             ".manualMode.bwHigh: expected an array as long as mpamName, found []\n"},
        {Manual(R"(["cpu"])", "[1]", "[20]", "[]"),
         "[DdrOptimizer] The hardLimit setting is empty!\n" + z + param +
             ".manualMode.hardLimit: expected an array as long as mpamName, found []\n"},
        {Manual(R"(["cpu", "sdma"])", "[1, 2]", "[20, 30]", "[1, 0, 1]"),
         "[DdrOptimizer] The settings of 'mpamName', 'bwLow', 'bwHigh' and 'hardLimit' should have equal "
         "size.\n" +
             z + param + ".manualMode.hardLimit: expected an array as long as mpamName (2), found [1,0,1]\n"},
        {Manual(R"([5])", "[1]", "[20]", "[1]"),
         "[DdrOptimizer] Illegal mpamName type! It should be string.\n" + names + "5\n" + parse},
        {Manual(R"(["vopu"])", "[1]", "[20]", "[1]"),
         "[DdrOptimizer] Illegal mpamName: vopu\n" + names + "\"vopu\"\n" + parse},
        {Manual(R"(["total"])", "[1]", "[20]", "[1]"),
         "[DdrOptimizer] Illegal mpamName: total\n" + names + "\"total\"\n" + parse},
        {Manual(R"(["cpu"])", "[1]", "[-3]", "[1]"),
         "[DdrOptimizer] Illegal bwHighs type! It should be uint.\n" + param +
             ".manualMode.bwHigh[0]: expected a whole number of GB/s from 3 to 51, found -3\n" + parse},
        {Manual(R"(["cpu"])", "[1.5]", "[20]", "[1]"),
         "[DdrOptimizer] Illegal bwLows type! It should be uint.\n" + param +
             ".manualMode.bwLow[0]: expected a whole number of GB/s up to bwHigh, found 1.5\n" + parse},
        {Manual(R"(["cpu"])", "[1]", "[20]", "[1.0]"),
         "[DdrOptimizer] Illegal hardLimits type! It should be uint.\n" + param +
             ".manualMode.hardLimit[0]: expected 0 or 1, found 1.0\n" + parse},
    };
    for (const Case& k : cases) {
        DdrOptimizer optimizer("DdrOptimizer");
        Checked c = Check(optimizer, k.json);
        EXPECT_FALSE(c.ok) << k.json;
        // The whole of standard error is compared, so one extra warning or a changed order of
        // lines fails the case.
        EXPECT_EQ(c.err, k.err) << k.json;
    }
}

// An empty name list is a valid way to leave the defaults alone. The other lists have lengths 1, 1
// and 2, which would be refused if sizes were checked before the empty name list is recognised.
TEST(DdrOptimizerManual, AnEmptyNameListKeepsTheDevice) {
    DdrOptimizer optimizer("DdrOptimizer");
    Checked c = Check(optimizer, Manual("[]", "[1]", "[20]", "[1, 1]"));
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.err, "[DdrOptimizer] Warning! The mpamName is empty! Keep the default qos setting!\n");
    EXPECT_TRUE(optimizer.ManualQosSettings().empty());
}

// ---- auto mode ----

std::string Auto(const std::string& body) {
    // The body is raw JSON and must bring its own braces; the two closed here belong to the
    // section and the root.
    return R"({"DdrOptimizer": {"mode": "auto", "autoMode": )" + body + "}}";
}

// Wraps a psoConf into an otherwise valid auto section. The defaults are raw JSON too, so the
// algorithm name carries its quotes. FullSettingsAndCandidates reads back the fixed node and model
// names, so a change here must be made there as well.
std::string AutoWith(const std::string& psoConf, const std::string& level = R"({"cpu": 3})",
                     const std::string& alg = R"("pso")") {
    return Auto(R"({"stressLevel": )" + level + R"(, "stressNode": "node", "nnModel": "m.pxnn", "optAlg": )" +
                alg + R"(, "psoConf": )" + psoConf + "}");
}

// Members without the outer braces, to be completed by Pso. The ranges are chosen for their
// candidate lists: a full one for npu, a short one for cpu and a single value for vopu.
const char kBounds[] =
    R"("psoSpaceBounds": {"npu": [0, 51], "cpu": [10, 20], "vopu": [5, 6]},
       "psoVelBounds": {"npu": [-5, 5], "cpu": [-3, 3], "vopu": [-2, 2]})";

// A non-empty extra must begin with a comma, because it follows the two bounds directly.
std::string Pso(const std::string& extra) {
    // Starting from a std::string makes + join text; "{" + kBounds would try to add two pointers
    // and not compile.
    return std::string("{") + kBounds + extra + "}";
}

// Sets every group to values that differ from the defaults in most places, so that a setting that
// is silently ignored shows up.
TEST(DdrOptimizerAuto, FullSettingsAndCandidates) {
    DdrOptimizer optimizer("DdrOptimizer");
    Checked c = Check(
        optimizer,
        AutoWith(Pso(R"(, "psoParams": {"numSize": 3, "perTime": 5, "numIterate": 2, "w_v": 0.8, "w_p": 1.0,
                       "w_g": 2e-1}, "psoIndexs": {"beliefProb": 0.01, "aiWorseRate": 0.2, "camFpsBound": 30})"),
                 R"({"npu": 12, "cpu": 3})"));
    ASSERT_TRUE(c.ok) << c.err;
    // A stress level above 10 is lowered with a warning and does not refuse the section: npu goes
    // from 12 to 10, cpu stays at 3.
    EXPECT_EQ(c.err, "[DdrOptimizer] Warning, stress level of npu is larger 10, which will be set to 10!\n");
    // The extra parentheses hide the commas inside the braces from the preprocessor, which would
    // otherwise see more macro arguments.
    EXPECT_EQ((std::map<std::string, std::uint16_t>{{"cpu", 3}, {"npu", 10}}), optimizer.StressLevels());
    EXPECT_EQ(optimizer.StressNode(), "node");
    EXPECT_EQ(optimizer.NnModel(), "m.pxnn");
    EXPECT_EQ(optimizer.OptAlg(), "pso");
    const PsoContext& p = optimizer.Context();
    // Candidates run from low in steps of 2 and stop below up: [0, 51] gives 0, 2, ..., 50, which
    // is 26 values.
    EXPECT_EQ(p.spaceBounds.at("npu").candidates.size(), 26U);
    EXPECT_EQ(p.spaceBounds.at("npu").candidates.back(), 50);
    // The upper bound is exclusive, so 20 is left out of [10, 20].
    EXPECT_EQ(p.spaceBounds.at("cpu").candidates, (std::vector<std::uint16_t>{10, 12, 14, 16, 18}));
    // [5, 6] leaves 5 alone, as the next step, 7, is already past the bound.
    EXPECT_EQ(p.spaceBounds.at("vopu").candidates, (std::vector<std::uint16_t>{5}));
    EXPECT_EQ(p.velBounds.at("npu").low, -5);
    EXPECT_EQ(p.velBounds.at("vopu").up, 2);
    EXPECT_EQ(p.numSize, 3);
    EXPECT_EQ(p.perTime, 5);
    EXPECT_EQ(p.numIterate, 2);
    EXPECT_EQ(p.w_v, static_cast<double>(0.8F));  // kept in single precision
    EXPECT_EQ(p.w_p, 1.0);
    // The exponent form 2e-1 counts as a floating setting. The cast is needed because 0.2F widened
    // to double is not equal to the double 0.2.
    EXPECT_EQ(p.w_g, static_cast<double>(0.2F));
    EXPECT_EQ(p.beliefProb, static_cast<double>(0.01F));
    EXPECT_EQ(p.aiWorseRate, static_cast<double>(0.2F));
    EXPECT_EQ(p.camFpsBound, 30);
}

// Defaults are reached in two ways, with different output: a group that is absent gives one line
// on standard output, while a group that is present but empty gives one warning per setting on
// standard error.
TEST(DdrOptimizerAuto, MissingParameterGroupsKeepTheirDefaults) {
    DdrOptimizer optimizer("DdrOptimizer");
    Checked c = Check(optimizer, AutoWith(Pso("")));
    ASSERT_TRUE(c.ok) << c.err;
    EXPECT_EQ(c.out,
              "[DdrOptimizer] DdrOptimizer mode is : auto.\n"
              "[DdrOptimizer] Pso params settings are missing. Use default settings.\n"
              "[DdrOptimizer] Pso psoIndexs settings are missing. Use default settings.\n");
    const PsoContext& p = optimizer.Context();
    EXPECT_EQ(p.numSize, 20);
    EXPECT_EQ(p.numIterate, 20);
    EXPECT_EQ(p.camFpsBound, 28);
    // A default is compared with the plain double, unlike a value read from JSON, which has gone
    // through single precision. Storing the defaults as float would break this check.
    EXPECT_EQ(p.aiWorseRate, 0.1);
    EXPECT_EQ(p.beliefProb, 0.05);

    // A second optimizer, so that the defaults under test cannot be left over from the first
    // section.
    DdrOptimizer empty("DdrOptimizer");
    c = Check(empty, AutoWith(Pso(R"(, "psoParams": {}, "psoIndexs": {})")));
    ASSERT_TRUE(c.ok) << c.err;
    // The warnings follow the order in which the settings are read, first psoParams, then
    // psoIndexs; reading them in another order changes this text.
    EXPECT_EQ(c.err,
              "[DdrOptimizer] Warning, setting ofnumSize is missing. Use default value: 20\n"
              "[DdrOptimizer] Warning, setting ofperTime is missing. Use default value: 30\n"
              "[DdrOptimizer] Warning, setting ofnumIterate is missing. Use default value: 20\n"
              "[DdrOptimizer] Warning, setting ofw_v is missing. Use default value: 0.8\n"
              "[DdrOptimizer] Warning, setting ofw_p is missing. Use default value: 0.5\n"
              "[DdrOptimizer] Warning, setting ofw_g is missing. Use default value: 0.5\n"
              "[DdrOptimizer] Warning, setting ofbeliefProb is missing. Use default value: 0.05\n"
              "[DdrOptimizer] Warning, setting ofaiWorseRate is missing. Use default value: 0.1\n"
              "[DdrOptimizer] Warning, setting ofcamFpsBound is missing. Use default value: 28\n");
}

TEST(DdrOptimizerAuto, SpaceAndVelocityCorrections) {
    // Expected rules for the space: up is cut to 51, and a low that is not below up becomes 0, so
    // [30, 30] gives 0 to 30. For the velocity: a low under -20 or above up becomes -20, so [5, 3]
    // gives -20 to 3, and an up over 20 becomes 20.
    struct Case {
        std::string space;  // the "cpu" pair
        std::string vel;    // the "cpu" pair
        std::uint16_t low, up;
        // The expected bounds have 16 bits, but a pair such as [100000, 200000] does not fit in
        // them, so the limits have to be applied to the wider value before it is stored.
        std::int16_t vlow, vup;
        // These corrections go to standard output, unlike those of the manual limits, which go to
        // standard error.
        std::string out;
    } cases[] = {
        {"[30, 30]", "[-3, 3]", 0, 30, -3, 3,
         "[DdrOptimizer] Warning, invalid low bound value of cpu , which should be in [0, UPBOPUND]current "
         "value "
         "is 30 . The low bound will be set to: 0\n"},
        {"[40, 20]", "[-3, 3]", 0, 20, -3, 3,
         "[DdrOptimizer] Warning, invalid low bound value of cpu , which should be in [0, UPBOPUND]current "
         "value "
         "is 40 . The low bound will be set to: 0\n"},
        {"[40, 100]", "[-3, 3]", 40, 51, -3, 3,
         "[DdrOptimizer] Warning, invalid up bound value of cpu , which should be in [LOWBOPUND, 51], "
         "current "
         "value is 100 . The up bound will be set to: 51\n"},
        {"[0, 4]", "[-30, 5]", 0, 4, -20, 5,
         "[DdrOptimizer] Warning, invalid vel low bound value of cpu, which will be set to: -20\n"},
        {"[0, 4]", "[5, 3]", 0, 4, -20, 3,
         "[DdrOptimizer] Warning, invalid vel low bound value of cpu, which will be set to: -20\n"},
        {"[0, 4]", "[-5, 25]", 0, 4, -5, 20,
         "[DdrOptimizer] Warning, invalid vel up bound value of cpu , which will be set to: 20\n"},
        {"[0, 4]", "[-40, 30]", 0, 4, -20, 20,
         "[DdrOptimizer] Warning, invalid vel low bound value of cpu, which will be set to: -20\n"
         "[DdrOptimizer] Warning, invalid vel up bound value of cpu , which will be set to: 20\n"},
        // Both below -20: up follows low so that low <= up.
        {"[0, 4]", "[-30, -25]", 0, 4, -20, -20,
         "[DdrOptimizer] Warning, invalid vel low bound value of cpu, which will be set to: -20\n"
         "[DdrOptimizer] Warning, invalid vel up bound value of cpu , which will be set to: -20\n"},
        // Both above 20: low is reset once up is lowered.
        {"[0, 4]", "[100000, 200000]", 0, 4, -20, 20,
         "[DdrOptimizer] Warning, invalid vel up bound value of cpu , which will be set to: 20\n"
         "[DdrOptimizer] Warning, invalid vel low bound value of cpu, which will be set to: -20\n"},
    };
    for (const Case& k : cases) {
        // The cpu pairs alone vary; npu and vopu stay valid so that they add no text. Both
        // parameter groups are present because an absent one would print its own line on standard
        // output. The settings missing from psoParams warn on standard error, which this test does
        // not compare.
        const std::string conf =
            R"({"psoSpaceBounds": {"npu": [0, 51], "cpu": )" + k.space +
            R"(, "vopu": [0, 51]}, "psoVelBounds": {"npu": [-1, 1], "cpu": )" + k.vel +
            R"(, "vopu": [-1, 1]}, "psoParams": {"numSize": 1}, "psoIndexs": {"beliefProb": 0.1,
                                    "aiWorseRate": 0.1, "camFpsBound": 28}})";
        DdrOptimizer optimizer("DdrOptimizer");
        Checked c = Check(optimizer, AutoWith(conf));
        ASSERT_TRUE(c.ok) << k.space << k.vel << c.err;
        // The mode is announced before any correction, and the full text is compared, so the order
        // of the corrections counts too.
        EXPECT_EQ(c.out, "[DdrOptimizer] DdrOptimizer mode is : auto.\n" + k.out) << k.space << k.vel;
        const PsoContext& p = optimizer.Context();
        EXPECT_EQ(p.spaceBounds.at("cpu").low, k.low) << k.space;
        EXPECT_EQ(p.spaceBounds.at("cpu").up, k.up) << k.space;
        // The candidates must be built from the corrected bounds: [40, 20] becomes 0 to 20, so the
        // first candidate is 0 and not 40.
        EXPECT_EQ(p.spaceBounds.at("cpu").candidates.front(), k.low) << k.space;
        // Strictly below up, as the bound is exclusive: for [0, 4] the last candidate is 2.
        EXPECT_LT(p.spaceBounds.at("cpu").candidates.back(), k.up) << k.space;
        EXPECT_EQ(p.velBounds.at("cpu").low, k.vlow) << k.vel;
        EXPECT_EQ(p.velBounds.at("cpu").up, k.vup) << k.vel;
    }
}

// Each refusal gives its line, then the line of the setting it is about.
TEST(DdrOptimizerAuto, RefusedSettings) {
    // The next lines report which stage gave up. A fault in the bounds or parameters ends with the
    // line of its own group and then the general pso line, so one refusal can carry several lines.
    const std::string space = "[DdrOptimizer] Get pso search space bounds fail!\n";
    const std::string vel = "[DdrOptimizer] Get pso search velocity bounds fail!\n";
    const std::string pso = "[DdrOptimizer] Failed to parse param settings of pso!\n";
    const std::string params = "[DdrOptimizer] Get pso params fail!\n";
    const std::string indexes = "[DdrOptimizer] Get pso indexs fail!\n";
    // Valid velocity bounds for the cases that are about later groups. The text starts with a
    // comma and leaves the psoConf object open, so the caller must close the space bounds before
    // it and the whole object after it.
    const std::string velOk = R"(, "psoVelBounds": {"npu": [-1, 1], "cpu": [-1, 1], "vopu": [-1, 1]})";
    const std::string param = "[DdrOptimizer] parameter DdrOptimizer.autoMode";
    const std::string conf = param + ".psoConf";
    // Here the type line and the parameter line come together, followed in each case by the found
    // value and the general line for the auto parameters.
    const std::string level = "[DdrOptimizer] Invalid type of cpu , which should be unsigned int.\n" + param +
                              ".stressLevel.cpu: expected a whole number from 0 to 65535, found ";
    const std::string kinds = ": expected an object with \"npu\", \"cpu\" and \"vopu\", ";
    // One text serves several faults of a pair: missing, wrong length and wrong number type. The
    // case of [55, 60] has its own wording, as its types are right and the range is what fails.
    const std::string spacePair =
        conf + ".psoSpaceBounds.cpu: expected a pair [low, up] of whole numbers of GB/s (up to 51), ";
    const std::string velPair =
        conf + ".psoVelBounds.cpu: expected a pair [low, up] of whole numbers (from -20 to 20), ";
    const std::string whole = ": expected a whole number from 0 to 65535, found ";
    // The written form decides, not the value: 1 is refused and 1.0 accepted. 1e39 is refused for
    // its size, since a float ends near 3.4e38.
    const std::string fraction =
        ": expected a number written with a fraction, such as 0.5, within the range of a float, found ";
    // The cases follow the order of checking, from the auto object down to psoIndexs. To reach a
    // later check, everything before it must be valid, which is why the last cases repeat complete
    // space and velocity bounds. A new check placed earlier can change which message such a case
    // ends with.
    struct Case {
        std::string json;
        // Only the end is compared because warnings may come first: a psoParams with just w_g, for
        // instance, also lacks the settings that are read before it.
        std::string errTail;  // the end of standard error
    } cases[] = {
        {R"({"DdrOptimizer": {"mode": "auto"}})", "[DdrOptimizer] Configs of auto mode are missing.\n" +
                                                      param + ": expected an object, but it is missing\n"},
        {Auto(R"({"stressLevel": {}, "stressNode": "n", "nnModel": "m"})"),
         "[DdrOptimizer] Configs of auto mode should contain 'stressLevel', stressNode, 'nnModel', "
         "'optAlg'!\n" +
             param + ".optAlg: expected a string, but it is missing\n"},
        {Auto(R"({"stressLevel": [], "stressNode": "n", "nnModel": "m", "optAlg": "pso"})"),
         "[DdrOptimizer] Invalid auto mode params type!\n" + param +
             ".stressLevel: expected an object, found []\n"},
        {AutoWith(Pso(""), R"({"cpu": -1})"), level + "-1\n[DdrOptimizer] Invalid auto mode params type!\n"},
        {AutoWith(Pso(""), R"({"cpu": 2.5})"),
         level + "2.5\n[DdrOptimizer] Invalid auto mode params type!\n"},
        {AutoWith(Pso(""), R"({"cpu": 70000})"),
         level + "70000\n[DdrOptimizer] Invalid auto mode params type!\n"},
        {AutoWith(Pso(""), R"({})", R"("PSO")"),
         "[DdrOptimizer] Failed to set opt algorithm! Only support 'pso'!\n" + param +
             ".optAlg: expected one of \"pso\", found \"PSO\"\n"},
        {AutoWith("[]"), "[DdrOptimizer] Configs of pso opt algorithm are missing.\n" + conf +
                             ": expected an object with psoSpaceBounds and psoVelBounds, found []\n" + pso},
        {AutoWith("{}"), "[DdrOptimizer] Pso space bound settings are missing. \n" + conf +
                             ".psoSpaceBounds" + kinds + "but it is missing\n" + space + pso},
        {AutoWith(R"({"psoSpaceBounds": []})"),
         "[DdrOptimizer] Invalid psoSpaceBounds type, which should be dict!\n" + conf + ".psoSpaceBounds" +
             kinds + "found []\n" + space + pso},
        {AutoWith(R"({"psoSpaceBounds": {"npu": [0, 51], "vopu": [0, 51]}})"),
         "[DdrOptimizer] Invalid space bound setting of cpu\n" + spacePair + "but it is missing\n" + space +
             pso},
        {AutoWith(R"({"psoSpaceBounds": {"npu": [0, 51], "cpu": [1, 2, 3], "vopu": [0, 51]}})"),
         "[DdrOptimizer] Invalid space bound setting of cpu\n" + spacePair + "found [1,2,3]\n" + space + pso},
        {AutoWith(R"({"psoSpaceBounds": {"npu": [0, 51], "cpu": [0, 2.0], "vopu": [0, 51]}})"),
         "[DdrOptimizer] Invalid bound value type of cpu , which should be unsigned int.\n" + spacePair +
             "found [0,2.0]\n" + space + pso},
        // Above 16 bits: refused, not read as [0, 4].
        {AutoWith(R"({"psoSpaceBounds": {"npu": [0, 51], "cpu": [65536, 4], "vopu": [0, 51]}})"),
         "[DdrOptimizer] Invalid bound value type of cpu , which should be unsigned int.\n" + spacePair +
             "found [65536,4]\n" + space + pso},
        // [55, 60] leaves no candidate once up is 51.
        {AutoWith(R"({"psoSpaceBounds": {"npu": [0, 51], "cpu": [55, 60], "vopu": [0, 51]}})"),
         "[DdrOptimizer] Invalid space bound setting of cpu\n" + conf +
             ".psoSpaceBounds.cpu: expected a pair [low, up] with low below up and below 51, found "
             "[55,60]\n" +
             space + pso},
        {AutoWith(R"({"psoSpaceBounds": {"npu": [0, 51], "cpu": [0, 51], "vopu": [0, 51]}})"),
         "[DdrOptimizer] Pso velocity bound settings are missing. \n" + conf + ".psoVelBounds" + kinds +
             "but it is missing\n" + vel + pso},
        {AutoWith(
             R"({"psoSpaceBounds": {"npu": [0, 51], "cpu": [0, 51], "vopu": [0, 51]}, "psoVelBounds": 3})"),
         "[DdrOptimizer] Invalid psoVelBounds type, which should be dict!\n" + conf + ".psoVelBounds" +
             kinds + "found 3\n" + vel + pso},
        {AutoWith(R"({"psoSpaceBounds": {"npu": [0, 51], "cpu": [0, 51], "vopu": [0, 51]},
                      "psoVelBounds": {"npu": [-1, 1], "cpu": [-1], "vopu": [-1, 1]}})"),
         "[DdrOptimizer] Invalid bound setting of cpu\n" + velPair + "found [-1]\n" + vel + pso},
        {AutoWith(R"({"psoSpaceBounds": {"npu": [0, 51], "cpu": [0, 51], "vopu": [0, 51]},
                      "psoVelBounds": {"npu": [-1, 1], "cpu": [-1, 0.5], "vopu": [-1, 1]}})"),
         "[DdrOptimizer] Invalid bound value type of cpu , which should be int.\n" + velPair +
             "found [-1,0.5]\n" + vel + pso},
        {AutoWith(R"({"psoSpaceBounds": {"npu": [0, 51], "cpu": [0, 51], "vopu": [0, 51]})" + velOk +
                  R"(, "psoParams": [1]})"),
         "[DdrOptimizer] Invalid psoParams type, which should be dict!\n" + params + conf +
             ".psoParams: expected an object, found [1]\n" + pso},
        // A whole number is no floating setting, 1.0 is.
        {AutoWith(R"({"psoSpaceBounds": {"npu": [0, 51], "cpu": [0, 51], "vopu": [0, 51]})" + velOk +
                  R"(, "psoParams": {"numSize": 1, "perTime": 1, "numIterate": 1, "w_v": 1}})"),
         "[DdrOptimizer] Invalid type of w_v , which should be floate.\n" + conf + ".psoParams.w_v" +
             fraction + "1\n" + params + pso},
        {AutoWith(R"({"psoSpaceBounds": {"npu": [0, 51], "cpu": [0, 51], "vopu": [0, 51]})" + velOk +
                  R"(, "psoParams": {"numSize": 70000}})"),
         "[DdrOptimizer] Invalid type of numSize , which should be unsigned int.\n" + conf +
             ".psoParams.numSize" + whole + "70000\n" + params + pso},
        {AutoWith(R"({"psoSpaceBounds": {"npu": [0, 51], "cpu": [0, 51], "vopu": [0, 51]})" + velOk +
                  R"(, "psoParams": {"w_g": 1e39}})"),
         "[DdrOptimizer] Invalid type of w_g , which should be floate.\n" + conf + ".psoParams.w_g" +
             fraction + "1e39\n" + params + pso},
        {AutoWith(R"({"psoSpaceBounds": {"npu": [0, 51], "cpu": [0, 51], "vopu": [0, 51]})" + velOk +
                  R"(, "psoIndexs": "x"})"),
         "[DdrOptimizer] Invalid psoIndexs type, which should be dict!\n" + indexes + conf +
             ".psoIndexs: expected an object, found \"x\"\n" + pso},
        {AutoWith(R"({"psoSpaceBounds": {"npu": [0, 51], "cpu": [0, 51], "vopu": [0, 51]})" + velOk +
                  R"(, "psoIndexs": {"beliefProb": 0.1, "aiWorseRate": 0.1, "camFpsBound": 28.0}})"),
         "[DdrOptimizer] Invalid type of camFpsBound , which should be unsigned int.\n" + conf +
             ".psoIndexs.camFpsBound" + whole + "28.0\n" + indexes + pso},
    };
    for (const Case& k : cases) {
        DdrOptimizer optimizer("DdrOptimizer");
        Checked c = Check(optimizer, k.json);
        EXPECT_FALSE(c.ok) << k.json;
        // Without this stop, a shorter output would make the subtraction below wrap around to a
        // huge position, and substr would throw instead of showing the text.
        ASSERT_GE(c.err.size(), k.errTail.size()) << k.json << "\n" << c.err;
        // Takes as many characters from the end as the expected tail has, so nothing may be
        // printed after it.
        EXPECT_EQ(c.err.substr(c.err.size() - k.errTail.size()), k.errTail) << k.json << "\n" << c.err;
    }
}

// Calls the static reader directly, without a section around it, to pin down which spellings of a
// number it takes.
TEST(DdrOptimizerAuto, WrongFloatSettingsAreNotTakenForWholeNumbers) {
    double field = 0.8;
    rapidjson::Document doc;
    // The three spellings are a number with a fraction, a whole number and a negative number with
    // an exponent.
    doc.Parse(R"({"a": 1.0, "b": 1, "c": -2.5e3})");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(DdrOptimizer::ReadFloatSetting(doc, "a", field, "Test"));
    // 1.0 is exact in single precision, so the plain literal can be compared without a cast.
    EXPECT_EQ(field, 1.0);
    // The refusal prints a message, which the capture started above keeps out of the test log.
    EXPECT_FALSE(DdrOptimizer::ReadFloatSetting(doc, "b", field, "Test"));
    EXPECT_EQ(field, 1.0);
    EXPECT_TRUE(DdrOptimizer::ReadFloatSetting(doc, "c", field, "Test"));
    // -2.5e3 is -2500, again exact as a float. It also shows that the reader itself sets no lower
    // limit at 0.
    EXPECT_EQ(field, -2500.0);
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace kibo
