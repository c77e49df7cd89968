#ifndef TAVRO_VISUAL_LM_LM_QUATERNION_H
#define TAVRO_VISUAL_LM_LM_QUATERNION_H

#include <Eigen/Geometry>

#include "tavro/visual/lm/lm_types.h"

namespace tavro {
namespace visual {
namespace lm {

// A quaternion with coefficients x, y, z, w. Euler angles follow
// Rz(yaw) * Ry(pitch) * Rx(roll).
class LmQuaternion {
  public:
    LmQuaternion() : lmQua_(Eigen::Quaterniond::Identity()) {}
    LmQuaternion(float64_t x, float64_t y, float64_t z, float64_t w) : lmQua_(w, x, y, z) {}

    LmQuaternion Normalized() const {
        LmQuaternion q;
        q.lmQua_ = lmQua_.normalized();
        return q;
    }
    // The coefficients in the order x, y, z, w.
    Eigen::Vector4d& Qua() { return lmQua_.coeffs(); }
    const Eigen::Vector4d& Qua() const { return lmQua_.coeffs(); }
    float64_t x() const { return lmQua_.x(); }
    float64_t y() const { return lmQua_.y(); }
    float64_t z() const { return lmQua_.z(); }
    float64_t w() const { return lmQua_.w(); }

    void SetEulerZYX(const float64_t& yaw, const float64_t& pitch, const float64_t& roll) {
        lmQua_ = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
                 Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
                 Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX());
    }
    void SetValue(const float64_t& x, const float64_t& y, const float64_t& z, const float64_t& w) {
        lmQua_.coeffs() << x, y, z, w;
    }

  private:
    Eigen::Quaterniond lmQua_;
};

}  // namespace lm
}  // namespace visual
}  // namespace tavro

#endif
