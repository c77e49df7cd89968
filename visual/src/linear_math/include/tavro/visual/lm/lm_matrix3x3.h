#ifndef TAVRO_VISUAL_LM_LM_MATRIX3X3_H
#define TAVRO_VISUAL_LM_LM_MATRIX3X3_H

#include <cstdint>

#include <Eigen/Core>

#include "tavro/visual/lm/lm_quaternion.h"
#include "tavro/visual/lm/lm_types.h"
#include "tavro/visual/lm/lm_vector3.h"

namespace tavro {
namespace visual {
namespace lm {

// A 3x3 matrix of doubles (column-major Eigen storage). Angles are radians:
// yaw about z, pitch about y, roll about x, composed as Rz * Ry * Rx.
class LmMatrix3x3 {
  public:
    LmMatrix3x3() : lmMat_(Eigen::Matrix3d::Zero()) {}
    // Arguments in row order.
    LmMatrix3x3(const float64_t& x1, const float64_t& y1, const float64_t& z1, const float64_t& x2,
                const float64_t& y2, const float64_t& z2, const float64_t& x3, const float64_t& y3,
                const float64_t& z3);
    explicit LmMatrix3x3(const LmQuaternion& q);
    LmMatrix3x3(const LmMatrix3x3& other) = default;
    LmMatrix3x3& operator=(const LmMatrix3x3& other) = default;

    void SetValue(const float64_t& x1, const float64_t& y1, const float64_t& z1, const float64_t& x2,
                  const float64_t& y2, const float64_t& z2, const float64_t& x3, const float64_t& y3,
                  const float64_t& z3);
    bool operator==(const LmMatrix3x3& other) const;

    Eigen::Matrix3d& Mat() { return lmMat_; }
    const Eigen::Matrix3d& Mat() const { return lmMat_; }
    // row and col must lie in 0 to 2.
    float64_t& operator()(std::int32_t row, std::int32_t col) { return lmMat_(row, col); }
    const float64_t& operator()(std::int32_t row, std::int32_t col) const { return lmMat_(row, col); }
    // (0, 0, 0), and a report, for an index outside 0 to 2.
    LmVector3 GetColumn(std::int32_t i) const;
    LmVector3 GetRow(std::int32_t i) const;
    void SetIdentity();
    static const LmMatrix3x3& GetIdentity();

    LmMatrix3x3& operator*=(const LmMatrix3x3& m);
    // this * diag(s.x, s.y, s.z).
    LmMatrix3x3 Scaled(const LmVector3& s) const;
    float64_t Determinant() const;
    // m(r1,c1) * m(r2,c2) - m(r1,c2) * m(r2,c1); indices must lie in 0 to 2.
    float64_t Cofac(std::uint32_t r1, std::uint32_t c1, std::uint32_t r2, std::uint32_t c2) const;
    // The adjugate.
    LmMatrix3x3 Adjoint() const;
    LmMatrix3x3 Absolute() const;
    LmMatrix3x3 Transpose() const;
    // The identity, and a report, when the determinant is near zero.
    LmMatrix3x3 Inverse() const;
    LmMatrix3x3 TransposeTimes(const LmMatrix3x3& m) const;
    LmMatrix3x3 TimesTranspose(const LmMatrix3x3& m) const;
    // This becomes the pseudo-eigenvalue matrix and rot the pseudo-eigenvector
    // matrix, so that the former this = rot * this * rot^-1.
    void Diagonalize(LmMatrix3x3& rot);

    void SetRotation(const LmQuaternion& q);
    void GetRotation(LmQuaternion& q) const;
    void SetEulerZYX(const float64_t& yaw, const float64_t& pitch, const float64_t& roll);
    void SetEulerYPR(const float64_t& eulerZ, const float64_t& eulerY, const float64_t& eulerX);
    void SetRPY(const float64_t& roll, const float64_t& pitch, const float64_t& yaw);
    void GetEulerYPR(float64_t& yaw, float64_t& pitch, float64_t& roll) const;
    void GetEulerZYX(float64_t& yaw, float64_t& pitch, float64_t& roll) const;
    void GetRPY(float64_t& roll, float64_t& pitch, float64_t& yaw) const;

  private:
    void SetFromCoefficients(float64_t x, float64_t y, float64_t z, float64_t w);

    Eigen::Matrix3d lmMat_;
};

LmVector3 operator*(const LmMatrix3x3& m, const LmVector3& v);
LmVector3 operator*(const LmVector3& v, const LmMatrix3x3& m);
LmMatrix3x3 operator*(const LmMatrix3x3& m1, const LmMatrix3x3& m2);

}  // namespace lm
}  // namespace visual
}  // namespace tavro

#endif
