/*
 * Checks LmMatrix3x3: element layout, inverse and adjoint, products, Euler angle and quaternion
 * conversions, and diagonalisation. The fixture captures the platform log and resets the ERROR
 * quota of the global logger g_matrix3x3 before each test, so that refused operations can be
 * counted through Reports. Expected values are exact where the inputs allow it, and otherwise go
 * through ExpectNear with a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavro/visual/lm/lm_matrix3x3.h"
#include "viz_test_support.h"

namespace tavro {
namespace visual {
namespace test {
namespace {

using lm::LmMatrix3x3;
using lm::LmQuaternion;
using lm::LmVector3;

constexpr double kPi = 3.14159265358979323846;

void ExpectNear(const LmMatrix3x3& got, const LmMatrix3x3& want, double tol = 1e-12) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(got(r, c), want(r, c), tol) << "(" << r << "," << c << ")";
        }
    }
}

LmMatrix3x3 Diag(double a, double b, double c) {
    return LmMatrix3x3(a, 0, 0, 0, b, 0, 0, 0, c);
}

class Matrix3Test : public ::testing::Test {
  protected:
    // The sink has to exist before the reset, because FreshErrorWindow reads it to see when a
    // message gets through. Without the reset, reports made by an earlier test could use up the
    // quota and make the counts here too low.
    void SetUp() override {
        sink_ = vlog::LogManager::GetInstance().Capture();
        FreshErrorWindow(lm::g_matrix3x3, *sink_);
    }

    // Counts messages that begin with the unit's file name and the given function name. The
    // closing dash ends the name, so a longer function name with the same beginning is not
    // counted.
    std::size_t Reports(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& m : Messages(*sink_)) {
            if (m.rfind("matrix3_unit.cpp-" + prefix + "-", 0) == 0) {
                ++n;
            }
        }
        return n;
    }

    std::shared_ptr<vlog::CaptureSink> sink_;
};

TEST_F(Matrix3Test, LayoutAccessAndDeterminant) {
    const LmMatrix3x3 m(1, 2, 3, 4, 5, 6, 7, 8, 10);
    EXPECT_EQ(m.GetRow(0), LmVector3(1, 2, 3));
    EXPECT_EQ(m.GetColumn(0), LmVector3(1, 4, 7));
    EXPECT_EQ(m(2, 0), 7.0);
    // Column-major storage: element (r, c) is the (3c + r)-th double.
    EXPECT_EQ(m.Mat().data()[3 * 0 + 2], 7.0);
    EXPECT_EQ(m.Mat().data()[3 * 2 + 1], 6.0);
    // By the first row: 1 * (50 - 48) - 2 * (40 - 42) + 3 * (32 - 35) = -3.
    EXPECT_DOUBLE_EQ(m.Determinant(), -3.0);
    EXPECT_EQ(LmMatrix3x3(), Diag(0, 0, 0));
    EXPECT_EQ(LmMatrix3x3::GetIdentity(), Diag(1, 1, 1));
    EXPECT_EQ(m.Transpose(), LmMatrix3x3(1, 4, 7, 2, 5, 8, 3, 6, 10));
    EXPECT_EQ(LmMatrix3x3(-1, 2, -3, 4, -5, 6, -7, 8, -9).Absolute(), LmMatrix3x3(1, 2, 3, 4, 5, 6, 7, 8, 9));
    EXPECT_EQ(LmMatrix3x3::GetIdentity().Scaled(LmVector3(2, 3, 4)), Diag(2, 3, 4));
    EXPECT_EQ(sink_->Records().size(), 0u);
}

TEST_F(Matrix3Test, RowAndColumnOutsideTheRange) {
    const LmMatrix3x3 m(1, 2, 3, 4, 5, 6, 7, 8, 10);
    // Covers both neighbours of the range 0 to 2 and both ends of int. The smallest int is written
    // as a difference because 2147483648 does not fit in an int literal.
    for (int i : {-1, 3, -2147483647 - 1, 2147483647}) {
        EXPECT_EQ(m.GetRow(i), LmVector3(0, 0, 0)) << i;
        EXPECT_EQ(m.GetColumn(i), LmVector3(0, 0, 0)) << i;
    }
    // Four bad indices give four reports per accessor. The eight together stay within the nine
    // messages that a fresh window lets pass; more indices in the loop would need another reset.
    EXPECT_EQ(Reports("GetRow"), 4u);
    EXPECT_EQ(Reports("GetColumn"), 4u);
    EXPECT_EQ(m.GetRow(2), LmVector3(7, 8, 10));
    EXPECT_EQ(m.GetColumn(2), LmVector3(3, 6, 10));
}

TEST_F(Matrix3Test, InverseAndAdjoint) {
    // A matrix that cannot be inverted yields the identity and one report, so the return value
    // alone does not tell a caller of the failure.
    EXPECT_EQ(LmMatrix3x3().Inverse(), Diag(1, 1, 1));
    EXPECT_EQ(Reports("Inverse"), 1u);
    EXPECT_NE(Messages(*sink_).back().find(": The divisor can't be zero"), std::string::npos);
    // A singular matrix with non-zero elements is refused the same way.
    EXPECT_EQ(LmMatrix3x3(1, 2, 3, 4, 5, 6, 7, 8, 9).Inverse(), Diag(1, 1, 1));
    EXPECT_EQ(Reports("Inverse"), 2u);

    // Powers of two have exact reciprocals, which permits an exact comparison.
    EXPECT_EQ(Diag(2, 4, 8).Inverse(), Diag(0.5, 0.25, 0.125));
    const LmMatrix3x3 cases[] = {LmMatrix3x3(1, 2, 3, 4, 5, 6, 7, 8, 10),
                                 LmMatrix3x3(0, -2, 1, 3, 0.5, 2, -1, 4, 7),
                                 LmMatrix3x3(1, 2, 3, 4, 5, 6, 7, 8, 9)};
    // The adjoint times the matrix is the determinant times the identity, on either side. This
    // also holds for the singular third case, where the product must vanish, so only the inverse
    // check is skipped for it.
    for (const auto& m : cases) {
        const double det = m.Determinant();
        ExpectNear(m.Adjoint() * m, Diag(det, det, det), 1e-12);
        ExpectNear(m * m.Adjoint(), Diag(det, det, det), 1e-12);
        if (std::fabs(det) > 1e-9) {
            ExpectNear(m.Inverse() * m, Diag(1, 1, 1), 1e-12);
        }
    }
    // Still the two refusals from above: none of the inversions since then was reported.
    EXPECT_EQ(Reports("Inverse"), 2u);
}

TEST_F(Matrix3Test, ProductsWithVectorsAndMatrices) {
    const LmMatrix3x3 a(1, 2, 3, 4, 5, 6, 7, 8, 10);
    const LmMatrix3x3 b(0, -2, 1, 3, 0.5, 2, -1, 4, 7);
    const LmVector3 v(1, -1, 2);
    EXPECT_EQ(a * v, LmVector3(5, 11, 19));
    // With the vector on the left it acts as a row: the first component is 1 * 1 - 1 * 4 + 2 * 7 =
    // 11, against 1 - 2 + 6 = 5 for a * v.
    EXPECT_EQ(v * a, LmVector3(11, 13, 17));
    LmMatrix3x3 c(a);
    c *= b;
    EXPECT_EQ(c, a * b);
    // The written-out sums come to (3, 11, 26) and pin down the order of the factors, which
    // comparing c with a * b alone would not.
    EXPECT_EQ(c.GetRow(0),
              LmVector3(1 * 0 + 2 * 3 + 3 * -1, 1 * -2 + 2 * 0.5 + 3 * 4, 1 * 1 + 2 * 2 + 3 * 7));
    ExpectNear(a.TransposeTimes(b), a.Transpose() * b);
    ExpectNear(a.TimesTranspose(b), a * b.Transpose());
}

TEST_F(Matrix3Test, EulerSettersAgreeAndRoundTrip) {
    // Pitch stays inside -pi/2 to pi/2 and the other angles inside -pi to pi, because outside
    // these ranges a different triple describes the same rotation and the round trip could not
    // return the input. 1.55 comes close to the pitch limit.
    const double angles[][3] = {{0.1, 0.2, 0.3}, {-1.2, 0.7, 2.9},  {3.0, -1.5, -0.4},
                                {0.0, 0.0, 0.0}, {-3.1, 1.55, 1.0}, {2.0, -0.01, -3.1}};
    for (const auto& a : angles) {
        const double roll = a[0], pitch = a[1], yaw = a[2];
        SCOPED_TRACE(testing::Message() << roll << " " << pitch << " " << yaw);
        LmMatrix3x3 rpy, zyx, ypr;
        rpy.SetRPY(roll, pitch, yaw);
        // SetRPY takes roll first, while the other two take yaw first. The exact comparisons below
        // require all three to give identical elements, not merely close ones.
        zyx.SetEulerZYX(yaw, pitch, roll);
        ypr.SetEulerYPR(yaw, pitch, roll);
        EXPECT_EQ(rpy, zyx);
        EXPECT_EQ(ypr, zyx);
        // The convention is Rz(yaw) * Ry(pitch) * Rx(roll).
        const Eigen::Matrix3d want = (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
                                      Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
                                      Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()))
                                         .toRotationMatrix();
        EXPECT_TRUE(zyx.Mat().isApprox(want, 1e-12));

        double r = 0, p = 0, y = 0;
        zyx.GetRPY(r, p, y);
        EXPECT_NEAR(r, roll, 1e-9);
        EXPECT_NEAR(p, pitch, 1e-9);
        EXPECT_NEAR(y, yaw, 1e-9);
        double y2 = 0, p2 = 0, r2 = 0;
        zyx.GetEulerYPR(y2, p2, r2);
        EXPECT_EQ(y2, y);
        EXPECT_EQ(p2, p);
        EXPECT_EQ(r2, r);
        zyx.GetEulerZYX(y2, p2, r2);
        EXPECT_EQ(y2, y);
        EXPECT_EQ(r2, r);
    }
}

// When element (2, 0) reaches 1 in magnitude, yaw and roll turn about the same line and cannot be
// told apart. The expected answer puts yaw at 0, pitch at a right angle of opposite sign to the
// element, and the rest into roll. The third matrix has 1.5 there, beyond the domain of asin, and
// must still give -pi/2.
TEST_F(Matrix3Test, GimbalLock) {
    struct Case {
        LmMatrix3x3 m;
        double pitch;
    };
    const Case cases[] = {
        {LmMatrix3x3(0, 0, -1, 0, 1, 0, 1, 0.5, 0.25), -kPi / 2},
        {LmMatrix3x3(0, 0, 1, 0, 1, 0, -1, -0.5, 2), kPi / 2},
        {LmMatrix3x3(0, 0, 1, 0, 1, 0, 1.5, 1, 1), -kPi / 2},
    };
    for (const auto& c : cases) {
        // Starting from 9, a value no case expects, shows that each output is really written.
        double yaw = 9, pitch = 9, roll = 9;
        c.m.GetEulerYPR(yaw, pitch, roll);
        EXPECT_EQ(yaw, 0.0);
        EXPECT_DOUBLE_EQ(pitch, c.pitch);
        EXPECT_EQ(roll, std::atan2(c.m(2, 1), c.m(2, 2)));
    }
    // Below the limit the ordinary path applies: element (2, 0) is 0.5, so pitch is -asin(0.5) =
    // -pi/6.
    LmMatrix3x3 half(1, 0, 0, 0, 1, 0, 0.5, 0, 1);
    double yaw = 0, pitch = 0, roll = 0;
    half.GetEulerYPR(yaw, pitch, roll);
    EXPECT_NEAR(pitch, -kPi / 6, 1e-15);
}

TEST_F(Matrix3Test, QuaternionConversions) {
    LmQuaternion q;
    q.SetEulerZYX(0.4, -0.3, 1.1);
    LmMatrix3x3 fromQ(q);
    LmMatrix3x3 fromEuler;
    fromEuler.SetEulerZYX(0.4, -0.3, 1.1);
    ExpectNear(fromQ, fromEuler, 1e-15);
    // SetRotation normalises; the coefficients come back in x, y, z, w order.
    LmQuaternion scaled(q.x() * 3, q.y() * 3, q.z() * 3, q.w() * 3);
    LmMatrix3x3 s;
    s.SetRotation(scaled);
    ExpectNear(s, fromEuler, 1e-15);
    LmQuaternion back;
    s.GetRotation(back);
    // q and -q describe the same rotation, so the sign is aligned through w before the components
    // are compared.
    const double sign = back.w() * q.w() < 0 ? -1.0 : 1.0;
    EXPECT_NEAR(back.x() * sign, q.x(), 1e-12);
    EXPECT_NEAR(back.y() * sign, q.y(), 1e-12);
    EXPECT_NEAR(back.z() * sign, q.z(), 1e-12);
    EXPECT_NEAR(back.w() * sign, q.w(), 1e-12);
    EXPECT_EQ(back.Qua()[0], back.x());
    EXPECT_EQ(back.Qua()[3], back.w());
}

TEST_F(Matrix3Test, DiagonalizeSymmetricAndRotation) {
    // diag(3, 1, 2): the eigenvalues on the diagonal, unit axes in rot.
    LmMatrix3x3 d = Diag(3, 1, 2);
    LmMatrix3x3 rot;
    d.Diagonalize(rot);
    // The order of the eigenvalues is left open, so each one is matched to its own axis. If d(i,
    // i) is 2, column i of rot must lie along z, and column 2 of the original, (0, 0, 2), has that
    // length.
    for (int i = 0; i < 3; ++i) {
        const double value = d(i, i);
        EXPECT_TRUE(value == 3.0 || value == 1.0 || value == 2.0) << value;
        const LmVector3 axis = rot.GetColumn(i).Absolute();
        EXPECT_NEAR(axis.Length(), 1.0, 1e-12);
        EXPECT_NEAR(Diag(3, 1, 2).GetColumn(static_cast<int>(axis.ClosestAxis())).Length(), value, 1e-12);
    }
    EXPECT_DOUBLE_EQ(d(0, 0) + d(1, 1) + d(2, 2), 6.0);
    // A tolerance of 0 demands that the off-diagonal elements are exactly zero.
    ExpectNear(d, Diag(d(0, 0), d(1, 1), d(2, 2)), 0.0);

    // A symmetric matrix: rot * D * rot^-1 gives it back.
    const LmMatrix3x3 sym(4, 1, -2, 1, 2, 0, -2, 0, 3);
    LmMatrix3x3 s(sym);
    s.Diagonalize(rot);
    ExpectNear(rot * s * rot.Inverse(), sym, 1e-10);
    ExpectNear(s, Diag(s(0, 0), s(1, 1), s(2, 2)), 1e-12);

    // 90 degrees about z: eigenvalue 1 and the block [0, 1; -1, 0] of +-i.
    LmMatrix3x3 rz;
    rz.SetEulerZYX(kPi / 2, 0, 0);
    const LmMatrix3x3 before(rz);
    rz.Diagonalize(rot);
    int real = -1;
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(rz(i, i) - 1.0) < 1e-12) {
            real = i;
        }
    }
    // Without a real eigenvalue the block position below would mean nothing, so the test stops
    // here.
    ASSERT_NE(real, -1);
    // The 2x2 block starts after the real eigenvalue if that comes first, and at 0 if it comes
    // last. An eigenvalue 1 in the middle would fail the checks, since element (1, 1) would then
    // be 1 and not 0.
    const int b = real == 0 ? 1 : 0;
    EXPECT_NEAR(rz(b, b), 0.0, 1e-12);
    EXPECT_NEAR(rz(b + 1, b + 1), 0.0, 1e-12);
    EXPECT_NEAR(std::fabs(rz(b, b + 1)), 1.0, 1e-12);
    // The sign of the off-diagonal pair is free, but the two must be opposite; equal signs would
    // give real eigenvalues.
    EXPECT_NEAR(rz(b + 1, b), -rz(b, b + 1), 1e-12);
    ExpectNear(rot * rz * rot.Inverse(), before, 1e-10);
}

// One bad element must turn both matrices entirely into NaN. rot starts as the identity, so the
// check also shows that it is overwritten.
TEST_F(Matrix3Test, DiagonalizeOfNonFiniteValuesGivesNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double bad : {nan, std::numeric_limits<double>::infinity()}) {
        LmMatrix3x3 m(1, 2, 3, 4, bad, 6, 7, 8, 10);
        LmMatrix3x3 rot = Diag(1, 1, 1);
        m.Diagonalize(rot);
        for (int i = 0; i < 9; ++i) {
            EXPECT_TRUE(std::isnan(m.Mat().data()[i]));
            EXPECT_TRUE(std::isnan(rot.Mat().data()[i]));
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace visual
}  // namespace tavro
