// Reading the stress output, the paired t-test, the comparison with the baseline and
// the small helpers of the search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "kibo/optimizers/ddr_optimizer.h"
#include "tix/testsupport/temp_dir.h"

namespace kibo {
namespace {

// Builds one well-formed stress line with fixed vopuVencStress and ispStress figures. The vrs
// argument is the one that comes back as the "vopu" sample; the 12.5 of vopuVencStress is not
// collected.
std::string Line(double npu, double cpu, double vrs, const std::string& tail = "") {
    char text[256];
    std::snprintf(
        text, sizeof text,
        "npuStress : %.6f fps. cpuStress : %.6f fps. vopuVencStress : 12.500000 fps. vopuVrsStress : "
        "%.6f fps. ispStress : 30.0 fps.%s",
        npu, cpu, vrs, tail.c_str());
    return text;
}

class StressOutputTest : public ::testing::Test {
  protected:
    // Truncating lets one test write several logs in turn to the same path. The stream closes on
    // return, which flushes the lines before the reader opens the file. An empty list still
    // creates an empty file.
    std::string Write(const std::vector<std::string>& lines) {
        const std::string path = dir_.Path() + "/stress.log";
        std::ofstream out(path, std::ios::trunc);
        for (const std::string& l : lines) {
            out << l << "\n";
        }
        return path;
    }
    // The samples go into the caller's map and stay there when the read fails, so tests can check
    // how far it got.
    bool Read(const std::vector<std::string>& lines, SampleMap& perf, std::string& err) {
        const std::string path = Write(lines);
        ::testing::internal::CaptureStderr();
        const bool ok = DdrOptimizer::ReadStressOutput(path, perf);
        err = ::testing::internal::GetCapturedStderr();
        return ok;
    }
    tix::testsupport::TempDir dir_;
};

TEST_F(StressOutputTest, LinesFiveToThirtyAreTheSamples) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 41; ++i) {
        // Lines 1-4 and 31-41 would fail to match: they are not read as samples.
        lines.push_back(i < 5 || i > 30 ? "warming up"
                                        : Line(i, 100 + i, 200 + i, i == 6 ? " trailing text" : ""));
    }
    SampleMap perf;
    std::string err;
    ASSERT_TRUE(Read(lines, perf, err)) << err;
    EXPECT_EQ(err, "");
    ASSERT_EQ(perf.size(), 4U);
    for (const auto& kind : perf) {
        EXPECT_EQ(kind.second.size(), 26U) << kind.first;
    }
    EXPECT_EQ(perf["npu"].front(), 5.0);
    EXPECT_EQ(perf["cpu"].back(), 130.0);
    EXPECT_EQ(perf["vopu"][1], 206.0);
    EXPECT_EQ(perf["isp"][0], 30.0);
}

TEST_F(StressOutputTest, BadLinesAndShortRuns) {
    // Every other field is well formed; the absent vopuVencStress field alone makes the line
    // unusable, although its value is not collected.
    const std::string noVenc =
        "npuStress : 1.000000 fps. cpuStress : 2.000000 fps. vopuVrsStress : 3.000000 fps. ispStress : 30.0 "
        "fps.";
    std::string noPoint = Line(1, 2, 3);
    // Turns the cpu figure from "2.000000" into "2", since a number without a decimal point must
    // not match.
    noPoint.replace(noPoint.find("2.000000"), 8, "2");
    const std::string stressFail = "[DdrOptimizer] Failed to get stress perfs.\n";
    struct Case {
        std::vector<std::string> lines;
        bool ok;
        std::size_t samples;  // per kind, kept also after a failure
        std::string err;
    } cases[] = {
        {{"a", "b", "c", "d", Line(1, 2, 3), Line(1, 2, 3), noVenc, Line(1, 2, 3)}, false, 2, stressFail},
        {{"a", "b", "c", "d", Line(1, 2, 3), noPoint}, false, 1, stressFail},
        // Fewer than two samples give no statistic: a failed run.
        {{"a", "b", "c", "d"}, false, 0, stressFail},
        {{"a", "b", "c", "d", Line(1, 2, 3)}, false, 1, stressFail},
        {{"a", "b", "c", "d", Line(1, 2, 3), Line(1, 2, 3)}, true, 2, ""},
    };
    for (const Case& k : cases) {
        SampleMap perf;
        std::string err;
        EXPECT_EQ(Read(k.lines, perf, err), k.ok) << k.lines.size();
        EXPECT_EQ(err, k.err) << k.lines.size();
        // Indexing creates an empty list when the kind was never stored, so rows that collect
        // nothing compare as 0.
        EXPECT_EQ(perf["cpu"].size(), k.samples) << k.lines.size();
    }
}

