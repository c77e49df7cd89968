// Demonstrates the visualisation library: rotations and Euler angles, an
// inverse, diagonalisation, and the rate limit of the divisor reports (which
// go to standard error through the platform log).
#include <chrono>
#include <cstdio>
#include <thread>

#include "tavro/visual/lm/lm_matrix3x3.h"
#include "tavro/visual/lm/lm_vector3.h"

namespace {

using tavro::visual::lm::LmMatrix3x3;
using tavro::visual::lm::LmVector3;

constexpr double kPi = 3.14159265358979323846;

void PrintMatrix(const char* title, const LmMatrix3x3& m) {
    std::printf("%s\n", title);
    for (int r = 0; r < 3; ++r) {
        std::printf("  [%10.6f %10.6f %10.6f]\n", m(r, 0) + 0.0, m(r, 1) + 0.0, m(r, 2) + 0.0);
    }
}

}  // namespace

int main() {
    const auto start = std::chrono::steady_clock::now();

    const double roll = 0.1, pitch = -0.4, yaw = 2.5;
    LmMatrix3x3 rotation;
    rotation.SetRPY(roll, pitch, yaw);
    std::printf("rotation from roll=%.6f pitch=%.6f yaw=%.6f\n", roll, pitch, yaw);
    PrintMatrix("rotation:", rotation);
    double r = 0, p = 0, y = 0;
    rotation.GetRPY(r, p, y);
    std::printf("euler back: roll=%.6f pitch=%.6f yaw=%.6f\n", r, p, y);
    std::printf("rotation determinant: %.6f\n", rotation.Determinant());

    const LmMatrix3x3 m(2, 1, 0, 1, 3, 1, 0, 1, 4);
    PrintMatrix("matrix:", m);
    PrintMatrix("inverse:", m.Inverse());
    PrintMatrix("inverse times matrix:", m.Inverse() * m);

    const LmMatrix3x3 symmetric(4, 1, -2, 1, 2, 0, -2, 0, 3);
    LmMatrix3x3 d(symmetric);
    LmMatrix3x3 rot;
    d.Diagonalize(rot);
    PrintMatrix("diagonalized symmetric:", d);
    PrintMatrix("eigenvectors:", rot);
    PrintMatrix("eigenvectors * diagonal * eigenvectors^-1:", rot * d * rot.Inverse());

    LmMatrix3x3 rz;
    rz.SetEulerZYX(kPi / 2, 0, 0);
    PrintMatrix("z-rotation by 90 degrees:", rz);
    rz.Diagonalize(rot);
    PrintMatrix("diagonalized z-rotation:", rz);

    // Reports of the matrix unit.
    PrintMatrix("inverse of the zero matrix:", LmMatrix3x3().Inverse());
    const LmVector3 row = m.GetRow(-1);
    std::printf("row -1: (%.6f, %.6f, %.6f)\n", row.x(), row.y(), row.z());

    // Twelve zero divisions: nine reports pass, the rest of the window is dropped.
    LmVector3 v(1, 2, 3);
    for (int i = 0; i < 12; ++i) {
        v /= 0.0;
    }
    std::printf("zero divisions: 12, vector still (%.6f, %.6f, %.6f)\n", v.x(), v.y(), v.z());
    std::printf("waiting for the logging window to end\n");
    std::fflush(stdout);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(11200));
    v /= 1e-17;
    std::printf("zero division after the window\n");
    return 0;
}
