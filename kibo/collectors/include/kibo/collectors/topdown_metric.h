#ifndef KIBO_COLLECTORS_TOPDOWN_METRIC_H
#define KIBO_COLLECTORS_TOPDOWN_METRIC_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kibo {

// Event sums of one perf run and the results of one evaluation of the metric tree.
struct MetricContext {
    MetricContext();

    std::unordered_map<std::string, float> events;   // event name -> summed count
    std::unordered_map<std::string, float> values;   // metric full name -> value
    std::unordered_map<std::string, bool> threshes;  // metric full name -> flag
    std::string bottleneck;                          // full name chosen by the descent
};

// A node of the top-down tree. Compute stores the node's value and flag in the
// context under its full name, then computes its children in their fixed order.
class BasicMetric {
  public:
    virtual ~BasicMetric();
    BasicMetric(const BasicMetric&) = delete;
    BasicMetric& operator=(const BasicMetric&) = delete;

    // False when the cycle count is zero (nothing stored, no child computed).
    virtual bool Compute(MetricContext& context) = 0;

    std::string GetName() const { return name_; }
    std::string GetFullName() const { return fullName_; }
    float GetValue() const { return value_; }
    void SetParentName(const std::string& parentName) { parentName_ = parentName; }
    // value > threshold and the flag.
    bool IsOverThresh(const float& threshold, bool flag) const { return value_ > threshold && flag; }

    // Lookups that report a missing entry and yield 0 / false; none inserts.
    static float GetEvent(const std::string& eventName, const MetricContext& context);
    static float GetMetric(const std::string& fullName, const MetricContext& context);
    static bool GetThresh(const std::string& fullName, const MetricContext& context);

  protected:
    // A level-1 metric passes an empty parent; its full name is its name.
    BasicMetric(const std::string& name, const std::string& parentFullName, std::int32_t level);

    // Children are computed in the order in which they are added.
    void AddChild(const std::string& key, std::unique_ptr<BasicMetric> child);
    // Sets parentName of every child to this node's full name (children of level 3 and 4).
    void AdoptChildren();
    // The common evaluation: cycle guard with the label, the formula, the flag
    // (threshold for levels 3 and 4), the stores, then the children.
    bool Evaluate(MetricContext& context, const char* label, float threshold,
                  const std::function<float()>& formula);
    void ComputeChildren(MetricContext& context);

  private:
    std::unordered_map<std::string, std::unique_ptr<BasicMetric>> children_;
    std::string name_;
    std::string fullName_;
    std::string parentName_;
    std::int32_t level_;
    bool thresh_{true};
    float value_{0.0F};
    std::vector<std::string> childOrder_;
};

// The root: its four level-1 children are computed, nothing is stored for it.
class TopDown final : public BasicMetric {
  public:
    TopDown();
    bool Compute(MetricContext& context) override;
};

#define KIBO_TOPDOWN_METRIC(ClassName)                 \
    class ClassName final : public BasicMetric {       \
      public:                                          \
        ClassName();                                   \
        bool Compute(MetricContext& context) override; \
    }

// Level 1.
KIBO_TOPDOWN_METRIC(FrontendBound);
KIBO_TOPDOWN_METRIC(BadSpeculation);
KIBO_TOPDOWN_METRIC(Retiring);
KIBO_TOPDOWN_METRIC(BackendBound);
// Level 2.
KIBO_TOPDOWN_METRIC(FetchLatency);
KIBO_TOPDOWN_METRIC(FetchBandwidth);
KIBO_TOPDOWN_METRIC(BranchMispredicts);
KIBO_TOPDOWN_METRIC(MachineClears);
KIBO_TOPDOWN_METRIC(CoreBound);
KIBO_TOPDOWN_METRIC(MemoryBound);
KIBO_TOPDOWN_METRIC(ResourceBound);
// Level 3.
KIBO_TOPDOWN_METRIC(ITLBMisses);
KIBO_TOPDOWN_METRIC(ICacheMisses);
KIBO_TOPDOWN_METRIC(BPMispFlush);
KIBO_TOPDOWN_METRIC(OOOFlush);
KIBO_TOPDOWN_METRIC(SPFlush);
KIBO_TOPDOWN_METRIC(IndirectBranch);
KIBO_TOPDOWN_METRIC(PushBranch);
KIBO_TOPDOWN_METRIC(PopBranch);
KIBO_TOPDOWN_METRIC(OtherBranch);
KIBO_TOPDOWN_METRIC(NukeFlush);
KIBO_TOPDOWN_METRIC(OtherFlush);
KIBO_TOPDOWN_METRIC(Divider);
KIBO_TOPDOWN_METRIC(FSUStall);
KIBO_TOPDOWN_METRIC(ExePortsUtilization);
KIBO_TOPDOWN_METRIC(L1Bound);
KIBO_TOPDOWN_METRIC(L2Bound);
KIBO_TOPDOWN_METRIC(DRAMBound);
KIBO_TOPDOWN_METRIC(StoreBound);
KIBO_TOPDOWN_METRIC(SyncStall);
KIBO_TOPDOWN_METRIC(RobStall);
KIBO_TOPDOWN_METRIC(PtagStall);
KIBO_TOPDOWN_METRIC(SaveOpQStall);
KIBO_TOPDOWN_METRIC(PCbufferstall);
// Level 4.
KIBO_TOPDOWN_METRIC(L1ITBLMISS);
KIBO_TOPDOWN_METRIC(L2ITBLMISS);
KIBO_TOPDOWN_METRIC(L1ICacheMISS);
KIBO_TOPDOWN_METRIC(L2ICacheMISS);
KIBO_TOPDOWN_METRIC(ALUPortsUtilized);
KIBO_TOPDOWN_METRIC(LSPortsUtilized);
KIBO_TOPDOWN_METRIC(FSUPortsUtilized);

#undef KIBO_TOPDOWN_METRIC

}  // namespace kibo

#endif