TEST_F(StressOutputTest, AnEmptyOrMissingFileIsAnOpenFailure) {
    const std::string path = Write({});
    // The file that exists but is empty must give the same message as the absent one, each with
    // its own path.
    for (const std::string& p : {path, dir_.Path() + "/absent.log"}) {
        SampleMap perf;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(DdrOptimizer::ReadStressOutput(p, perf));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "[DdrOptimizer] Failed to open the stress log file - '" + p + "'\n");
    }
}

TEST(PairedTTest, StatisticAndItsFailures) {
    const std::vector<double> base = {10, 11, 12, 13, 14};
    // d = 1, 2, 3, 4, 5: mean 3, s = sqrt(2.5), t = 3 / (sqrt(2.5) / sqrt(5)) = 4.242640687
    std::vector<double> candidate = {11, 13, 15, 17, 19};
    double t = 0;
    EXPECT_TRUE(DdrOptimizer::PairedTTest(base, candidate, t));
    EXPECT_NEAR(t, 4.242640687, 1e-9);

    // Identical samples: no spread, t is not a number and the test fails.
    std::vector<double> same = base;
    // All differences are 0, so the statistic is 0 / 0. Any ordered comparison with NaN is false,
    // so the verdict must come out as a failure.
    EXPECT_FALSE(DdrOptimizer::PairedTTest(base, same, t));
    EXPECT_TRUE(std::isnan(t));

    // Lower is never significant: the test is one-sided.
    std::vector<double> lower = {9, 9, 10, 10, 12};
    // The differences are -1, -2, -2, -3, -2: mean -2, s = sqrt(0.5), so t is about -6.3. A test
    // on the absolute value would wrongly accept it.
    EXPECT_FALSE(DdrOptimizer::PairedTTest(base, lower, t));
    EXPECT_LT(t, 0);

    // One pair: no statistic.
    std::vector<double> one = {20};
    ::testing::internal::CaptureStderr();
    // One pair leaves n - 1 = 0 degrees of freedom. The captured stderr is dropped because its
    // wording is not checked here.
    EXPECT_FALSE(DdrOptimizer::PairedTTest({10}, one, t));
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::isnan(t));
}

TEST(PairedTTest, DifferentLengthsArePairedOverTheCommonLength) {
    std::vector<double> base(26);
    std::vector<double> candidate(25);
    for (std::size_t i = 0; i < base.size(); ++i) {
        // The periods 3 and 4 differ on purpose: the differences then vary between 8 and 13, which
        // gives the nonzero spread a finite t needs.
        base[i] = 100 + static_cast<double>(i % 3);
        if (i < candidate.size()) {
            candidate[i] = 110 + static_cast<double>(i % 4);
        }
    }
    double t = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(DdrOptimizer::PairedTTest(base, candidate, t));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[DdrOptimizer] Warning! Insufficient perf data collection when perf analyzing. Pleass enlarge "
              "collect "
              "times.\n");
    // The missing 26th line is no sample of 0: the 25 pairs alone make the statistic.
    EXPECT_EQ(candidate.size(), 25U);
    // Cuts the baseline to the 25 values that have a partner, so the reference statistic comes
    // from lists of equal length.
    std::vector<double> same(base.begin(), base.begin() + 25);
    std::vector<double> again(candidate);
    double expected = 0;
    DdrOptimizer::PairedTTest(same, again, expected);
    EXPECT_DOUBLE_EQ(t, expected);
    // The 25 differences average 10.48 with a small spread. A 26th candidate of 0 against 101
    // would add -101 and pull t down to about 1.4, so this bound catches padding.
    EXPECT_GT(t, 20.0);
}

