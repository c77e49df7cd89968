/*
 * Checks LmVector3 and its free functions: which divisors are refused, how axis ties are settled,
 * normalising, rotation and distance helpers, and the plane basis. Refusals are observed through
 * the log, so the fixture captures it and resets the ERROR quota of the global logger g_vector3
 * before each test. Tests that expect no refusal also check that the sink stayed empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavro/visual/lm/lm_vector3.h"
#include "viz_test_support.h"

namespace tavro {
namespace visual {
namespace test {
namespace {

using lm::LmVector3;

constexpr double kPi = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void ExpectNear(const LmVector3& got, const LmVector3& want, double tol = 1e-12) {
    EXPECT_NEAR(got.x(), want.x(), tol);
    EXPECT_NEAR(got.y(), want.y(), tol);
    EXPECT_NEAR(got.z(), want.z(), tol);
}

class Vector3Test : public ::testing::Test {
  protected:
    // Capture comes first because the reset watches the sink to find the start of a window. The
    // logger outlives each test, so its used quota would otherwise carry over.
    void SetUp() override {
        sink_ = vlog::LogManager::GetInstance().Capture();
        FreshErrorWindow(lm::g_vector3, *sink_);
    }

    // Both the start and the text must match. The dash after the name matters: it keeps
    // "operator/" from also counting the reports of "operator/=".
    std::size_t Reports(const std::string& func) const {
        std::size_t n = 0;
        for (const auto& m : Messages(*sink_)) {
            if (m.rfind("vector3_unit.cpp-" + func + "-", 0) == 0 &&
                m.find(": The divisor can't be zero") != std::string::npos) {
                ++n;
            }
        }
        return n;
    }

    std::shared_ptr<vlog::CaptureSink> sink_;
};

// Probes the limit of 2^-52 from both sides: the next double below it is refused, the value itself
// is accepted, and the sign plays no part. NaN and infinity count as valid divisors and follow the
// usual floating-point rules.
TEST_F(Vector3Test, DivisorThresholds) {
    const double eps = std::ldexp(1.0, -52);
    struct Case {
        double divisor;
        bool refused;
    };
    const Case cases[] = {{1e-17, true},
                          {-1e-17, true},
                          {0.0, true},
                          {-0.0, true},
                          {std::nextafter(eps, 0.0), true},
                          {eps, false},
                          {-eps, false},
                          {kNaN, false},
                          {2.0, false},
                          {std::numeric_limits<double>::infinity(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.divisor);
        // Five refused cases with two reports each make ten, one more than a window lets through,
        // so the quota is renewed for each case.
        FreshErrorWindow(lm::g_vector3, *sink_);
        LmVector3 v(1, 2, 3);
        v /= c.divisor;
        const LmVector3 q = LmVector3(1, 2, 3) / c.divisor;
        if (c.refused) {
            // The two forms differ on refusal: /= keeps the old value, while / returns zeros.
            EXPECT_EQ(v, LmVector3(1, 2, 3));
            EXPECT_EQ(q, LmVector3(0, 0, 0));
            EXPECT_EQ(Reports("operator/="), 1u);
            EXPECT_EQ(Reports("operator/"), 1u);
        } else {
            EXPECT_EQ(sink_->Records().size(), 0u);
            // NaN never compares equal, even to itself, so this case cannot use the comparisons
            // below.
            if (std::isnan(c.divisor)) {
                EXPECT_TRUE(std::isnan(v.x()) && std::isnan(q.z()));
            } else {
                EXPECT_EQ(v.y(), 2.0 / c.divisor);
                EXPECT_EQ(q.z(), 3.0 / c.divisor);
            }
        }
    }
}

// One zero component is enough to refuse the division, and three zero components still make only
// one report, hence two reports for two refusals.
TEST_F(Vector3Test, ComponentDivisionRefusesAnyZeroComponentOnce) {
    EXPECT_EQ(LmVector3(1, 2, 3) / LmVector3(1, 0, 1), LmVector3(0, 0, 0));
    EXPECT_EQ(LmVector3(1, 2, 3) / LmVector3(0, 0, 0), LmVector3(0, 0, 0));
    EXPECT_EQ(Reports("operator/"), 2u);
    EXPECT_EQ(LmVector3(1, 2, 3) / LmVector3(2, 4, 0.5), LmVector3(0.5, 0.5, 6));
    EXPECT_EQ(Reports("operator/"), 2u);
}

TEST_F(Vector3Test, AxisSelectionTiesGoToTheLowerIndex) {
    struct Case {
        LmVector3 v;
        std::uint32_t minAxis, maxAxis, furthest, closest;
    };
    // (-5, 0.1, 2) separates signed from absolute selection: the signed extremes are at 0 and 2,
    // the absolute ones at 1 and 0. In (0, 0, -1) the first two components tie, and index 0 wins
    // both the signed maximum and the absolute minimum.
    const Case cases[] = {
        {LmVector3(1, 1, 1), 0, 0, 0, 0}, {LmVector3(2, 1, 1), 1, 0, 1, 0},
        {LmVector3(1, 3, 3), 0, 1, 0, 1}, {LmVector3(-5, 0.1, 2), 0, 2, 1, 0},
        {LmVector3(3, 2, 1), 2, 0, 2, 0}, {LmVector3(0, 0, -1), 2, 0, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v.x() << "," << c.v.y() << "," << c.v.z());
        EXPECT_EQ(c.v.MinAxis(), c.minAxis);
        EXPECT_EQ(c.v.MaxAxis(), c.maxAxis);
        EXPECT_EQ(c.v.FurthestAxis(), c.furthest);
        EXPECT_EQ(c.v.ClosestAxis(), c.closest);
    }
}

// Normalising has its own zero check and does not use the divisor limit, so neither a zero vector
// nor a very short one may leave a record.
TEST_F(Vector3Test, NormalizeNeverReports) {
    LmVector3 zero;
    EXPECT_EQ(zero.Normalize(), LmVector3(0, 0, 0));
    LmVector3 v(0, 3, 4);
    const LmVector3 r = v.Normalize();
    ExpectNear(v, LmVector3(0, 0.6, 0.8));
    // Normalize changes v itself and returns the new value, whereas Normalized, checked below on a
    // const vector, works on a copy.
    EXPECT_EQ(r, v);
    // A length below 2^-52 is no divisor error here.
    ExpectNear(LmVector3(1e-20, 0, 0).Normalized(), LmVector3(1, 0, 0));
    const LmVector3 c(0, 0, 2);
    ExpectNear(c.Normalized(), LmVector3(0, 0, 1));
    EXPECT_EQ(c, LmVector3(0, 0, 2));
    EXPECT_EQ(sink_->Records().size(), 0u);
}

TEST_F(Vector3Test, GeometryHelpers) {
    // The axis has length 2, which must not affect the result. A positive quarter turn about z
    // takes x to y.
    ExpectNear(LmVector3(1, 0, 0).Rotate(LmVector3(0, 0, 2), kPi / 2), LmVector3(0, 1, 0));
    // With a zero axis only the cosine term is left, and cos(pi / 3) is 0.5.
    ExpectNear(LmVector3(1, 2, 3).Rotate(LmVector3(0, 0, 0), kPi / 3), LmVector3(1, 2, 3) * 0.5);
    EXPECT_NEAR(LmVector3(1, 0, 0).Angle(LmVector3(0, 5, 0)), kPi / 2, 1e-15);
    // Opposite vectors have a zero cross product and a negative dot product, which atan2 maps to
    // pi. The differing lengths do not matter.
    EXPECT_NEAR(lm::TfAngle(LmVector3(1, 0, 0), LmVector3(-2, 0, 0)), kPi, 1e-15);
    EXPECT_EQ(LmVector3(1, 2, 3).Cross(LmVector3(4, 5, 6)), LmVector3(-3, 6, -3));
    EXPECT_EQ(lm::TfTriple(LmVector3(1, 0, 0), LmVector3(0, 1, 0), LmVector3(0, 0, 1)), 1.0);
    // The differences are 3, 4 and 0, so the squared distance is 9 + 16 = 25 and the distance
    // below is 5.
    EXPECT_EQ(LmVector3(1, 2, 3).Distance2(LmVector3(4, 6, 3)), 25.0);
    EXPECT_EQ(lm::TfDistance(LmVector3(1, 2, 3), LmVector3(4, 6, 3)), 5.0);
    EXPECT_EQ(lm::Lerp(LmVector3(0, 0, 0), LmVector3(2, 4, 6), 0.5), LmVector3(1, 2, 3));
    LmVector3 m;
    m.SetInterpolate3(LmVector3(0, 0, 0), LmVector3(2, 4, 6), 0.25);
    EXPECT_EQ(m, LmVector3(0.5, 1, 1.5));
    LmVector3 a(1, 5, -2);
    a.SetMax(LmVector3(2, 3, -1));
    EXPECT_EQ(a, LmVector3(2, 5, -1));
    a.SetMin(LmVector3(0, 9, -3));
    EXPECT_EQ(a, LmVector3(0, 5, -3));
    // The tolerance itself still counts as zero, for either sign.
    EXPECT_TRUE(LmVector3(1e-12, -1e-12, 0).IsZero());
    EXPECT_FALSE(LmVector3(2e-12, 0, 0).IsZero());

    LmVector3 r0, r1, r2;
    LmVector3(1, 2, 3).GetSkewSymmetricMatrix(r0, r1, r2);
    EXPECT_EQ(r0, LmVector3(0, -3, 2));
    EXPECT_EQ(r1, LmVector3(3, 0, -1));
    EXPECT_EQ(r2, LmVector3(-2, 1, 0));
}

TEST_F(Vector3Test, PlaneSpace) {
    struct Case {
        LmVector3 n, p, q;
    };
    // The first normal takes the branch for a large z and the other two take the x-y branch. The
    // third has length 5, so it also shows that the normal is scaled first. In each case q is n x
    // p.
    const Case cases[] = {
        {LmVector3(0, 0, 1), LmVector3(0, -1, 0), LmVector3(1, 0, 0)},
        {LmVector3(1, 0, 0), LmVector3(0, 1, 0), LmVector3(0, 0, 1)},
        {LmVector3(0, 5, 0), LmVector3(-1, 0, 0), LmVector3(0, 0, 1)},
    };
    for (const auto& c : cases) {
        LmVector3 p, q;
        lm::TfPlaneSpace1(c.n, p, q);
        ExpectNear(p, c.p);
        ExpectNear(q, c.q);
    }
    // Any normal: p and q are unit, orthogonal to n and to each other.
    const LmVector3 n(0.3, -0.5, 0.9);
    LmVector3 p, q;
    lm::TfPlaneSpace1(n, p, q);
    // The input normal has length about 1.07, and its scaled z is about 0.84, so this runs the
    // large-z branch with all components non-zero.
    EXPECT_NEAR(p.Length(), 1.0, 1e-12);
    EXPECT_NEAR(q.Length(), 1.0, 1e-12);
    EXPECT_NEAR(p.Dot(n), 0.0, 1e-12);
    EXPECT_NEAR(q.Dot(n), 0.0, 1e-12);
    EXPECT_NEAR(p.Dot(q), 0.0, 1e-12);
    EXPECT_EQ(sink_->Records().size(), 0u);

    // A zero normal gives no plane: outputs untouched, one report.
    LmVector3 pu(7, 8, 9), qu(-1, -2, -3);
    // The zero normal stays zero when normalised, falls into the x-y branch because z is 0, and is
    // refused there with a divisor of 0.
    lm::TfPlaneSpace1(LmVector3(0, 0, 0), pu, qu);
    EXPECT_EQ(pu, LmVector3(7, 8, 9));
    EXPECT_EQ(qu, LmVector3(-1, -2, -3));
    EXPECT_EQ(Reports("TfPlaneSpace1"), 1u);
}

}  // namespace
}  // namespace test
}  // namespace visual
}  // namespace tavro
