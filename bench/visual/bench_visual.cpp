// The logger's dropped path against the least a drop decision can cost, and
// the matrix unit's Inverse and Diagonalize against the Eigen calls they wrap.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Eigenvalues>
#include <Eigen/LU>

#include "ara/vandu/common/log/logging.h"
#include "tavro/visual/lm/lm_matrix3x3.h"
#include "tavro/visual/viz_log.h"

namespace {

namespace vlog = ara::vandu::common::log;
using tavro::visual::VizLog;
using tavro::visual::lm::LmMatrix3x3;

constexpr const char* kFunc = "operator/=";
constexpr const char* kText = "The divisor can't be zero";

// A logger whose ERROR quota is used up: every further call is dropped.
VizLog& FloodedLogger() {
    static VizLog* log = [] {
        vlog::LogManager::GetInstance().SetSink(nullptr);
        auto* l = new VizLog("/src/visual/vector3_unit.cpp", "Bench", ara::log::LogLevel::kInfo);
        for (int i = 0; i < 20; ++i) {
            l->Logger(VizLog::Level::ERROR, kFunc, 57, kText);
        }
        return l;
    }();
    return *log;
}

void BM_VizLogDropped(benchmark::State& state) {
    VizLog& log = FloodedLogger();
    for (auto _ : state) {
        log.Logger(VizLog::Level::ERROR, kFunc, 57, kText);
    }
}
BENCHMARK(BM_VizLogDropped);

// Baseline: what any thread-safe drop decision on a steady-clock window needs
// (one lock, one counter, one clock read and a compare), with nothing else.
// Fair because the dropped path can do no less and still be correct.
void BM_DropDecisionFloor(benchmark::State& state) {
    std::mutex mutex;
    std::int32_t count = 100;
    const auto windowStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        const bool drop = std::chrono::steady_clock::now() - windowStart <= std::chrono::hours(1);
        benchmark::DoNotOptimize(drop);
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_DropDecisionFloor);

// Contrast: building the record text alone, which the dropped path must not do.
void BM_RecordTextOnly(benchmark::State& state) {
    const std::string file = "vector3_unit.cpp";
    for (auto _ : state) {
        std::string text;
        text.reserve(64);
        text += file;
        text += "-";
        text += kFunc;
        text += "-";
        text += std::to_string(57);
        text += ": ";
        text += kText;
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_RecordTextOnly);

// 64 random, well-conditioned matrices, visited in turn so that no result can
// be hoisted out of the loop. Both sides of each pair read the same ones.
const std::vector<Eigen::Matrix3d>& Inputs(bool symmetric) {
    static const auto make = [](bool sym) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> dist(-1.0, 1.0);
        std::vector<Eigen::Matrix3d> v;
        for (int i = 0; i < 64; ++i) {
            Eigen::Matrix3d m;
            for (int k = 0; k < 9; ++k) {
                m.data()[k] = dist(rng);
            }
            m += 3.0 * Eigen::Matrix3d::Identity();
            if (sym) {
                m = (m + m.transpose()).eval();
            }
            v.push_back(m);
        }
        return v;
    };
    static const std::vector<Eigen::Matrix3d> general = make(false);
    static const std::vector<Eigen::Matrix3d> sym = make(true);
    return symmetric ? sym : general;
}

void BM_LmInverse(benchmark::State& state) {
    std::vector<LmMatrix3x3> in;
    for (const auto& m : Inputs(false)) {
        LmMatrix3x3 x;
        x.Mat() = m;
        in.push_back(x);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        LmMatrix3x3 r = in[i++ & 63].Inverse();
        benchmark::DoNotOptimize(r.Mat().data());
    }
}
BENCHMARK(BM_LmInverse);

// Baseline: Eigen's closed-form inverse alone (no determinant test).
void BM_EigenInverse(benchmark::State& state) {
    const auto& in = Inputs(false);
    std::size_t i = 0;
    for (auto _ : state) {
        Eigen::Matrix3d r = in[i++ & 63].inverse();
        benchmark::DoNotOptimize(r.data());
    }
}
BENCHMARK(BM_EigenInverse);

void BM_LmDiagonalize(benchmark::State& state) {
    std::vector<LmMatrix3x3> in;
    for (const auto& m : Inputs(true)) {
        LmMatrix3x3 x;
        x.Mat() = m;
        in.push_back(x);
    }
    std::size_t i = 0;
    LmMatrix3x3 rot;
    for (auto _ : state) {
        LmMatrix3x3 d = in[i++ & 63];
        d.Diagonalize(rot);
        benchmark::DoNotOptimize(d.Mat().data());
        benchmark::DoNotOptimize(rot.Mat().data());
    }
}
BENCHMARK(BM_LmDiagonalize);

// Baseline: the same solver and the same two result matrices from Eigen.
void BM_EigenSolver(benchmark::State& state) {
    const auto& in = Inputs(true);
    std::size_t i = 0;
    for (auto _ : state) {
        Eigen::EigenSolver<Eigen::Matrix3d> es(in[i++ & 63], true);
        Eigen::Matrix3d v = es.pseudoEigenvectors();
        Eigen::Matrix3d d = es.pseudoEigenvalueMatrix();
        benchmark::DoNotOptimize(v.data());
        benchmark::DoNotOptimize(d.data());
    }
}
BENCHMARK(BM_EigenSolver);

}  // namespace

BENCHMARK_MAIN();