// The wobble has the same shape in each call. Against 90 % of a baseline made this way a spread
// remains: npu 100 gives 100 - 90 = 10 and 102 - 91.8 = 10.2, so t stays finite. The isp rate is
// constant because it is checked as a frame rate, not by the t-test.
SampleMap Samples(double npu, double cpu, double vopu, double isp, std::size_t n = 5) {
    SampleMap m;
    for (std::size_t i = 0; i < n; ++i) {
        const double wobble = static_cast<double>(i % 2);
        m["npu"].push_back(npu + wobble * 2);
        m["cpu"].push_back(cpu + static_cast<double>(i));
        m["vopu"].push_back(vopu - wobble);
        m["isp"].push_back(isp);
    }
    return m;
}

TEST(ComparePerf, VerdictsPerKind) {
    PsoContext context;
    // ComparePerf reads the baseline from this global, not from an argument, so each section below
    // must set it before comparing.
    g_basePerfData = Samples(100, 100, 100, 30);
    // The third row differs from the first only in its cpu samples, which shows that cpu is not
    // held to the 90 % bar: 100 + i against 90 + 0.9i would be a clear gain. In the fourth row npu
    // gives 80 - 90 = -10, and a negative t fails.
    struct Case {
        SampleMap candidate;
        std::uint16_t camFpsBound;
        bool ok;
    } cases[] = {
        {Samples(100, 150, 100, 30), 28, true},   // faster CPU, others within 90 %
        {Samples(100, 150, 100, 30), 30, false},  // 30 fps is not above 30
        {Samples(100, 100, 100, 30), 28, false},  // same CPU: no gain
        {Samples(80, 150, 100, 30), 28, false},   // NPU below 90 %
    };
    for (Case& k : cases) {
        context.camFpsBound = k.camFpsBound;
        std::map<std::string, double> t;
        EXPECT_EQ(DdrOptimizer::ComparePerf(context, k.candidate, t), k.ok);
        // All four kinds are reported even when the verdict is a failure, so one failing kind must
        // not cut the comparison short.
        EXPECT_EQ(t.size(), 4U);
        // For "isp" the map holds a frame rate, not a t statistic.
        EXPECT_EQ(t["isp"], 30.0);
    }

    // Exactly 90 % of the baseline in every sample: differences of 0, no statistic.
    g_basePerfData = {{"npu", {100, 110, 120}}};
    SampleMap ninety = {{"npu", {90, 99, 108}}};
    std::map<std::string, double> t;
    EXPECT_FALSE(DdrOptimizer::ComparePerf(context, ninety, t));
    EXPECT_TRUE(std::isnan(t["npu"]));

    // No frame-rate samples to compare: the check fails, t is 0.
    g_basePerfData = {{"isp", {}}};
    SampleMap none = {{"isp", {30, 30}}};
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(DdrOptimizer::ComparePerf(context, none, t));
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "[DdrOptimizer] Warning! Insufficient perf data collection when comparing. Pleass enlarge collect "
        "times.\n");
    EXPECT_EQ(t["isp"], 0.0);

    // A shorter frame-rate list is compared over the lines it has.
    g_basePerfData = {{"isp", {30, 30, 30}}};
    // The context still carries the bound 28 from the last row above, and 29 is over it. The
    // reported figure is 29, the lower of the two samples, not their mean of 29.25.
    SampleMap shorter = {{"isp", {29.5, 29}}};
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(DdrOptimizer::ComparePerf(context, shorter, t));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(t["isp"], 29.0);
    // The baseline outlives this test, so it is cleared for whatever runs next in the same
    // process.
    g_basePerfData = EmptySampleMap();
}

TEST(PsoHelpers, DrawsStayInTheirRanges) {
    const std::vector<std::uint16_t> candidates = {0, 2, 4, 6, 8};
    // The draws are random, so the ranges are checked over many rounds instead of against fixed
    // values.
    for (int i = 0; i < 200; ++i) {
        std::uint16_t start = 0;
        const std::uint16_t floor = DdrOptimizer::PickCandidate(candidates, start);
        EXPECT_EQ(candidates[start], floor);
        const std::uint16_t first = start;
        // start is both input and output: the first draw leaves its index there and the second
        // picks from that index on. If the first gives 4, start is 2 and the ceiling comes from 4,
        // 6 or 8. As the list ascends, the ceiling cannot fall below the floor.
        const std::uint16_t ceiling = DdrOptimizer::PickCandidate(candidates, start);
        EXPECT_GE(start, first);
        EXPECT_GE(ceiling, floor);
        const double r = DdrOptimizer::UniformReal(-3.0, 5.0);
        // The range is half open: the lower end may be drawn, the upper end may not.
        EXPECT_GE(r, -3.0);
        EXPECT_LT(r, 5.0);
    }
    std::uint16_t start = 0;
    EXPECT_EQ(DdrOptimizer::PickCandidate({7}, start), 7);
    EXPECT_EQ(start, 0);
}

