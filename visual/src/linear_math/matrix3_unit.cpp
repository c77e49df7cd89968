/*
 * Implements 3x3 matrix algebra on Eigen storage and the conversions between matrices, quaternions
 * and Euler angles. The Euler setters all lead to SetEulerZYX, which builds a quaternion and
 * expands it in SetFromCoefficients; the Euler getters all lead to GetEulerYPR. Bad indices and
 * near-zero determinants are reported through one logger and answered with a fallback value, so a
 * caller sees no error from the return value alone.
 */
#include <cmath>
#include <limits>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>
#include <Eigen/LU>

#include "tavro/visual/lm/lm_matrix3x3.h"
#include "tavro/visual/viz_log.h"

namespace tavro {
namespace visual {
namespace lm {

// Shared by the whole unit, so index and divisor reports draw on the same ERROR quota, and a flood
// of one can hold back the other.
VizLog g_matrix3x3(__FILE__, "LmMatrix3x3", ara::log::LogLevel::kInfo);

namespace {

constexpr float64_t kHalfPi = 1.57079632679489661923;

}  // namespace

LmMatrix3x3::LmMatrix3x3(const float64_t& x1, const float64_t& y1, const float64_t& z1, const float64_t& x2,
                         const float64_t& y2, const float64_t& z2, const float64_t& x3, const float64_t& y3,
                         const float64_t& z3) {
    SetValue(x1, y1, z1, x2, y2, z2, x3, y3, z3);
}

LmMatrix3x3::LmMatrix3x3(const LmQuaternion& q) {
    SetRotation(q);
}

void LmMatrix3x3::SetValue(const float64_t& x1, const float64_t& y1, const float64_t& z1, const float64_t& x2,
                           const float64_t& y2, const float64_t& z2, const float64_t& x3, const float64_t& y3,
                           const float64_t& z3) {
    // The comma initialiser fills row by row.
    lmMat_ << x1, y1, z1, x2, y2, z2, x3, y3, z3;
}

// Exact comparison without tolerance: 0.0 equals -0.0, and a matrix holding NaN is not equal even
// to itself.
bool LmMatrix3x3::operator==(const LmMatrix3x3& other) const {
    for (int i = 0; i < 9; ++i) {
        if (lmMat_.data()[i] != other.lmMat_.data()[i]) {
            return false;
        }
    }
    return true;
}

LmVector3 LmMatrix3x3::GetColumn(std::int32_t i) const {
    if (i < 0 || i > 2) {
        g_matrix3x3.Logger(VizLog::Level::ERROR, "GetColumn", __LINE__,
                           "The column index must lie in 0 to 2");
        return LmVector3();
    }
    return LmVector3(lmMat_(0, i), lmMat_(1, i), lmMat_(2, i));
}

LmVector3 LmMatrix3x3::GetRow(std::int32_t i) const {
    if (i < 0 || i > 2) {
        g_matrix3x3.Logger(VizLog::Level::ERROR, "GetRow", __LINE__, "The row index must lie in 0 to 2");
        return LmVector3();
    }
    return LmVector3(lmMat_(i, 0), lmMat_(i, 1), lmMat_(i, 2));
}

void LmMatrix3x3::SetIdentity() {
    lmMat_.setIdentity();
}

const LmMatrix3x3& LmMatrix3x3::GetIdentity() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const LmMatrix3x3 identity(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0);
    return identity;
}

LmMatrix3x3& LmMatrix3x3::operator*=(const LmMatrix3x3& m) {
    // Eigen evaluates a matrix product into a temporary before assigning it, so reading lmMat_ on
    // the right is fine, as is passing this matrix as m. Adding noalias() would break both.
    lmMat_ = lmMat_ * m.lmMat_;
    return *this;
}

LmMatrix3x3 LmMatrix3x3::Scaled(const LmVector3& s) const {
    // Works on a copy, column by column: with s = (2, 3, 4) a row (1, 1, 1) becomes (2, 3, 4).
    LmMatrix3x3 result(*this);
    result.lmMat_.col(0) *= s.x();
    result.lmMat_.col(1) *= s.y();
    result.lmMat_.col(2) *= s.z();
    return result;
}

float64_t LmMatrix3x3::Determinant() const {
    const Eigen::Matrix3d& m = lmMat_;
    // Expansion along the first row; diag(2, 3, 4) gives 2 * (3 * 4 - 0) = 24.
    return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
           m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

// Swapping c1 and c2 flips the sign of the result, which Adjoint uses in place of explicit minus
// signs.
float64_t LmMatrix3x3::Cofac(std::uint32_t r1, std::uint32_t c1, std::uint32_t r2, std::uint32_t c2) const {
    return lmMat_(r1, c1) * lmMat_(r2, c2) - lmMat_(r1, c2) * lmMat_(r2, c1);
}

LmMatrix3x3 LmMatrix3x3::Adjoint() const {
    // Entries are in row order and already transposed, so that m * Adjoint() = det * identity. The
    // second one, Cofac(0, 2, 2, 1), is m02 * m21 - m01 * m22, the negated minor that belongs at
    // row 0, column 1.
    return LmMatrix3x3(Cofac(1, 1, 2, 2), Cofac(0, 2, 2, 1), Cofac(0, 1, 1, 2), Cofac(1, 2, 2, 0),
                       Cofac(0, 0, 2, 2), Cofac(0, 2, 1, 0), Cofac(1, 0, 2, 1), Cofac(0, 1, 2, 0),
                       Cofac(0, 0, 1, 1));
}

LmMatrix3x3 LmMatrix3x3::Absolute() const {
    LmMatrix3x3 result;
    result.lmMat_ = lmMat_.cwiseAbs();
    return result;
}

LmMatrix3x3 LmMatrix3x3::Transpose() const {
    LmMatrix3x3 result;
    // Writes into a separate matrix, because assigning an Eigen transpose to its own source would
    // overwrite entries still to be read.
    result.lmMat_ = lmMat_.transpose();
    return result;
}

LmMatrix3x3 LmMatrix3x3::Inverse() const {
    // The threshold is absolute and takes no account of the size of the entries: 1e-6 times the
    // identity has determinant 1e-18, below about 2.2e-16, and so yields the identity. A NaN
    // determinant does not count as near zero and goes on to the inversion.
    if (IsNearZeroDivisor(Determinant())) {
        g_matrix3x3.Logger(VizLog::Level::ERROR, "Inverse", __LINE__, kDivisorZeroText);
        return GetIdentity();
    }
    LmMatrix3x3 result;
    result.lmMat_ = lmMat_.inverse();
    return result;
}

LmMatrix3x3 LmMatrix3x3::TransposeTimes(const LmMatrix3x3& m) const {
    LmMatrix3x3 result;
    result.lmMat_ = lmMat_.transpose() * m.lmMat_;
    return result;
}

LmMatrix3x3 LmMatrix3x3::TimesTranspose(const LmMatrix3x3& m) const {
    LmMatrix3x3 result;
    result.lmMat_ = lmMat_ * m.lmMat_.transpose();
    return result;
}

// The result is diagonal only when the eigenvalues are real. A complex pair a +- bi becomes a 2x2
// block with a on the diagonal and b and -b beside it, as for a quarter turn about z, where a = 0
// and b = 1. The former content of rot is not used, and rot must be another object than this one,
// or the last assignment would overwrite the eigenvectors.
void LmMatrix3x3::Diagonalize(LmMatrix3x3& rot) {
    const Eigen::EigenSolver<Eigen::Matrix3d> solver(lmMat_, true);
    if (solver.info() != Eigen::Success) {
        // Only a matrix holding NaN or infinity gets here; the solver's
        // results are then partly unset, so both matrices become NaN.
        const float64_t nan = std::numeric_limits<float64_t>::quiet_NaN();
        rot.lmMat_.setConstant(nan);
        lmMat_.setConstant(nan);
        return;
    }
    rot.lmMat_ = solver.pseudoEigenvectors();
    lmMat_ = solver.pseudoEigenvalueMatrix();
}

// Expects a unit quaternion; other lengths do not give a rotation. For x = y = 0 and z = w =
// 0.7071 the first row is 1 - 2 * 0.5 = 0, -2 * 0.5 = -1, 0, a quarter turn about z.
void LmMatrix3x3::SetFromCoefficients(float64_t x, float64_t y, float64_t z, float64_t w) {
    lmMat_ << 1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y - z * w), 2.0 * (x * z + y * w),  //
        2.0 * (x * y + z * w), 1.0 - 2.0 * (x * x + z * z), 2.0 * (y * z - x * w),        //
        2.0 * (x * z - y * w), 2.0 * (y * z + x * w), 1.0 - 2.0 * (x * x + y * y);
}

void LmMatrix3x3::SetRotation(const LmQuaternion& q) {
    // The expansion is quadratic in the coefficients, so a quaternion of length 2 would have its
    // products scaled by 4 without this step.
    const LmQuaternion n = q.Normalized();
    SetFromCoefficients(n.x(), n.y(), n.z(), n.w());
}

void LmMatrix3x3::GetRotation(LmQuaternion& q) const {
    // Eigen's conversion presumes a pure rotation; scale or shear in the matrix makes the
    // quaternion meaningless.
    const Eigen::Quaterniond e(lmMat_);
    q.SetValue(e.x(), e.y(), e.z(), e.w());
}

void LmMatrix3x3::SetEulerZYX(const float64_t& yaw, const float64_t& pitch, const float64_t& roll) {
    LmQuaternion q;
    q.SetEulerZYX(yaw, pitch, roll);
    // Needs no normalising: the product of three unit quaternions has unit length up to rounding.
    SetFromCoefficients(q.x(), q.y(), q.z(), q.w());
}

void LmMatrix3x3::SetEulerYPR(const float64_t& eulerZ, const float64_t& eulerY, const float64_t& eulerX) {
    SetEulerZYX(eulerZ, eulerY, eulerX);
}

void LmMatrix3x3::SetRPY(const float64_t& roll, const float64_t& pitch, const float64_t& yaw) {
    // Same angles, but roll comes first here and last in the call.
    SetEulerZYX(yaw, pitch, roll);
}

void LmMatrix3x3::GetEulerYPR(float64_t& yaw, float64_t& pitch, float64_t& roll) const {
    const Eigen::Matrix3d& m = lmMat_;
    // In Rz * Ry * Rx this entry is -sin(pitch). Rounding can push it slightly past 1 in size,
    // where asin would return NaN, so such values take the limit of pitch here: -1 gives +pi/2 and
    // 1 gives -pi/2.
    if (std::fabs(m(2, 0)) >= 1.0) {
        yaw = 0.0;
        roll = std::atan2(m(2, 1), m(2, 2));
        pitch = m(2, 0) < 0.0 ? kHalfPi : -kHalfPi;
        return;
    }
    // Lies strictly between -pi/2 and pi/2 here, so its cosine is positive and the divisions below
    // leave the quadrant seen by atan2 unchanged. An entry of -0.5 gives a pitch of about 0.5236,
    // or 30 degrees.
    pitch = -std::asin(m(2, 0));
    const float64_t c = std::cos(pitch);
    roll = std::atan2(m(2, 1) / c, m(2, 2) / c);
    yaw = std::atan2(m(1, 0) / c, m(0, 0) / c);
}

void LmMatrix3x3::GetEulerZYX(float64_t& yaw, float64_t& pitch, float64_t& roll) const {
    GetEulerYPR(yaw, pitch, roll);
}

void LmMatrix3x3::GetRPY(float64_t& roll, float64_t& pitch, float64_t& yaw) const {
    GetEulerYPR(yaw, pitch, roll);
}

LmVector3 operator*(const LmMatrix3x3& m, const LmVector3& v) {
    const Eigen::Vector3d r = m.Mat() * v.Vec();
    return LmVector3(r[0], r[1], r[2]);
}

LmVector3 operator*(const LmVector3& v, const LmMatrix3x3& m) {
    // Treats v as a row vector, which equals the transpose of m times v; for a rotation matrix
    // that is the inverse rotation.
    const Eigen::RowVector3d r = v.Vec().transpose() * m.Mat();
    return LmVector3(r[0], r[1], r[2]);
}

LmMatrix3x3 operator*(const LmMatrix3x3& m1, const LmMatrix3x3& m2) {
    LmMatrix3x3 result;
    result.Mat() = m1.Mat() * m2.Mat();
    return result;
}

}  // namespace lm
}  // namespace visual
}  // namespace tavro
