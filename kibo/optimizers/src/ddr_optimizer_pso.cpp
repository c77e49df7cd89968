// The particle-swarm search over the floor and ceiling of the partitions of
// g_stressKindPartitions, each candidate judged by one stress run.
#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>

#include "kibo/optimizers/ddr_optimizer.h"
#include "kibo/qos/qos_control.h"
#include "kibo/utils/fixed_six.h"

namespace kibo {

namespace {

constexpr const char* kTag = "[DdrOptimizer] ";
// With the ceiling below, the widest setting: no floor and the full 51. The global best starts
// from it for each searched partition.
constexpr std::int16_t kInitialFloor = 0;
constexpr std::int16_t kInitialCeiling = 51;

// One seed read from the random device per draw, as every draw starts a new generator.
std::mt19937 NewGenerator() {
    // Opened anew on each call. The constructor throws when the device can't be opened, which
    // SearchSwarm catches together with its lookup errors.
    std::random_device device("/dev/urandom");
    return std::mt19937(device());
}

// Fills just the name, the id and the two limits; the other fields keep the defaults of
// QosPartitionConfig. The step through uint16_t keeps a value within 16 bits, so -1 would become
// 65535 and not 4294967295.
QosPartitionConfig Record(const std::string& name, std::uint32_t mpamId, std::int16_t floor,
                          std::int16_t ceiling) {
    QosPartitionConfig record;
    record.name = name;
    record.mpamId = mpamId;
    record.bwLow = static_cast<std::uint32_t>(static_cast<std::uint16_t>(floor));
    record.bwHigh = static_cast<std::uint32_t>(static_cast<std::uint16_t>(ceiling));
    return record;
}

// Rounds towards zero, so 3.7 gives 3 and -3.7 gives -3. The value must fit 16 bits, which
// velocities bounded by -20 and 20 do.
std::int16_t Truncate(double value) {
    return static_cast<std::int16_t>(std::trunc(value));
}

// What the search does after trying a candidate: stop (with the message), go on to
// the next one, or use it. A device that keeps refusing the writes would hold the
// search for good, so kMaxWriteFailures refusals in a row stop it.
enum class Next { kStop, kSkip, kUse };

// A failed stress run stops the search at once, while a refused write is tolerated until too many
// follow each other. The caller keeps writeFailures between calls, as the count has to span
// several candidates.
template <typename Attempt>
Next AfterAttempt(Attempt attempt, int& writeFailures, const char* failText) {
    if (attempt == Attempt::kRunFailed) {
        std::cerr << kTag << failText << std::endl;
        return Next::kStop;
    }
    if (attempt == Attempt::kWriteFailed) {
        // Counted before the comparison, so the refusal that reaches the limit is itself the one
        // that stops: with a limit of 3, two are skipped and the third ends the search.
        if (++writeFailures >= DdrOptimizer::kMaxWriteFailures) {
            std::cerr << kTag << failText << std::endl;
            return Next::kStop;
        }
        return Next::kSkip;
    }
    // Reached whenever the write and the run succeeded, so even a rejected candidate breaks a row
    // of refused writes.
    writeFailures = 0;
    return attempt == Attempt::kRejected ? Next::kSkip : Next::kUse;
}

}  // namespace

// Both reads and sets start: the index is drawn from start to the end of the list and handed back,
// so a second draw with the same variable can't pick an earlier entry. From 0, 2, 4, 6, a first
// draw of 4 sets start to 2 and leaves 4 or 6 for the next. The list must not be empty, or size()
// - 1 would wrap round; ParseSpaceBounds refuses empty lists.
std::uint16_t DdrOptimizer::PickCandidate(const std::vector<std::uint16_t>& candidates,
                                          std::uint16_t& start) {
    std::mt19937 generator = NewGenerator();
    std::uniform_int_distribution<std::size_t> index(start, candidates.size() - 1);
    start = static_cast<std::uint16_t>(index(generator));
    return candidates.at(start);
}

// Needs low <= high. The distribution covers low up to but not including high.
double DdrOptimizer::UniformReal(double low, double high) {
    std::mt19937 generator = NewGenerator();
    std::uniform_real_distribution<double> value(low, high);
    return value(generator);
}

// Turns the records into maps keyed by partition id; if an id occurs twice, the later record wins.
// The result is built apart and then assigned, so nothing of the old content of position remains.
void DdrOptimizer::EntriesToPosition(const std::vector<QosPartitionConfig>& records, double perf,
                                     PsoPosition& position) {
    PsoPosition out;
    for (const QosPartitionConfig& record : records) {
        const auto id = static_cast<std::int16_t>(record.mpamId);
        out.bwLow[id] = static_cast<std::int16_t>(record.bwLow);
        out.bwHigh[id] = static_cast<std::int16_t>(record.bwHigh);
    }
    out.perf = perf;
    position = out;
}

// Entries come in order of id, and the separator also follows the last one: floors of 0 for id 3
// and 10 for id 5 give "3 : 0,  5 : 10,  ".
std::string DdrOptimizer::FormatSetting(const std::map<std::int16_t, std::int16_t>& setting) {
    std::string text;
    for (const auto& entry : setting) {
        text += std::to_string(entry.first) + " : " + std::to_string(entry.second) + ",  ";
    }
    return text;
}

// The fixed list gives both result lines of RunPsoSearch the same order, which makes them easy to
// compare. A kind without an entry is left out.
std::string DdrOptimizer::FormatSampleMeans(const SampleMap& samples) {
    std::string text;
    for (const char* kind : {"npu", "cpu", "vopu", "isp"}) {
        auto it = samples.find(kind);
        if (it == samples.end()) {
            continue;
        }
        double mean = 0.0;
        // A kind that is present but has no samples is printed with mean 0, which avoids dividing
        // by zero.
        if (!it->second.empty()) {
            double sum = 0.0;
            for (double v : it->second) {
                sum += v;
            }
            mean = sum / static_cast<double>(it->second.size());
        }
        text += std::string(kind) + " : " + FixedSix(mean) + ",  ";
    }
    return text;
}

// Needed for the search, where UpdateDimension moves floor and ceiling independently: a floor of
// 20 over a ceiling of 12 becomes 12. The records are changed in place, so the stored position
// matches what was written to the device.
void DdrOptimizer::ClampFloors(std::vector<QosPartitionConfig>& records) const {
    for (QosPartitionConfig& record : records) {
        if (record.bwLow > record.bwHigh) {
            WriteLog(optLogPath_,
                     std::string(kTag) + "Warning! The bwLow of mpamid " + std::to_string(record.mpamId) +
                         " is " + std::to_string(record.bwLow) +
                         ", which cannot be larger than bwHigh: " + std::to_string(record.bwHigh) +
                         ". The bwLow will be set to: " + std::to_string(record.bwHigh));
            record.bwLow = record.bwHigh;
        }
    }
}

// Clamps, writes the limits, runs the load under them and then judges the samples; the run has to
// follow the write, or it would measure the previous candidate. A refused write or failed run
// leaves the count of rejections untouched.
DdrOptimizer::Attempt DdrOptimizer::TryCandidate(const PsoContext& context,
                                                 std::vector<QosPartitionConfig>& records,
                                                 const char* writeFailure, int& rejections,
                                                 SampleMap& samples, std::map<std::string, double>& tValues) {
    ClampFloors(records);
    if (!QosControl::SetMpamBandwidth(records)) {
        std::cerr << kTag << writeFailure << std::endl;
        return Attempt::kWriteFailed;
    }
    // Cleared so that just the samples of this run are judged.
    samples.clear();
    if (!RunStressLoad(stressOutputPath_, samples)) {
        std::cerr << kTag << "Failed to get pref datas." << std::endl;
        return Attempt::kRunFailed;
    }
    // Emptied as well; the log line below reads four kinds with operator[], which adds a 0 for any
    // kind that ComparePerf did not fill in.
    tValues.clear();
    const bool acceptable = ComparePerf(context, samples, tValues);
    WriteLog(optLogPath_, std::string(kTag) + "t-value  cpu : " + FixedSix(tValues["cpu"]) +
                              " npu : " + FixedSix(tValues["npu"]) + " vopu : " + FixedSix(tValues["vopu"]) +
                              " isp : " + FixedSix(tValues["isp"]));
    // Limits how long strict acceptance can hold up one particle. Once kMaxRejections candidates
    // in a row were turned down, the next one is taken even if it isn't acceptable: with a limit
    // of 5, that is the sixth.
    if (!acceptable && rejections < kMaxRejections) {
        ++rejections;
        return Attempt::kRejected;
    }
    rejections = 0;
    return Attempt::kTaken;
}

// Calls use at most once, before returning, and just for a candidate that was taken. Both callers
// advance their particle count inside use, so a skipped candidate returns true without progress
// and the same particle is tried again. False means that the search has to end.
bool DdrOptimizer::TryParticle(const PsoContext& context, std::vector<QosPartitionConfig>& records,
                               const char* writeFailure, const char* stopFailure, int& rejections,
                               int& writeFailures,
                               const std::function<void(const PsoPosition&, const SampleMap&)>& use) {
    SampleMap samples;
    std::map<std::string, double> tValues;
    const Attempt attempt = TryCandidate(context, records, writeFailure, rejections, samples, tValues);
    const Next next = AfterAttempt(attempt, writeFailures, stopFailure);
    if (next == Next::kUse) {
        PsoPosition position;
        // The fitness of a position is its cpu t-value; the other kinds influence the search
        // solely through the acceptance test. The records were clamped by TryCandidate, so the
        // position holds the limits really tried.
        EntriesToPosition(records, tValues["cpu"], position);
        use(position, samples);
    }
    return next != Next::kStop;
}

// The reference run comes before any candidate is written, so it measures the limits in force when
// the search starts. A stop request isn't a failure: the loops end early and the best setting
// found so far is still applied.
bool DdrOptimizer::RunPsoSearch(PsoContext& context, const StopFlag* stopFlag) {
    WriteLog(optLogPath_, std::string(kTag) + "======= start to collect bencharmk perf =======");
    // One search per process: the reference starts from empty lists.
    g_basePerfData = EmptySampleMap();
    g_bestPerfData = EmptySampleMap();
    if (!RunStressLoad(stressOutputPath_, g_basePerfData)) {
        std::cerr << kTag << "Failed to get base perf data." << std::endl;
        return false;
    }
    if (!InitSwarm(context, stopFlag)) {
        return false;
    }
    if (!SearchSwarm(context, stopFlag)) {
        return false;
    }
    // Needed because the device still carries the limits of the last candidate written, which need
    // not be the best one.
    ApplyGlobalBest(context);
    WriteLog(optLogPath_, std::string(kTag) + "======= DDR Optimizer result =======");
    WriteLog(optLogPath_, std::string(kTag) + "benchmark : " + FormatSampleMeans(g_basePerfData));
    WriteLog(optLogPath_, std::string(kTag) + "optimized : " + FormatSampleMeans(g_bestPerfData));
    return true;
}

// Draws random settings until numSize of them are taken. Positions, personal bests and velocities
// are appended together, so one index means the same particle in each list, as UpdateDimension
// requires.
bool DdrOptimizer::InitSwarm(PsoContext& context, const StopFlag* stopFlag) {
    WriteLog(optLogPath_, std::string(kTag) + "======= start to init pso =======");
    context.globalBest = PsoPosition();
    // Gives the global best an entry for each searched partition. If no particle gets above
    // fitness 0, UpdateDimension can still look up its ids.
    for (const auto& kind : g_stressKindPartitions) {
        for (std::uint32_t id : kind.second) {
            context.globalBest.bwLow[static_cast<std::int16_t>(id)] = kInitialFloor;
            context.globalBest.bwHigh[static_cast<std::int16_t>(id)] = kInitialCeiling;
        }
    }
    std::uint32_t taken = 0;
    int rejections = 0;
    int writeFailures = 0;
    // Only the callback raises taken, so a rejected or unwritten setting is drawn afresh instead
    // of leaving a gap in the swarm.
    while (taken < context.numSize) {
        if (StopRequested(stopFlag)) {
            break;
        }
        std::vector<QosPartitionConfig> records;
        for (const auto& kind : g_stressKindPartitions) {
            const PsoSpaceBound& space = context.spaceBounds.at(kind.first);
            for (std::uint32_t id : kind.second) {
                // Starts at 0 for each partition and is then carried from the floor to the
                // ceiling, which makes the ceiling at least as high as the floor. The two draws
                // must stay in this order.
                std::uint16_t start = 0;
                const auto floor = static_cast<std::int16_t>(PickCandidate(space.candidates, start));
                const auto ceiling = static_cast<std::int16_t>(PickCandidate(space.candidates, start));
                // The record's name holds the stress kind, by which the callback below finds the
                // velocity bounds.
                records.push_back(Record(kind.first, id, floor, ceiling));
            }
        }
        const bool goOn = TryParticle(
            context, records, "Set new qos conf fail when pso init.", "Failed to init pso state.", rejections,
            writeFailures, [&](const PsoPosition& position, const SampleMap& samples) {
                context.positions.push_back(position);
                context.personalBests.push_back(position);
                // Compared with the starting fitness of 0.0, so a particle with a zero or negative
                // t-value doesn't replace the starting setting.
                if (position.perf > context.globalBest.perf) {
                    std::cout << kTag << "Successfully update global best position!!" << std::endl;
                    context.globalBest = position;
                    g_bestPerfData = samples;
                }
                PsoPosition velocity;
                for (const QosPartitionConfig& record : records) {
                    const PsoVelBound& vel = context.velBounds.at(record.name);
                    const auto id = static_cast<std::int16_t>(record.mpamId);
                    // Truncating maps everything between -1 and 1 to 0, so a start at rest is more
                    // likely than any other single speed when the bounds span zero.
                    velocity.bwLow[id] = Truncate(UniformReal(vel.low, vel.up));
                    velocity.bwHigh[id] = Truncate(UniformReal(vel.low, vel.up));
                }
                context.velocities.push_back(velocity);
                ++taken;
                WriteLog(optLogPath_, std::string(kTag) + "======= pso num: " + std::to_string(taken) +
                                          " =======" + ", cpu t-value: " + FixedSix(position.perf));
            });
        if (!goOn) {
            return false;
        }
    }
    std::cout << kTag << "pso init finished." << std::endl;
    return true;
}

// Computes one new coordinate of particle i. The velocity is updated in place, but the new
// position is just returned and gets stored once the candidate is taken. A retry after a rejection
// therefore starts from the old position with the changed velocity and fresh random factors.
std::int16_t DdrOptimizer::UpdateDimension(PsoContext& context, std::size_t i, const std::string& kind,
                                           std::int16_t mpamId, bool floor) {
    auto dimension = [floor](PsoPosition& p) -> std::map<std::int16_t, std::int16_t>& {
        return floor ? p.bwLow : p.bwHigh;
    };
    // A reference, so the assignment below changes the stored velocity; the other three are
    // copies. The at() calls throw when a particle or partition has no entry.
    std::int16_t& v = dimension(context.velocities.at(i)).at(mpamId);
    const std::int16_t x = dimension(context.positions.at(i)).at(mpamId);
    const std::int16_t p = dimension(context.personalBests.at(i)).at(mpamId);
    const std::int16_t g = dimension(context.globalBest).at(mpamId);
    const PsoVelBound& vel = context.velBounds.at(kind);
    const PsoSpaceBound& space = context.spaceBounds.at(kind);

    const double r1 = UniformReal(0.0, 1.0);
    const double r2 = UniformReal(0.0, 1.0);
    // With the default weights 0.8, 0.5 and 0.5, v = 5, x = 10, p = 20, g = 30 and both random
    // factors at 0.5, this gives 4 + 2.5 + 5 = 11.5. It is cut to 11, so the position moves to 21
    // and is returned as 20.
    const double raw = context.w_v * v + context.w_p * r1 * static_cast<double>(p - x) +
                       context.w_g * r2 * static_cast<double>(g - x);
    // Bounded while still a double, because large weights could give a value that doesn't fit the
    // 16-bit cast below.
    const double bounded =
        std::clamp(std::trunc(raw), static_cast<double>(vel.low), static_cast<double>(vel.up));
    v = static_cast<std::int16_t>(bounded);
    const auto moved = static_cast<std::int16_t>(x + v);
    const auto clamped = std::clamp<std::int32_t>(moved, static_cast<std::int32_t>(space.low),
                                                  static_cast<std::int32_t>(space.up));
    // Drops an odd value to the even one below it: 51 becomes 50. The clamped value isn't
    // negative, so the remainder is 0 or 1.
    return static_cast<std::int16_t>(clamped - clamped % 2);
}

// Makes numIterate passes over the swarm. Bests are updated as soon as a particle is taken, so
// later particles of the same pass are already drawn towards a new global best. A stop request
// leaves the inner loop; the following passes leave it at their first test while the flag stays
// set.
bool DdrOptimizer::SearchSwarm(PsoContext& context, const StopFlag* stopFlag) {
    WriteLog(optLogPath_, std::string(kTag) + "======= start to search qos setting =======");
    for (std::uint32_t k = 1; k <= context.numIterate; ++k) {
        std::size_t i = 0;
        // Both counts live outside the inner loop, since they have to survive the retries of a
        // particle; they begin again with each pass.
        int rejections = 0;
        int writeFailures = 0;
        while (i < context.numSize) {
            if (StopRequested(stopFlag)) {
                break;
            }
            std::vector<QosPartitionConfig> records;
            // Covers the at() lookups and the opening of the random device, so that a missing
            // entry ends the search with a message instead of an uncaught exception.
            try {
                for (const auto& kind : g_stressKindPartitions) {
                    for (std::uint32_t id : kind.second) {
                        const auto mpamId = static_cast<std::int16_t>(id);
                        // Floor and ceiling have separate velocities and separate random factors,
                        // so they may cross here; TryCandidate puts that right before the write.
                        const std::int16_t floor = UpdateDimension(context, i, kind.first, mpamId, true);
                        const std::int16_t ceiling = UpdateDimension(context, i, kind.first, mpamId, false);
                        records.push_back(Record("", id, floor, ceiling));
                    }
                }
            } catch (const std::exception& e) {
                std::cerr << kTag << "Failed to calculate new pso value. Error: " << e.what() << std::endl
                          << kTag << "Get new qos conf fail." << std::endl
                          << kTag << "Failed to run pso alg." << std::endl;
                return false;
            }
            // Guards the stress run and the updates in the callback as well, with a message of its
            // own.
            try {
                const bool goOn = TryParticle(
                    context, records, "Set new qos conf fail.", "Failed to run pso alg.", rejections,
                    writeFailures, [&](const PsoPosition& position, const SampleMap& samples) {
                        // Replaced even when the new fitness is lower, as a particle has to move
                        // on; just the two bests are protected by a comparison.
                        context.positions.at(i) = position;
                        if (position.perf > context.personalBests.at(i).perf) {
                            context.personalBests.at(i) = position;
                        }
                        if (position.perf > context.globalBest.perf) {
                            context.globalBest = position;
                            g_bestPerfData = samples;
                        }
                        // Raised after the last use of i as an index. The log line then counts
                        // particles from 1.
                        ++i;
                        WriteLog(optLogPath_, std::string(kTag) +
                                                  "======= update pso num: " + std::to_string(i) +
                                                  " =======,cpu t-value: " + FixedSix(position.perf));
                    });
                if (!goOn) {
                    return false;
                }
            } catch (const std::exception& e) {
                std::cerr << kTag << "Failed to update pso. Error: " << e.what() << std::endl
                          << kTag << "Failed to run pso alg." << std::endl;
                return false;
            }
        }
        // Written once per pass, after the swarm has been gone through, so it shows the global
        // best at the end of that pass.
        LogIteration(context, k);
    }
    return true;
}

// Reports the best setting so far, not the positions of the current pass, so its fitness can't
// fall from one pass to the next.
void DdrOptimizer::LogIteration(const PsoContext& context, std::uint32_t k) const {
    WriteLog(optLogPath_, std::string(kTag) + "======= iter num: " + std::to_string(k) + " ======= ");
    WriteLog(optLogPath_,
             std::string(kTag) + "  best bwLow setting: " + FormatSetting(context.globalBest.bwLow));
    WriteLog(optLogPath_,
             std::string(kTag) + "  best bwHigh setting: " + FormatSetting(context.globalBest.bwHigh));
    WriteLog(optLogPath_, std::string(kTag) + "  best cpu perf: " + FixedSix(context.globalBest.perf));
}

// Rebuilds records from the maps of the global best and writes them in one call. A refused write
// leads to a warning and not to a failed search, since the best setting is also in the log and can
// be set by hand.
void DdrOptimizer::ApplyGlobalBest(const PsoContext& context) {
    std::vector<QosPartitionConfig> records;
    for (const auto& floor : context.globalBest.bwLow) {
        // The ids of bwLow decide which partitions are written. An id without a ceiling would get
        // its floor as ceiling, which keeps the pair in order.
        auto ceiling = context.globalBest.bwHigh.find(floor.first);
        records.push_back(
            Record("", static_cast<std::uint32_t>(static_cast<std::uint16_t>(floor.first)), floor.second,
                   ceiling == context.globalBest.bwHigh.end() ? floor.second : ceiling->second));
    }
    if (!QosControl::SetMpamBandwidth(records)) {
        std::cerr << kTag << "Failed to item qos conf." << std::endl
                  << kTag << "Warning! Failed to enable the best qos Conf, you can enable them manually."
                  << std::endl;
    }
}

}  // namespace kibo