// Rule D on one particle of kind "cpu" (partition 0): floor x 10, ceiling x 40.
PsoContext OneParticle(double wv, double wp, double wg, std::int16_t velLow, std::int16_t velUp) {
    PsoContext c;
    c.w_v = wv;
    c.w_p = wp;
    c.w_g = wg;
    c.spaceBounds["cpu"].low = 0;
    c.spaceBounds["cpu"].up = 51;
    c.velBounds["cpu"] = PsoVelBound{velLow, velUp};
    PsoPosition x;
    x.bwLow[0] = 10;
    x.bwHigh[0] = 40;
    c.positions = {x};
    // Both bests equal the position, so the two pulls are 0 until a test moves a best away. The
    // velocity starts at 0 as well.
    c.personalBests = {x};
    c.globalBest = x;
    PsoPosition v;
    v.bwLow[0] = 0;
    v.bwHigh[0] = 0;
    c.velocities = {v};
    return c;
}

TEST(PsoUpdateRule, VelocityAndPositionWithoutTheRandomPulls) {
    // The steps run in a fixed order: scale the old velocity, truncate, clamp it to its bounds,
    // add it to x, clamp to 0..51, then round down to even. For x = 48 and velocity 9 that is 57,
    // 51, 50; rounding before the clamp would give 56 and then the odd 51. The stored velocity
    // stays 9 although the particle moved by 2.
    struct Case {
        double wv;
        std::int16_t oldV;
        std::int16_t velLow;
        std::int16_t velUp;
        std::int16_t x;
        std::int16_t newV;
        std::int16_t value;
    };
    const Case cases[] = {
        {1.0, 0, 5, 5, 10, 5, 14},       // velocity bounds [5, 5]: x + 5 = 15, made even
        {1.0, 0, -3, -3, 10, -3, 6},     // [-3, -3]: 7, made even
        {1.0, 3, -20, 20, 10, 3, 12},    // the old velocity kept: 13, made even
        {0.5, 7, -20, 20, 10, 3, 12},    // 3.5 truncated toward zero
        {0.5, -7, -20, 20, 10, -3, 6},   // -3.5 truncated toward zero, not down
        {1.0, 9, -20, 20, 48, 9, 50},    // 57 clamped to 51, made even
        {1.0, -9, -20, 20, 4, -9, 0},    // -5 clamped to 0
        {1.0, 30, -20, 20, 10, 20, 30},  // velocity clamped to 20
    };
    for (const Case& t : cases) {
        // The same table holds for the floor and the ceiling, so each row runs once for each
        // dimension.
        for (bool floor : {true, false}) {
            PsoContext c = OneParticle(t.wv, 0.0, 0.0, t.velLow, t.velUp);
            auto& x = floor ? c.positions[0].bwLow : c.positions[0].bwHigh;
            x[0] = t.x;
            // The bests follow the new x, which keeps both distances at 0; the pull weights are 0
            // too, so no random draw can affect the result.
            c.personalBests[0] = c.positions[0];
            c.globalBest = c.positions[0];
            (floor ? c.velocities[0].bwLow : c.velocities[0].bwHigh)[0] = t.oldV;
            // Taken after the old velocity is written and before the update, so it shows what the
            // untouched dimension must still hold.
            const PsoPosition before = c.velocities[0];
            EXPECT_EQ(DdrOptimizer::UpdateDimension(c, 0, "cpu", 0, floor), t.value) << t.oldV << " " << t.x;
            EXPECT_EQ((floor ? c.velocities[0].bwLow : c.velocities[0].bwHigh).at(0), t.newV);
            // The other dimension is left alone.
            EXPECT_EQ((floor ? c.velocities[0].bwHigh : c.velocities[0].bwLow),
                      (floor ? before.bwHigh : before.bwLow));
        }
    }
}

