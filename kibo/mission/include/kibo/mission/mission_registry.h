/*
 * Maps mission names to factories, with a separate table for collectors, analyzers, optimizers and
 * comparators. An Add call stores a factory for one concrete class; a caller later finds it
 * through the const accessors and calls it with a list, which then owns the new mission. The
 * object carries the name passed at that call, so callers should pass the key they looked up.
 */
#ifndef KIBO_MISSION_MISSION_REGISTRY_H
#define KIBO_MISSION_MISSION_REGISTRY_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kibo/mission/basic_analyzer.h"
#include "kibo/mission/basic_collector.h"
#include "kibo/mission/basic_comparator.h"
#include "kibo/mission/basic_optimizer.h"

namespace kibo {

using CollectorList = std::vector<std::unique_ptr<BasicCollector>>;
using AnalyzerList = std::vector<std::unique_ptr<BasicAnalyzer>>;
using OptimizerList = std::vector<std::unique_ptr<BasicOptimizer>>;
using ComparatorList = std::vector<std::unique_ptr<BasicComparator>>;

// The four name-to-factory tables. Lookup is by the exact, case-sensitive name; a
// factory builds the mission under that name and appends it to the list it is given.
class MissionRegistry {
  public:
    using CollectorFactory = std::function<void(const std::string& name, CollectorList& list)>;
    using AnalyzerFactory = std::function<void(const std::string& name, AnalyzerList& list)>;
    using OptimizerFactory = std::function<void(const std::string& name, OptimizerList& list)>;
    using ComparatorFactory =
        std::function<void(const std::string& name, const VersionMap& versionMap, ComparatorList& list)>;

    // T must derive from BasicCollector and be constructible from a name, or the call does not
    // compile. Adding a name a second time replaces its earlier factory.
    template <typename T>
    void AddCollector(const std::string& name) {
        // Nothing is captured: the class is fixed by T at compile time, and the name arrives as an
        // argument.
        collectorFactories_[name] = [](const std::string& n, CollectorList& list) {
            list.push_back(std::make_unique<T>(n));
        };
    }
    template <typename T>
    void AddAnalyzer(const std::string& name) {
        analyzerFactories_[name] = [](const std::string& n, AnalyzerList& list) {
            list.push_back(std::make_unique<T>(n));
        };
    }
    template <typename T>
    void AddOptimizer(const std::string& name) {
        optimizerFactories_[name] = [](const std::string& n, OptimizerList& list) {
            list.push_back(std::make_unique<T>(n));
        };
    }
    template <typename T>
    void AddComparator(const std::string& name) {
        // Comparators also need the version map when they are built; BasicComparator copies it, so
        // the caller's map need not outlive the call.
        comparatorFactories_[name] = [](const std::string& n, const VersionMap& versions,
                                        ComparatorList& list) {
            list.push_back(std::make_unique<T>(n, versions));
        };
    }

    // The accessors return references into the registry, so they are valid only as long as it
    // lives.
    const std::map<std::string, CollectorFactory>& Collectors() const { return collectorFactories_; }
    const std::map<std::string, AnalyzerFactory>& Analyzers() const { return analyzerFactories_; }
    const std::map<std::string, OptimizerFactory>& Optimizers() const { return optimizerFactories_; }
    const std::map<std::string, ComparatorFactory>& Comparators() const { return comparatorFactories_; }

  private:
    // Ordered maps, so walking a table visits the names in sorted order.
    std::map<std::string, CollectorFactory> collectorFactories_;
    std::map<std::string, AnalyzerFactory> analyzerFactories_;
    std::map<std::string, OptimizerFactory> optimizerFactories_;
    std::map<std::string, ComparatorFactory> comparatorFactories_;
};

}  // namespace kibo

#endif
