#ifndef TAVRO_VISUAL_LM_LM_VECTOR3_H
#define TAVRO_VISUAL_LM_LM_VECTOR3_H

#include <cstdint>

#include <Eigen/Core>

#include "tavro/visual/lm/lm_types.h"

namespace tavro {
namespace visual {
namespace lm {

// A 3-vector of doubles. Divisions by a near-zero divisor are refused and
// reported through the logger of this unit.
class LmVector3 {
  public:
    LmVector3() : lmVect_(0.0, 0.0, 0.0) {}
    LmVector3(float64_t x, float64_t y, float64_t z) : lmVect_(x, y, z) {}
    LmVector3(const LmVector3& other) = default;
    LmVector3& operator=(const LmVector3& other) = default;

    const Eigen::Vector3d& Vec() const { return lmVect_; }
    float64_t& x() { return lmVect_[0]; }
    float64_t& y() { return lmVect_[1]; }
    float64_t& z() { return lmVect_[2]; }
    const float64_t& x() const { return lmVect_[0]; }
    const float64_t& y() const { return lmVect_[1]; }
    const float64_t& z() const { return lmVect_[2]; }

    void SetX(float64_t x) { lmVect_[0] = x; }
    void SetY(float64_t y) { lmVect_[1] = y; }
    void SetZ(float64_t z) { lmVect_[2] = z; }
    void SetValue(const float64_t& x, const float64_t& y, const float64_t& z);
    void SetZero();
    bool IsZero() const;

    LmVector3& operator+=(const LmVector3& v);
    LmVector3& operator-=(const LmVector3& v);
    LmVector3& operator*=(const float64_t& factor);
    // Leaves the vector unchanged (and reports) when factor is near zero.
    LmVector3& operator/=(const float64_t& factor);
    bool operator==(const LmVector3& other) const;
    bool operator!=(const LmVector3& other) const;

    float64_t Dot(const LmVector3& v) const;
    float64_t Length2() const;
    float64_t Length() const;
    float64_t Distance2(const LmVector3& v) const;
    float64_t Distance(const LmVector3& v) const;
    // Scales to unit length; a zero vector stays as it is.
    LmVector3 Normalize();
    LmVector3 Normalized() const;
    // Rotation about wAxis by lmAngle radians (right-hand rule).
    LmVector3 Rotate(const LmVector3& wAxis, const float64_t& lmAngle) const;
    float64_t Angle(const LmVector3& v) const;
    LmVector3 Absolute() const;
    LmVector3 Cross(const LmVector3& v) const;
    float64_t Triple(const LmVector3& vecA, const LmVector3& vecB) const;
    std::uint32_t MinAxis() const;
    std::uint32_t MaxAxis() const;
    // Index of the smallest absolute component.
    std::uint32_t FurthestAxis() const;
    // Index of the largest absolute component.
    std::uint32_t ClosestAxis() const;
    void SetInterpolate3(const LmVector3& vecA, const LmVector3& vecB, float64_t rt);
    LmVector3 Lerp(const LmVector3& v, const float64_t& t) const;
    // Rows of the cross-product matrix of this vector.
    void GetSkewSymmetricMatrix(LmVector3& vecA, LmVector3& vecB, LmVector3& vecC) const;
    void SetMax(const LmVector3& other);
    void SetMin(const LmVector3& other);

  private:
    Eigen::Vector3d lmVect_;
};

LmVector3 operator+(const LmVector3& vecA, const LmVector3& vecB);
LmVector3 operator-(const LmVector3& vecA, const LmVector3& vecB);
LmVector3 operator*(const LmVector3& vecA, const LmVector3& vecB);
LmVector3 operator-(const LmVector3& v);
LmVector3 operator*(const LmVector3& v, const float64_t& s);
LmVector3 operator*(const float64_t& s, const LmVector3& v);
// The zero vector (and a report) when s is near zero.
LmVector3 operator/(const LmVector3& v, const float64_t& s);
// The zero vector (and one report) when any component of vecB is near zero.
LmVector3 operator/(const LmVector3& vecA, const LmVector3& vecB);

float64_t TfDot(const LmVector3& vecA, const LmVector3& vecB);
float64_t TfDistance2(const LmVector3& vecA, const LmVector3& vecB);
float64_t TfDistance(const LmVector3& vecA, const LmVector3& vecB);
float64_t TfAngle(const LmVector3& vecA, const LmVector3& vecB);
LmVector3 TfCross(const LmVector3& vecA, const LmVector3& vecB);
float64_t TfTriple(const LmVector3& vecA, const LmVector3& vecB, const LmVector3& vecC);
LmVector3 Lerp(const LmVector3& vecA, const LmVector3& vecB, const float64_t& t);
// Two unit vectors spanning the plane normal to nVec; both outputs are left
// untouched (and a report is made) when nVec gives no plane.
void TfPlaneSpace1(const LmVector3& nVec, LmVector3& pVec, LmVector3& qVec);

}  // namespace lm
}  // namespace visual
}  // namespace tavro

#endif