TEST(PsoUpdateRule, PullsTowardsThePersonalAndTheGlobalBest) {
    // Each pull alone, with its best 20 above x: the velocity is r x 20 truncated,
    // never negative, and not always 0 over many draws.
    for (int pull = 0; pull < 2; ++pull) {
        bool moved = false;
        for (int i = 0; i < 100; ++i) {
            // With the inertia weight at 0 and one pull weight at 1, the new velocity comes from
            // that single pull.
            PsoContext c = OneParticle(0.0, pull == 0 ? 1.0 : 0.0, pull == 1 ? 1.0 : 0.0, -20, 20);
            (pull == 0 ? c.personalBests[0] : c.globalBest).bwLow[0] = 30;
            const std::int16_t value = DdrOptimizer::UpdateDimension(c, 0, "cpu", 0, true);
            const std::int16_t v = c.velocities[0].bwLow.at(0);
            EXPECT_GE(v, 0) << pull;
            // r stays below 1, so r x 20 truncates to 19 at most, inside the velocity bound of 20.
            EXPECT_LT(v, 20) << pull;
            // The position is rounded down to even: v = 7 gives 17 and then 16.
            EXPECT_EQ(value, (10 + v) - (10 + v) % 2);
            // A draw below 0.05 truncates to 0, so a single round may stand still; a pull that
            // works will almost surely move within 100 rounds.
            moved = moved || v > 0;
        }
        EXPECT_TRUE(moved) << "pull " << pull << " never moved the particle";
    }
    // A missing partition or particle is an exception, not a guess.
    PsoContext c = OneParticle(1.0, 0.0, 0.0, -20, 20);
    // The maps hold only key 0. Reading key 3 with operator[] would quietly insert a zero, so the
    // lookup has to be a checked one.
    EXPECT_THROW(DdrOptimizer::UpdateDimension(c, 0, "cpu", 3, true), std::out_of_range);
    // There is one particle, so index 1 is already past the end.
    EXPECT_THROW(DdrOptimizer::UpdateDimension(c, 1, "cpu", 0, true), std::out_of_range);
}

TEST(PsoHelpers, PositionsAndTheirTexts) {
    std::vector<QosPartitionConfig> records(3);
    records[0].mpamId = 5;
    records[0].bwLow = 4;
    records[0].bwHigh = 10;
    records[1].mpamId = 0;
    records[1].bwLow = 2;
    records[1].bwHigh = 50;
    records[2].mpamId = 5;  // a later record of the same id wins
    records[2].bwLow = 6;
    records[2].bwHigh = 12;
    PsoPosition p;
    p.bwLow[99] = 1;  // replaced, not merged
    // The position starts with a stale key 99 that must be gone afterwards. The second argument is
    // stored as the perf of the position.
    DdrOptimizer::EntriesToPosition(records, 2.5, p);
    // The maps sort by partition id, so 0 comes before 5 although the records list 5 first.
    EXPECT_EQ(p.bwLow, (std::map<std::int16_t, std::int16_t>{{0, 2}, {5, 6}}));
    EXPECT_EQ(p.bwHigh, (std::map<std::int16_t, std::int16_t>{{0, 50}, {5, 12}}));
    EXPECT_EQ(p.perf, 2.5);
    // Each pair ends with a comma and two spaces, the last one included, while an empty map gives
    // an empty text.
    EXPECT_EQ(DdrOptimizer::FormatSetting(p.bwLow), "0 : 2,  5 : 6,  ");
    EXPECT_EQ(DdrOptimizer::FormatSetting({}), "");
    // The kinds print as npu, cpu, vopu, isp, not in the alphabetical order of the map. An empty
    // list prints 0 where a plain mean would divide by zero; cpu is (1 + 2) / 2 = 1.5.
    EXPECT_EQ(DdrOptimizer::FormatSampleMeans({{"cpu", {1, 2}}, {"isp", {30}}, {"npu", {}}, {"vopu", {0.5}}}),
              "npu : 0.000000,  cpu : 1.500000,  vopu : 0.500000,  isp : 30.000000,  ");
}

}  // namespace
}  // namespace kibo
