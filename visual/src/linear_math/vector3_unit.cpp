/*
 * Implements the arithmetic and geometry of a three-component double vector stored in the Eigen
 * member lmVect_. Lengths build on Dot, distances on Length2, and angles and triple products on
 * Cross, while several free functions simply forward to the members. The checked divisions and
 * TfPlaneSpace1 test a divisor with IsNearZeroDivisor before using it and report a refusal through
 * the shared logger g_vector3. No error code is returned, so after a refusal the caller goes on
 * with the unchanged or default value described at each function.
 */
#include <cmath>

#include "tavro/visual/lm/lm_vector3.h"
#include "tavro/visual/viz_log.h"

namespace tavro {
namespace visual {
namespace lm {

// Needs external linkage, because the tests declare it extern to reset its message quota. Since it
// is one object, the reports of all functions here count against the same ERROR quota.
VizLog g_vector3(__FILE__, "LmVector3", ara::log::LogLevel::kInfo);

namespace {

// The line comes in as a parameter because __LINE__ has to expand at the refusing division;
// expanded in here it would be the same for each caller.
void ReportZeroDivisor(const char* func, std::int32_t line) {
    g_vector3.Logger(VizLog::Level::ERROR, func, line, kDivisorZeroText);
}

// Index of the smaller of a and b (a on a tie), then c when strictly smaller.
std::uint32_t MinIndex(float64_t a, float64_t b, float64_t c) {
    const std::uint32_t i = b < a ? 1U : 0U;
    const float64_t m = b < a ? b : a;
    return c < m ? 2U : i;
}

// Mirror image of MinIndex with the same tie rule: the strict comparisons keep the lower index, so
// (1, 3, 3) gives 1 and (1, 1, 1) gives 0.
std::uint32_t MaxIndex(float64_t a, float64_t b, float64_t c) {
    const std::uint32_t i = b > a ? 1U : 0U;
    const float64_t m = b > a ? b : a;
    return c > m ? 2U : i;
}

}  // namespace

void LmVector3::SetValue(const float64_t& x, const float64_t& y, const float64_t& z) {
    lmVect_ << x, y, z;
}

void LmVector3::SetZero() {
    lmVect_.setZero();
}

// The bound is inclusive and applies per component, unlike operator==, which is exact: (1e-12,
// -1e-12, 0) counts as zero here but does not equal (0, 0, 0).
bool LmVector3::IsZero() const {
    return std::fabs(lmVect_[0]) <= 1e-12 && std::fabs(lmVect_[1]) <= 1e-12 && std::fabs(lmVect_[2]) <= 1e-12;
}

LmVector3& LmVector3::operator+=(const LmVector3& v) {
    lmVect_ += v.lmVect_;
    return *this;
}

LmVector3& LmVector3::operator-=(const LmVector3& v) {
    lmVect_ -= v.lmVect_;
    return *this;
}

LmVector3& LmVector3::operator*=(const float64_t& factor) {
    lmVect_ *= factor;
    return *this;
}

// A refused divisor leaves the vector as it was, whereas the free operator/ hands back a
// default-constructed vector. Code that switches between the two forms gets a different result in
// that case.
LmVector3& LmVector3::operator/=(const float64_t& factor) {
    if (IsNearZeroDivisor(factor)) {
        ReportZeroDivisor("operator/=", __LINE__);
        return *this;
    }
    lmVect_ /= factor;
    return *this;
}

bool LmVector3::operator==(const LmVector3& other) const {
    return lmVect_[0] == other.lmVect_[0] && lmVect_[1] == other.lmVect_[1] && lmVect_[2] == other.lmVect_[2];
}

bool LmVector3::operator!=(const LmVector3& other) const {
    return !(*this == other);
}

float64_t LmVector3::Dot(const LmVector3& v) const {
    return lmVect_[0] * v.lmVect_[0] + lmVect_[1] * v.lmVect_[1] + lmVect_[2] * v.lmVect_[2];
}

float64_t LmVector3::Length2() const {
    return Dot(*this);
}

float64_t LmVector3::Length() const {
    return std::sqrt(Length2());
}

float64_t LmVector3::Distance2(const LmVector3& v) const {
    return (v - *this).Length2();
}

float64_t LmVector3::Distance(const LmVector3& v) const {
    return std::sqrt(Distance2(v));
}

// Changes this vector and returns a copy of the result, not a reference. The guard keeps a zero
// vector at zero instead of turning it into NaN by 0 / 0.
LmVector3 LmVector3::Normalize() {
    if (Length2() > 0.0) {
        // A plain division: a tiny but non-zero length is no divisor error.
        lmVect_ /= Length();
    }
    return *this;
}

LmVector3 LmVector3::Normalized() const {
    LmVector3 copy(*this);
    return copy.Normalize();
}

// Splits the vector into p, its part along the unit axis o, and the rest, which is turned in the
// plane across the axis. The axis may have any non-zero length. With a zero axis o, p and the
// cross product vanish, leaving the vector times cos(lmAngle).
LmVector3 LmVector3::Rotate(const LmVector3& wAxis, const float64_t& lmAngle) const {
    const LmVector3 o = wAxis.Normalized();
    const LmVector3 p = o * o.Dot(*this);
    return p + (*this - p) * std::cos(lmAngle) + o.Cross(*this) * std::sin(lmAngle);
}

// Using atan2 of the cross length and the dot product avoids normalising either vector, since both
// arguments scale alike, and stays accurate near 0 and pi, where acos would lose digits. The
// result lies in 0 to pi and carries no turning direction.
float64_t LmVector3::Angle(const LmVector3& v) const {
    return std::atan2(Cross(v).Length(), Dot(v));
}

LmVector3 LmVector3::Absolute() const {
    return LmVector3(std::fabs(lmVect_[0]), std::fabs(lmVect_[1]), std::fabs(lmVect_[2]));
}

LmVector3 LmVector3::Cross(const LmVector3& v) const {
    return LmVector3(y() * v.z() - z() * v.y(), z() * v.x() - x() * v.z(), x() * v.y() - y() * v.x());
}

float64_t LmVector3::Triple(const LmVector3& vecA, const LmVector3& vecB) const {
    return Dot(vecA.Cross(vecB));
}

std::uint32_t LmVector3::MinAxis() const {
    return MinIndex(x(), y(), z());
}

std::uint32_t LmVector3::MaxAxis() const {
    return MaxIndex(x(), y(), z());
}

// Picks the component with the smallest magnitude, while MinAxis compares signed values. For (-5,
// 0.1, 2) this gives 1 and MinAxis gives 0.
std::uint32_t LmVector3::FurthestAxis() const {
    return MinIndex(std::fabs(x()), std::fabs(y()), std::fabs(z()));
}

// Picks the component with the largest magnitude, so it names the coordinate axis the vector lies
// nearest to: 0 for (-5, 0.1, 2), where MaxAxis gives 2.
std::uint32_t LmVector3::ClosestAxis() const {
    return MaxIndex(std::fabs(x()), std::fabs(y()), std::fabs(z()));
}

void LmVector3::SetInterpolate3(const LmVector3& vecA, const LmVector3& vecB, float64_t rt) {
    lmVect_ = vecA.lmVect_ * (1.0 - rt) + vecB.lmVect_ * rt;
}

// t is not clamped, so values outside 0 to 1 extrapolate along the same line.
LmVector3 LmVector3::Lerp(const LmVector3& v, const float64_t& t) const {
    return *this + (v - *this) * t;
}

// The outputs are the rows of the matrix whose product with a vector w equals Cross(w). For (1, 2,
// 3) they are (0, -3, 2), (3, 0, -1) and (-2, 1, 0).
void LmVector3::GetSkewSymmetricMatrix(LmVector3& vecA, LmVector3& vecB, LmVector3& vecC) const {
    vecA.SetValue(0.0, -z(), y());
    vecB.SetValue(z(), 0.0, -x());
    vecC.SetValue(-y(), x(), 0.0);
}

void LmVector3::SetMax(const LmVector3& other) {
    lmVect_ = lmVect_.cwiseMax(other.lmVect_);
}

void LmVector3::SetMin(const LmVector3& other) {
    lmVect_ = lmVect_.cwiseMin(other.lmVect_);
}

LmVector3 operator+(const LmVector3& vecA, const LmVector3& vecB) {
    return LmVector3(vecA.x() + vecB.x(), vecA.y() + vecB.y(), vecA.z() + vecB.z());
}

LmVector3 operator-(const LmVector3& vecA, const LmVector3& vecB) {
    return LmVector3(vecA.x() - vecB.x(), vecA.y() - vecB.y(), vecA.z() - vecB.z());
}

// Multiplies component by component; the scalar product is Dot.
LmVector3 operator*(const LmVector3& vecA, const LmVector3& vecB) {
    return LmVector3(vecA.x() * vecB.x(), vecA.y() * vecB.y(), vecA.z() * vecB.z());
}

LmVector3 operator-(const LmVector3& v) {
    return LmVector3(-v.x(), -v.y(), -v.z());
}

LmVector3 operator*(const LmVector3& v, const float64_t& s) {
    return LmVector3(v.x() * s, v.y() * s, v.z() * s);
}

LmVector3 operator*(const float64_t& s, const LmVector3& v) {
    return v * s;
}

LmVector3 operator/(const LmVector3& v, const float64_t& s) {
    LmVector3 result;
    if (IsNearZeroDivisor(s)) {
        ReportZeroDivisor("operator/", __LINE__);
        return result;
    }
    result.SetValue(v.x() / s, v.y() / s, v.z() / s);
    return result;
}

// All three divisors are checked before any division, so one bad component refuses the whole
// operation with a single report: (1, 2, 3) / (1, 0, 1) gives no partial result.
LmVector3 operator/(const LmVector3& vecA, const LmVector3& vecB) {
    LmVector3 result;
    if (IsNearZeroDivisor(vecB.x()) || IsNearZeroDivisor(vecB.y()) || IsNearZeroDivisor(vecB.z())) {
        ReportZeroDivisor("operator/", __LINE__);
        return result;
    }
    result.SetValue(vecA.x() / vecB.x(), vecA.y() / vecB.y(), vecA.z() / vecB.z());
    return result;
}

float64_t TfDot(const LmVector3& vecA, const LmVector3& vecB) {
    return vecA.Dot(vecB);
}

float64_t TfDistance2(const LmVector3& vecA, const LmVector3& vecB) {
    return (vecB - vecA).Length2();
}

float64_t TfDistance(const LmVector3& vecA, const LmVector3& vecB) {
    return std::sqrt(TfDistance2(vecA, vecB));
}

float64_t TfAngle(const LmVector3& vecA, const LmVector3& vecB) {
    return vecA.Angle(vecB);
}

LmVector3 TfCross(const LmVector3& vecA, const LmVector3& vecB) {
    return vecA.Cross(vecB);
}

float64_t TfTriple(const LmVector3& vecA, const LmVector3& vecB, const LmVector3& vecC) {
    return vecA.Triple(vecB, vecC);
}

LmVector3 Lerp(const LmVector3& vecA, const LmVector3& vecB, const float64_t& t) {
    return vecA.Lerp(vecB, t);
}

// Builds two unit vectors that span the plane across nVec, with q equal to n x p. For n = (0, 0,
// 1), a and k are 1, p is (0, -1, 0) and q is (1, 0, 0).
void TfPlaneSpace1(const LmVector3& nVec, LmVector3& pVec, LmVector3& qVec) {
    const LmVector3 n = nVec.Normalized();
    LmVector3 p;
    LmVector3 q;
    // The limit is sqrt(1/2). For a unit n this keeps a at about one half or more in either
    // branch, so the root is well away from zero; only a normal that could not be normalised
    // reaches the refusals below.
    if (std::fabs(n.z()) > 0.7071067811865476) {
        // p in the y-z plane.
        const float64_t a = n.y() * n.y() + n.z() * n.z();
        if (IsNearZeroDivisor(a)) {
            ReportZeroDivisor("TfPlaneSpace1", __LINE__);
            return;
        }
        const float64_t k = 1.0 / std::sqrt(a);
        p.SetValue(0.0, -n.z() * k, n.y() * k);
        q.SetValue(a * k, -n.x() * p.z(), n.x() * p.y());
    } else {
        // p in the x-y plane.
        const float64_t a = n.x() * n.x() + n.y() * n.y();
        if (IsNearZeroDivisor(a)) {
            ReportZeroDivisor("TfPlaneSpace1", __LINE__);
            return;
        }
        const float64_t k = 1.0 / std::sqrt(a);
        p.SetValue(-n.y() * k, n.x() * k, 0.0);
        q.SetValue(-n.z() * p.y(), n.z() * p.x(), a * k);
    }
    // Written last, so the early returns leave the caller's vectors untouched.
    pVec = p;
    qVec = q;
}

}  // namespace lm
}  // namespace visual
}  // namespace tavro
