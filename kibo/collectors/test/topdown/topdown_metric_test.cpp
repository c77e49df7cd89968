// The top-down tree on event sums: every formula against the same float steps,
// the flags, the cycle guard and the lookups' messages.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "kibo/collectors/topdown_metric.h"

namespace {

using kibo::MetricContext;

// Counts of one 2 s interval on 8 busy cores, summed over two intervals the way the
// parser sums them (float additions in line order).
const std::map<std::string, float>& RealisticEvents() {
    // Built once, on the first call, and shared by reference afterwards. The map is const, so a
    // test that needs other counts takes its own copy and edits that.
    static const std::map<std::string, float> events = [] {
        // Held as double because counts of this size do not fit a float's 24-bit significand: near
        // 3.9e9 neighbouring floats lie 256 apart. The literals stay exact here, and rounding
        // first happens in the casts below.
        const std::map<std::string, std::pair<double, double>> counts = {
            {"CPU_CYCLES", {3912345678.0, 3887654321.0}},
            {"fetch_bubble", {2345678901.0, 2301234567.0}},
            {"INST_SPEC", {3456789012.0, 3412345678.0}},
            {"INST_RETIRED", {3123456789.0, 3098765432.0}},
            {"FetchBubbles_ExceedMIW", {1234567890.0, 1198765432.0}},
            {"BR_MIS_PRED", {23456789.0, 22345678.0}},
            {"ooo_flush_r4", {31234567.0, 30123456.0}},
            {"nuke_flush", {4567890.0, 4456789.0}},
            {"exe_stall_cycle", {2987654321.0, 2954321098.0}},
            {"memstall_anyload", {1456789012.0, 1445678901.0}},
            {"memstall_anystore", {234567890.0, 223456789.0}},
            {"resource_bound", {812345678.0, 801234567.0}},
            {"memstall_L1miss", {987654321.0, 976543210.0}},
            {"memstall_L2miss", {612345678.0, 601234567.0}},
            {"exe_stall_div", {12345678.0, 11234567.0}},
            {"fsu_stall", {45678901.0, 44567890.0}},
            {"alu_isq_stall", {1023456789.0, 1012345678.0}},
            {"lsu_isq_stall", {456789012.0, 445678901.0}},
            {"fsu_isq_stall", {123456789.0, 112345678.0}},
            {"L2I_TLB", {8765432.0, 8654321.0}},
            {"L2I_TLB_REFILL", {1234567.0, 1123456.0}},
            {"L2I_CACHE", {45678901.0, 44567890.0}},
            {"L2I_CACHE_REFILL", {3456789.0, 3345678.0}},
            {"IF_BP_PRED_BR_SP", {5678901.0, 5567890.0}},
            {"IF_BP_PRED_BR_RET", {3456789.0, 3345678.0}},
            {"IF_BP_MISP_BR_IND", {2345678.0, 2234567.0}},
            {"IF_BR_BL_SPEC", {6789012.0, 6678901.0}},
            {"IF_BP_PRED_BR_LP", {1234567.0, 1123456.0}},
            {"rob_stall", {234567890.0, 223456789.0}},
            {"pcbuf_stall", {34567890.0, 33456789.0}},
            {"Int_ptag_stall", {56789012.0, 55678901.0}},
            {"cc_ptag_stall", {12345678.0, 11234567.0}},
            {"vfp_ptag_stall", {23456789.0, 22345678.0}},
            {"sync_stall", {98765432.0, 97654321.0}},
            {"saveop_queue_stall", {45678901.0, 44567890.0}},
        };
        std::map<std::string, float> sums;
        for (const auto& kv : counts) {
            float sum = 0.0F;
            // Each count is narrowed before it is added. Adding the two doubles and narrowing once
            // could round to a different last bit, and the formula test compares with exact
            // equality.
            sum += static_cast<float>(kv.second.first);
            sum += static_cast<float>(kv.second.second);
            sums[kv.first] = sum;
        }
        return sums;
    }();
    return events;
}

// Fills only the events. Values and threshes start empty, so whatever a test finds there was put
// there by Compute or by the test itself.
MetricContext ContextOf(const std::map<std::string, float>& events) {
    MetricContext context;
    for (const auto& kv : events) {
        context.events[kv.first] = kv.second;
    }
    return context;
}

// The 41 formulas again, one float step at a time, in the order they are written.
std::map<std::string, float> ExpectedValues(const std::map<std::string, float>& ev) {
    // Uses at(), which throws on an unknown name, so a misspelt event stops the test instead of
    // silently reading as zero.
    auto e = [&ev](const char* name) { return ev.at(name); };
    const float cc = e("CPU_CYCLES");
    // Entries are read back through operator[], which would insert a zero for a name not yet
    // assigned. Each formula therefore has to stand below the ones it reads; a misspelt key would
    // also add an entry and break the count of 41.
    std::map<std::string, float> v;
    v["Frontend_Bound"] = e("fetch_bubble") / (cc * 4.0F);
    v["Bad_Speculation"] = (e("INST_SPEC") - e("INST_RETIRED")) / (cc * 4.0F);
    v["Retiring"] = e("INST_RETIRED") / (cc * 4.0F);
    // The remainder of the other three shares, so the four level-1 values add up to one apart from
    // rounding. The parentheses fix the order of the additions; regrouping them can change the
    // last bit.
    v["Backend_Bound"] = 1.0F - ((v["Frontend_Bound"] + v["Bad_Speculation"]) + v["Retiring"]);
    v["Frontend_Bound.Fetch_Latency"] = e("FetchBubbles_ExceedMIW") / (cc * 4.0F);
    v["Frontend_Bound.Fetch_Bandwidth"] = v["Frontend_Bound"] - v["Frontend_Bound.Fetch_Latency"];
    // Splits Bad_Speculation by the share of mispredictions among both flush counts. With the
    // realistic sums that is about 45.8e6 / (45.8e6 + 61.4e6) = 0.43 of it; Machine_Clears below
    // takes the rest. When both counts are zero the share is 0/0, so both children become NaN.
    v["Bad_Speculation.Branch_Mispredicts"] =
        (e("BR_MIS_PRED") / (e("BR_MIS_PRED") + e("ooo_flush_r4"))) * v["Bad_Speculation"];
    v["Bad_Speculation.Machine_Clears"] = v["Bad_Speculation"] - v["Bad_Speculation.Branch_Mispredicts"];
    const float backend = v["Backend_Bound"];
    // Subtracts from left to right in float, then divides, then scales by the parent. With the
    // realistic sums the difference is about 0.97e9, which over 7.8e9 cycles gives 0.124, and
    // times a Backend_Bound of 0.63 gives about 0.078.
    v["Backend_Bound.Core_Bound"] =
        ((((e("exe_stall_cycle") - e("memstall_anyload")) - e("memstall_anystore")) - e("resource_bound")) /
         cc) *
        backend;
    v["Backend_Bound.Memory_Bound"] = ((e("memstall_anyload") + e("memstall_anystore")) / cc) * backend;
    v["Backend_Bound.Resource_Bound"] = (e("resource_bound") / cc) * backend;
    const std::string fl = "Frontend_Bound.Fetch_Latency.";
    // Accesses that did not refill are weighted by 15 and refills by 100. The realistic sums give
    // (15.06e6 * 15 + 2.36e6 * 100) / 7.8e9, about 0.059. The level-4 entries further down are the
    // two halves of this sum, each divided by the cycles on its own.
    v[fl + "ITLB_Misses"] =
        ((e("L2I_TLB") - e("L2I_TLB_REFILL")) * 15.0F + e("L2I_TLB_REFILL") * 100.0F) / cc;
    v[fl + "ICache_Misses"] =
        ((e("L2I_CACHE") - e("L2I_CACHE_REFILL")) * 15.0F + e("L2I_CACHE_REFILL") * 100.0F) / cc;
    v[fl + "BP_Misp_Flush"] = (e("BR_MIS_PRED") * 5.0F) / cc;
    v[fl + "OOO_Flush"] = (e("ooo_flush_r4") * 5.0F) / cc;
    v[fl + "SP_Flush"] = (e("IF_BP_PRED_BR_SP") * 5.0F) / cc;
    const std::string bm = "Bad_Speculation.Branch_Mispredicts.";
    v[bm + "Indirect_Branch"] = e("IF_BP_MISP_BR_IND") / e("BR_MIS_PRED");
    v[bm + "Push_Branch"] = (e("IF_BR_BL_SPEC") + e("IF_BP_PRED_BR_LP")) / e("BR_MIS_PRED");
    v[bm + "Pop_Branch"] = e("IF_BP_PRED_BR_RET") / e("BR_MIS_PRED");
    v[bm + "Other_Branch"] =
        (v["Bad_Speculation.Branch_Mispredicts"] - v[bm + "Push_Branch"]) - v[bm + "Pop_Branch"];
    const std::string mc = "Bad_Speculation.Machine_Clears.";
    v[mc + "Nuke_Flush"] = e("nuke_flush") / e("ooo_flush_r4");
    v[mc + "Other_Flush"] = (e("ooo_flush_r4") - e("nuke_flush")) / e("ooo_flush_r4");
    const std::string cb = "Backend_Bound.Core_Bound.";
    v[cb + "Divider"] = e("exe_stall_div") / cc;
    v[cb + "FSU_Stall"] = e("fsu_stall") / cc;
    // What is left of Core_Bound after its two siblings, so Divider and FSU_Stall must be assigned
    // first. Here about 0.078 - 0.003 - 0.012 = 0.064.
    v[cb + "Exe_Ports_Utilization"] =
        (v["Backend_Bound.Core_Bound"] - v[cb + "Divider"]) - v[cb + "FSU_Stall"];
    const std::string mb = "Backend_Bound.Memory_Bound.";
    v[mb + "L1_Bound"] = (e("memstall_anyload") + e("memstall_anystore")) / cc;
    // The difference turns negative when memstall_L1miss exceeds memstall_anyload; fmax then
    // yields zero. The clamp comes after the division, as the last step.
    v[mb + "L2_Bound"] = std::fmax((e("memstall_anyload") - e("memstall_L1miss")) / cc, 0.0F);
    v[mb + "DRAM_Bound"] = e("memstall_L2miss") / cc;
    v[mb + "Store_Bound"] = e("memstall_anystore") / cc;
    const std::string rb = "Backend_Bound.Resource_Bound.";
    v[rb + "Sync_Stall"] = e("sync_stall") / cc;
    v[rb + "Rob_Stall"] = e("rob_stall") / cc;
    v[rb + "Ptag_Stall"] = ((e("Int_ptag_stall") + e("cc_ptag_stall")) + e("vfp_ptag_stall")) / cc;
    v[rb + "SaveOpQ_Stall"] = e("saveop_queue_stall") / cc;
    v[rb + "PC_buffer_stall"] = e("pcbuf_stall") / cc;
    v[fl + "ITLB_Misses.L1_ITBL_MISS"] = ((e("L2I_TLB") - e("L2I_TLB_REFILL")) * 15.0F) / cc;
    v[fl + "ITLB_Misses.L2_ITBL_MISS"] = (e("L2I_TLB_REFILL") * 100.0F) / cc;
    v[fl + "ICache_Misses.L1_ICache_MISS"] = ((e("L2I_CACHE") - e("L2I_CACHE_REFILL")) * 15.0F) / cc;
    v[fl + "ICache_Misses.L2_ICache_MISS"] = (e("L2I_CACHE_REFILL") * 100.0F) / cc;
    const std::string ep = "Backend_Bound.Core_Bound.Exe_Ports_Utilization.";
    v[ep + "ALU_BRU_Ports_Utilized"] = e("alu_isq_stall") / cc;
    v[ep + "LS_Ports_Utilized"] = e("lsu_isq_stall") / cc;
    v[ep + "FSU_Ports_Utilized"] = e("fsu_isq_stall") / cc;
    return v;
}

TEST(TopdownTree, RealisticCountsGiveEveryFormulaWithTheSameFloatSteps) {
    MetricContext context = ContextOf(RealisticEvents());
    kibo::TopDown tree;
    // Capturing has to begin before Compute and ends with the matching GetCapturedStderr. An empty
    // text shows that no lookup in the whole tree missed its event, parent or sibling.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(tree.Compute(context));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::map<std::string, float> expected = ExpectedValues(RealisticEvents());
    // Together with the equal size of context.values and the presence check in the loop, this
    // proves that both maps hold the same names, so an extra metric in the tree fails the test as
    // well.
    ASSERT_EQ(expected.size(), 41U);
    EXPECT_EQ(context.values.size(), 41U);
    EXPECT_EQ(context.threshes.size(), 41U);
    EXPECT_EQ(context.values.count("TopDown"), 0U);
    for (const auto& kv : expected) {
        // ASSERT rather than EXPECT: it leaves the test with the missing name printed, before at()
        // on the next line could throw.
        ASSERT_EQ(context.values.count(kv.first), 1U) << kv.first;
        // Bit for bit: the same operations in the same order.
        EXPECT_EQ(context.values.at(kv.first), kv.second) << kv.first;
    }
    // Levels 1 and 2 are always flagged; deeper ones above their threshold under a flagged parent.
    const std::map<std::string, bool> flags = {
        {"Frontend_Bound", true},
        {"Backend_Bound.Resource_Bound", true},
        {"Frontend_Bound.Fetch_Latency.ITLB_Misses", true},                // 0.06 > 0.05
        {"Frontend_Bound.Fetch_Latency.ITLB_Misses.L2_ITBL_MISS", false},  // 0.03 < 0.1
        {"Frontend_Bound.Fetch_Latency.ICache_Misses.L1_ICache_MISS", true},
        {"Backend_Bound.Memory_Bound.DRAM_Bound", true},
        {"Backend_Bound.Memory_Bound.Store_Bound", false},
        {"Backend_Bound.Core_Bound.Exe_Ports_Utilization", false},  // 0.06 <= 0.2
        // 0.26 > 0.2, but under the unflagged Exe_Ports_Utilization.
        {"Backend_Bound.Core_Bound.Exe_Ports_Utilization.ALU_BRU_Ports_Utilized", false},
    };
    for (const auto& kv : flags) {
        EXPECT_EQ(context.threshes.at(kv.first), kv.second) << kv.first;
    }
    // Shows that the false flag above comes from the parent and not from the value: about 2.04e9 /
    // 7.8e9 = 0.26 is over the threshold by itself.
    EXPECT_GT(context.values.at("Backend_Bound.Core_Bound.Exe_Ports_Utilization.ALU_BRU_Ports_Utilized"),
              0.2F);
    // The keyed child is stored under its own name.
    EXPECT_EQ(context.values.count("Backend_Bound.Memory_Bound.DRAMBound"), 0U);
}

TEST(TopdownTree, LevelOneExamples) {
    // Only the level-1 events are given. The denominator is 1000 * 4 = 4000, so the shares are 800
    // / 4000 = 0.2, (1500 - 1200) / 4000 = 0.075 and 1200 / 4000 = 0.3, which leaves 0.425 for
    // Backend_Bound.
    MetricContext context = ContextOf({{"CPU_CYCLES", 1000.0F},
                                       {"fetch_bubble", 800.0F},
                                       {"INST_SPEC", 1500.0F},
                                       {"INST_RETIRED", 1200.0F}});
    kibo::TopDown tree;
    testing::internal::CaptureStderr();
    tree.Compute(context);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FLOAT_EQ(context.values.at("Frontend_Bound"), 0.2F);
    EXPECT_FLOAT_EQ(context.values.at("Bad_Speculation"), 0.075F);
    EXPECT_FLOAT_EQ(context.values.at("Retiring"), 0.3F);
    EXPECT_FLOAT_EQ(context.values.at("Backend_Bound"), 0.425F);
    // The events the log lacked are reported where a formula reads them, in reading order.
    EXPECT_EQ(err.find("[TopdownCollector] Event don't contain FetchBubbles_ExceedMIW\n"), 0U) << err;
    // Both messages are searched as one string, so nothing may be written between them: the two
    // lookups must follow each other directly.
    EXPECT_NE(
        err.find("Event don't contain L2I_TLB\n[TopdownCollector] Event don't contain L2I_TLB_REFILL\n"),
        std::string::npos);
    // Missing events must not keep a node from storing its value and flag. Otherwise a child
    // looking up its parent or sibling would write one of these two messages.
    EXPECT_EQ(err.find("Metric don't contain"), std::string::npos);
    EXPECT_EQ(err.find("Thresh don't contain"), std::string::npos);
}

TEST(TopdownTree, CycleGuard) {
    struct Case {
        std::map<std::string, float> events;
        std::string err;
    } cases[] = {
        {{{"CPU_CYCLES", 0.0F}, {"fetch_bubble", 5.0F}},
         "[TopdownCollector] Frontend Bound zero division !\n"
         "[TopdownCollector] Bad Speculation zero division !\n"
         "[TopdownCollector] Retiring zero division !\n"
         "[TopdownCollector] Backend Bound zero division !\n"},
        {{{"CPU_CYCLES", 1.0e-8F}}, ""},  // below FLT_EPSILON: same lines, checked below
        {{},
         "[TopdownCollector] Event don't contain CPU_CYCLES\n"
         "[TopdownCollector] Frontend Bound zero division !\n"
         "[TopdownCollector] Event don't contain CPU_CYCLES\n"
         "[TopdownCollector] Bad Speculation zero division !\n"
         "[TopdownCollector] Event don't contain CPU_CYCLES\n"
         "[TopdownCollector] Retiring zero division !\n"
         "[TopdownCollector] Event don't contain CPU_CYCLES\n"
         "[TopdownCollector] Backend Bound zero division !\n"},
    };
    // Tied to the position in the table: index 1 is the tiny cycle count, which must behave
    // exactly like zero. New cases belong at the end.
    cases[1].err = cases[0].err;
    for (const auto& c : cases) {
        MetricContext context = ContextOf(c.events);
        kibo::TopDown tree;
        testing::internal::CaptureStderr();
        // Compute gives true even when the guard stops every level-1 formula, so its result does
        // not tell whether metrics exist. The expected texts also show that the cycles are checked
        // before other events are read: no message names the absent INST_SPEC.
        EXPECT_TRUE(tree.Compute(context));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_TRUE(context.values.empty());
        EXPECT_TRUE(context.threshes.empty());
        EXPECT_EQ(context.events.size(), c.events.size());  // lookups insert nothing
    }
}

TEST(TopdownTree, ZeroDenominatorsAndTheL2Clamp) {
    std::map<std::string, float> events = RealisticEvents();
    events["BR_MIS_PRED"] = 0.0F;
    events["ooo_flush_r4"] = 0.0F;
    // Makes the L2 difference negative, a - 2a = -a, about -0.37 of the cycles, so that the clamp
    // has work to do.
    events["memstall_L1miss"] = events["memstall_anyload"] * 2.0F;
    MetricContext context = ContextOf(events);
    kibo::TopDown tree;
    testing::internal::CaptureStderr();
    tree.Compute(context);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no message for these divisions
    const std::string bm = "Bad_Speculation.Branch_Mispredicts";
    EXPECT_TRUE(std::isinf(context.values.at(bm + ".Indirect_Branch")));
    EXPECT_TRUE(std::isinf(context.values.at(bm + ".Push_Branch")));
    EXPECT_TRUE(std::isinf(context.values.at(bm + ".Pop_Branch")));
    // The share is 0 / (0 + 0), which is NaN and spreads to Machine_Clears and Other_Branch, which
    // subtract from it. The ratios checked for infinity have a positive count over zero instead.
    EXPECT_TRUE(std::isnan(context.values.at(bm)));
    EXPECT_TRUE(std::isnan(context.values.at("Bad_Speculation.Machine_Clears")));
    EXPECT_TRUE(std::isnan(context.values.at(bm + ".Other_Branch")));
    EXPECT_TRUE(std::isinf(context.values.at("Bad_Speculation.Machine_Clears.Nuke_Flush")));
    const float l2 = context.values.at("Backend_Bound.Memory_Bound.L2_Bound");
    EXPECT_EQ(l2, 0.0F);
    // Needed besides the comparison above, because -0.0F == 0.0F holds and a negative zero would
    // pass there unnoticed.
    EXPECT_FALSE(std::signbit(l2));
    EXPECT_FALSE(context.threshes.at("Backend_Bound.Memory_Bound.L2_Bound"));
}

// One node on a context that already holds its parent's results.
TEST(TopdownTree, ThresholdIsStrictAndNeedsAFlaggedParent) {
    struct Case {
        float coreBound;
        bool coreFlag;
        bool expected;
    } cases[] = {
        {0.2F, true, false},       // exactly the threshold
        {0.2000001F, true, true},  // just above
        {0.5F, false, false},      // above, under an unflagged parent
    };
    for (const auto& c : cases) {
        MetricContext context = ContextOf({{"CPU_CYCLES", 1000.0F}});
        context.values["Backend_Bound.Core_Bound"] = c.coreBound;
        context.threshes["Backend_Bound.Core_Bound"] = c.coreFlag;
        // With both siblings at zero the node's value is coreBound - 0 - 0, exactly the number in
        // the table, so the boundary case is not blurred by rounding.
        context.values["Backend_Bound.Core_Bound.Divider"] = 0.0F;
        context.values["Backend_Bound.Core_Bound.FSU_Stall"] = 0.0F;
        kibo::ExePortsUtilization node;
        // Must precede Compute: the parent's name is the prefix of the node's full name and the
        // key of the parent's entries set above.
        node.SetParentName("Backend_Bound.Core_Bound");
        testing::internal::CaptureStderr();
        EXPECT_TRUE(node.Compute(context));
        // Ends the capture and drops the text; messages are not what this test checks.
        testing::internal::GetCapturedStderr();
        const std::string name = "Backend_Bound.Core_Bound.Exe_Ports_Utilization";
        EXPECT_EQ(node.GetFullName(), name);
        EXPECT_EQ(context.values.at(name), c.coreBound);
        EXPECT_EQ(context.threshes.at(name), c.expected) << c.coreBound;
    }
    // A level-4 metric well over its threshold under an unflagged level-3 parent.
    MetricContext context = ContextOf({{"CPU_CYCLES", 1000.0F}, {"L2I_TLB_REFILL", 5.0F}});
    const std::string parent = "Frontend_Bound.Fetch_Latency.ITLB_Misses";
    context.threshes[parent] = false;
    kibo::L2ITBLMISS leaf;
    leaf.SetParentName(parent);
    EXPECT_TRUE(leaf.Compute(context));
    EXPECT_EQ(context.values.at(parent + ".L2_ITBL_MISS"), 0.5F);
    EXPECT_FALSE(context.threshes.at(parent + ".L2_ITBL_MISS"));
    // The calls pass just a limit and the parent's flag; the value compared is the 0.5 the node
    // keeps from Compute, so they have to come after it.
    EXPECT_FALSE(leaf.IsOverThresh(0.1F, false));
    EXPECT_TRUE(leaf.IsOverThresh(0.1F, true));
}

}  // namespace
