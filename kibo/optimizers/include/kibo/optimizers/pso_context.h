#ifndef KIBO_OPTIMIZERS_PSO_CONTEXT_H
#define KIBO_OPTIMIZERS_PSO_CONTEXT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kibo {

// Search space of one stress kind: the even steps low, low + 2, ... below up.
struct PsoSpaceBound {
    std::uint16_t low{0};
    std::uint16_t up{0};
    std::vector<std::uint16_t> candidates;
};

struct PsoVelBound {
    std::int16_t low{0};
    std::int16_t up{0};
};

// One setting of the searched partitions (partition id -> floor, ceiling) and its
// fitness; a velocity has the same shape with perf 0.
struct PsoPosition {
    std::map<std::int16_t, std::int16_t> bwLow;
    std::map<std::int16_t, std::int16_t> bwHigh;
    double perf{0.0};
};

// The auto-mode settings followed by the swarm state.
struct PsoContext {
    std::map<std::string, PsoSpaceBound> spaceBounds;
    std::map<std::string, PsoVelBound> velBounds;
    std::uint16_t camFpsBound{28};
    double beliefProb{0.05};
    double aiWorseRate{0.1};
    std::uint16_t numSize{20};
    std::uint16_t perTime{30};
    std::uint16_t numIterate{20};
    double w_v{0.8};
    double w_p{0.5};
    double w_g{0.5};

    PsoPosition globalBest;
    std::vector<PsoPosition> velocities;
    std::vector<PsoPosition> positions;
    std::vector<PsoPosition> personalBests;
};

}  // namespace kibo

#endif
