// The 41 metrics of the top-down tree. Every formula is computed in float, its
// operands read left to right into locals (which fixes the order of any missing-
// event lines), the operations in the order the parentheses give.
#include <cmath>
#include <memory>

#include "kibo/collectors/topdown_metric.h"

namespace kibo {

namespace {

// Evaluate sets the flag to true at these levels without reading its threshold argument, so this
// value only fills the parameter.
constexpr float kNoThresh = 0.0F;  // levels 1 and 2 are always flagged

// These constants are full names, the keys under which Evaluate publishes values and flags in the
// context. Each must equal the parent's full name, a dot and the metric's own name: Frontend_Bound
// and Fetch_Latency give the kFetchLatency string. If one side changes alone, GetMetric finds
// nothing, prints a line and returns 0.
constexpr const char* kFrontend = "Frontend_Bound";
constexpr const char* kBadSpec = "Bad_Speculation";
constexpr const char* kRetiring = "Retiring";
constexpr const char* kBackend = "Backend_Bound";
constexpr const char* kFetchLatency = "Frontend_Bound.Fetch_Latency";
constexpr const char* kBranchMispredicts = "Bad_Speculation.Branch_Mispredicts";
constexpr const char* kMachineClears = "Bad_Speculation.Machine_Clears";
constexpr const char* kCoreBound = "Backend_Bound.Core_Bound";
constexpr const char* kMemoryBound = "Backend_Bound.Memory_Bound";
constexpr const char* kResourceBound = "Backend_Bound.Resource_Bound";
// The three level 3 names below belong to metrics with level 4 children, which pass them to the
// base constructor as the parent name.
constexpr const char* kItlbMisses = "Frontend_Bound.Fetch_Latency.ITLB_Misses";
constexpr const char* kIcacheMisses = "Frontend_Bound.Fetch_Latency.ICache_Misses";
constexpr const char* kExePorts = "Backend_Bound.Core_Bound.Exe_Ports_Utilization";

// event / CPU_CYCLES, the shape of most leaves.
float PerCycle(const char* eventName, const MetricContext& context) {
    const float count = BasicMetric::GetEvent(eventName, context);
    // PerCycle is called only from formulas, and Evaluate enters a formula only after finding that
    // CPU_CYCLES is not close to zero, so the divisor is usable here. A missing count reads as 0
    // and gives 0; a count of 50 over 1000 cycles gives 0.05.
    const float cycles = BasicMetric::GetEvent("CPU_CYCLES", context);
    return count / cycles;
}

}  // namespace

// ---- Level 1 ----

FrontendBound::FrontendBound() : BasicMetric(kFrontend, "", 1) {
    // Children are computed in the order they are added. Fetch_Latency has to come first because
    // Fetch_Bandwidth subtracts its published value. Both are level 2, where Evaluate sets the
    // flag without looking up the parent's, so this constructor does not need AdoptChildren.
    AddChild("Fetch_Latency", std::make_unique<FetchLatency>());
    AddChild("Fetch_Bandwidth", std::make_unique<FetchBandwidth>());
}

// With 800 bubbles and 1000 cycles the share is 800 / 4000 = 0.2. The lambda captures the context
// alone, which works because GetEvent and GetMetric are static, and by reference, which holds
// because Evaluate calls it before returning. The result is false when the cycle count is missing
// or zero, and then nothing is published.
bool FrontendBound::Compute(MetricContext& context) {
    return Evaluate(context, "Frontend Bound", kNoThresh, [&context] {
        const float bubble = GetEvent("fetch_bubble", context);
        const float cycles = GetEvent("CPU_CYCLES", context);
        return bubble / (cycles * 4.0F);
    });
}

BadSpeculation::BadSpeculation() : BasicMetric(kBadSpec, "", 1) {
    // Machine_Clears is what Branch_Mispredicts leaves of this metric, so it has to stay second.
    AddChild("Branch_Mispredicts", std::make_unique<BranchMispredicts>());
    AddChild("Machine_Clears", std::make_unique<MachineClears>());
}

// With 2400 speculated and 2000 retired instructions in 1000 cycles this gives 400 / 4000 = 0.1.
// The divisor matches that of Frontend_Bound and Retiring, which puts the three on one scale; the
// subtraction in Backend_Bound relies on that.
bool BadSpeculation::Compute(MetricContext& context) {
    return Evaluate(context, "Bad Speculation", kNoThresh, [&context] {
        const float spec = GetEvent("INST_SPEC", context);
        const float retired = GetEvent("INST_RETIRED", context);
        const float cycles = GetEvent("CPU_CYCLES", context);
        return (spec - retired) / (cycles * 4.0F);
    });
}

Retiring::Retiring() : BasicMetric(kRetiring, "", 1) {}

// For 2000 retired instructions in 1000 cycles the share is 2000 / 4000 = 0.5. This metric has no
// children, so the walk ends here.
bool Retiring::Compute(MetricContext& context) {
    return Evaluate(context, "Retiring", kNoThresh, [&context] {
        const float retired = GetEvent("INST_RETIRED", context);
        const float cycles = GetEvent("CPU_CYCLES", context);
        return retired / (cycles * 4.0F);
    });
}

BackendBound::BackendBound() : BasicMetric(kBackend, "", 1) {
    // These three children read events and the published Backend_Bound value but not each other,
    // so their order does not affect the results.
    AddChild("Core_Bound", std::make_unique<CoreBound>());
    AddChild("Memory_Bound", std::make_unique<MemoryBound>());
    AddChild("Resource_Bound", std::make_unique<ResourceBound>());
}

// Takes what the other three level 1 metrics leave of 1: with 0.2, 0.1 and 0.5 it is 1 - 0.8 =
// 0.2. They must be in the context already, which the child order in TopDown ensures. One that was
// not published would count as 0, and its share would end up here.
bool BackendBound::Compute(MetricContext& context) {
    return Evaluate(context, "Backend Bound", kNoThresh, [&context] {
        const float frontend = GetMetric(kFrontend, context);
        const float badSpec = GetMetric(kBadSpec, context);
        const float retiring = GetMetric(kRetiring, context);
        return 1.0F - ((frontend + badSpec) + retiring);
    });
}

// ---- Level 2 ----

FetchLatency::FetchLatency() : BasicMetric("Fetch_Latency", kFrontend, 2) {
    // Each make_unique runs the child's own constructor, which adds the grandchildren, so building
    // the root builds the whole tree.
    AddChild("ITLB_Misses", std::make_unique<ITLBMisses>());
    AddChild("ICache_Misses", std::make_unique<ICacheMisses>());
    AddChild("BP_Misp_Flush", std::make_unique<BPMispFlush>());
    AddChild("OOO_Flush", std::make_unique<OOOFlush>());
    AddChild("SP_Flush", std::make_unique<SPFlush>());
    // Has to follow the last AddChild, because it walks the children present at that moment. A
    // child added afterwards would not be handed the parent name that Evaluate uses to look up the
    // parent's flag.
    AdoptChildren();
}

// Uses the same divisor as Frontend_Bound so that the two can be subtracted: 600 bubbles over 1000
// cycles give 600 / 4000 = 0.15.
bool FetchLatency::Compute(MetricContext& context) {
    return Evaluate(context, "Fetch Latency", kNoThresh, [&context] {
        const float bubbles = GetEvent("FetchBubbles_ExceedMIW", context);
        const float cycles = GetEvent("CPU_CYCLES", context);
        return bubbles / (cycles * 4.0F);
    });
}

FetchBandwidth::FetchBandwidth() : BasicMetric("Fetch_Bandwidth", kFrontend, 2) {}

// Has no event of its own. It is the rest of Frontend_Bound, 0.2 - 0.15 = 0.05, so the two
// children add up to the parent apart from rounding.
bool FetchBandwidth::Compute(MetricContext& context) {
    return Evaluate(context, "Fetch Bandwidth", kNoThresh, [&context] {
        const float frontend = GetMetric(kFrontend, context);
        const float latency = GetMetric(kFetchLatency, context);
        return frontend - latency;
    });
}

BranchMispredicts::BranchMispredicts() : BasicMetric("Branch_Mispredicts", kBadSpec, 2) {
    AddChild("Indirect_Branch", std::make_unique<IndirectBranch>());
    AddChild("Push_Branch", std::make_unique<PushBranch>());
    AddChild("Pop_Branch", std::make_unique<PopBranch>());
    // Other_Branch reads the published Push_Branch and Pop_Branch values, so it must be added
    // after both.
    AddChild("Other_Branch", std::make_unique<OtherBranch>());
    AdoptChildren();
}

// Splits Bad_Speculation by the mispredicts' share of mispredicts plus flushes. With 30
// mispredicts, 10 flushes and a parent of 0.1 it gives 30 / 40 * 0.1 = 0.075.
bool BranchMispredicts::Compute(MetricContext& context) {
    return Evaluate(context, "Branch Mispredicts", kNoThresh, [&context] {
        const float mispred = GetEvent("BR_MIS_PRED", context);
        // Looks the same event up again for its second place in the formula. When the event is
        // missing, its line is therefore printed twice.
        const float mispred2 = GetEvent("BR_MIS_PRED", context);
        const float oooFlush = GetEvent("ooo_flush_r4", context);
        const float badSpec = GetMetric(kBadSpec, context);
        return (mispred / (mispred2 + oooFlush)) * badSpec;
    });
}

MachineClears::MachineClears() : BasicMetric("Machine_Clears", kBadSpec, 2) {
    AddChild("Nuke_Flush", std::make_unique<NukeFlush>());
    AddChild("Other_Flush", std::make_unique<OtherFlush>());
    AdoptChildren();
}

// The rest of Bad_Speculation after Branch_Mispredicts, for example 0.1 - 0.075 = 0.025. Both
// values must already be published.
bool MachineClears::Compute(MetricContext& context) {
    return Evaluate(context, "Machine Clears", kNoThresh, [&context] {
        const float badSpec = GetMetric(kBadSpec, context);
        const float mispredicts = GetMetric(kBranchMispredicts, context);
        return badSpec - mispredicts;
    });
}

CoreBound::CoreBound() : BasicMetric("Core_Bound", kBackend, 2) {
    AddChild("Divider", std::make_unique<Divider>());
    AddChild("FSU_Stall", std::make_unique<FSUStall>());
    // Exe_Ports_Utilization subtracts the published Divider and FSU_Stall values, so it has to be
    // the last of the three.
    AddChild("Exe_Ports_Utilization", std::make_unique<ExePortsUtilization>());
    AdoptChildren();
}

// Removes load, store and resource stalls from the execution stalls, then scales the rest by the
// parent. With 500 stall cycles, 150 for loads, 50 for stores, 100 for resources, 1000 cycles and
// a Backend_Bound of 0.2, it gives 200 / 1000 * 0.2 = 0.04.
bool CoreBound::Compute(MetricContext& context) {
    return Evaluate(context, "Core Bound", kNoThresh, [&context] {
        const float exeStall = GetEvent("exe_stall_cycle", context);
        const float anyLoad = GetEvent("memstall_anyload", context);
        const float anyStore = GetEvent("memstall_anystore", context);
        const float resource = GetEvent("resource_bound", context);
        const float cycles = GetEvent("CPU_CYCLES", context);
        const float backend = GetMetric(kBackend, context);
        return ((((exeStall - anyLoad) - anyStore) - resource) / cycles) * backend;
    });
}

MemoryBound::MemoryBound() : BasicMetric("Memory_Bound", kBackend, 2) {
    AddChild("L1_Bound", std::make_unique<L1Bound>());
    AddChild("L2_Bound", std::make_unique<L2Bound>());
    // The key only files the child in the map and the order list. The metric publishes under the
    // name from its own constructor, here Backend_Bound.Memory_Bound.DRAM_Bound.
    AddChild("DRAMBound", std::make_unique<DRAMBound>());
    AddChild("Store_Bound", std::make_unique<StoreBound>());
    AdoptChildren();
}

// With 150 load and 50 store stall cycles in 1000 and a parent of 0.2 this is 200 / 1000 * 0.2 =
// 0.04. Core_Bound subtracts the same two events, so a stall cycle counted here is not counted
// there.
bool MemoryBound::Compute(MetricContext& context) {
    return Evaluate(context, "Memory Bound", kNoThresh, [&context] {
        const float anyLoad = GetEvent("memstall_anyload", context);
        const float anyStore = GetEvent("memstall_anystore", context);
        const float cycles = GetEvent("CPU_CYCLES", context);
        const float backend = GetMetric(kBackend, context);
        return ((anyLoad + anyStore) / cycles) * backend;
    });
}

ResourceBound::ResourceBound() : BasicMetric("Resource_Bound", kBackend, 2) {
    AddChild("Sync_Stall", std::make_unique<SyncStall>());
    AddChild("Rob_Stall", std::make_unique<RobStall>());
    AddChild("Ptag_Stall", std::make_unique<PtagStall>());
    AddChild("SaveOpQ_Stall", std::make_unique<SaveOpQStall>());
    AddChild("PC_buffer_stall", std::make_unique<PCbufferstall>());
    AdoptChildren();
}

// With 100 stall cycles in 1000 and a parent of 0.2 this is 0.02. Together with Core_Bound and
// Memory_Bound the sum is exe_stall_cycle / CPU_CYCLES * Backend_Bound, here 0.04 + 0.04 + 0.02 =
// 0.1, because the subtracted events cancel out. Changing the events in one of the three formulas
// breaks that balance.
bool ResourceBound::Compute(MetricContext& context) {
    return Evaluate(context, "Resource Bound", kNoThresh, [&context] {
        const float resource = GetEvent("resource_bound", context);
        const float cycles = GetEvent("CPU_CYCLES", context);
        const float backend = GetMetric(kBackend, context);
        return (resource / cycles) * backend;
    });
}

// ---- Level 3 ----

ITLBMisses::ITLBMisses() : BasicMetric("ITLB_Misses", kFetchLatency, 3) {
    AddChild("L1_ITBL_MISS", std::make_unique<L1ITBLMISS>());
    AddChild("L2_ITBL_MISS", std::make_unique<L2ITBLMISS>());
    AdoptChildren();
}

// Accesses without a refill weigh 15 and refills weigh 100. With 20 accesses, 4 of them refills,
// and 10000 cycles: (16 * 15 + 4 * 100) / 10000 = 0.064. The two children each take one of these
// terms, so the weights must be changed in step with theirs.
bool ITLBMisses::Compute(MetricContext& context) {
    // From level 3 on the threshold matters: Evaluate passes it to IsOverThresh together with the
    // parent's flag.
    return Evaluate(context, "ITLB Misses", 0.05F, [&context] {
        const float tlb = GetEvent("L2I_TLB", context);
        const float refill = GetEvent("L2I_TLB_REFILL", context);
        const float refill2 = GetEvent("L2I_TLB_REFILL", context);
        const float cycles = GetEvent("CPU_CYCLES", context);
        return ((tlb - refill) * 15.0F + refill2 * 100.0F) / cycles;
    });
}

ICacheMisses::ICacheMisses() : BasicMetric("ICache_Misses", kFetchLatency, 3) {
    AddChild("L1_ICache_MISS", std::make_unique<L1ICacheMISS>());
    AddChild("L2_ICache_MISS", std::make_unique<L2ICacheMISS>());
    AdoptChildren();
}

// Same scheme and weights as ITLB_Misses, on the cache events. With 50 accesses, 10 refills and
// 10000 cycles: (40 * 15 + 10 * 100) / 10000 = 0.16.
bool ICacheMisses::Compute(MetricContext& context) {
    return Evaluate(context, "ICache Misses", 0.05F, [&context] {
        const float cache = GetEvent("L2I_CACHE", context);
        const float refill = GetEvent("L2I_CACHE_REFILL", context);
        const float refill2 = GetEvent("L2I_CACHE_REFILL", context);
        const float cycles = GetEvent("CPU_CYCLES", context);
        return ((cache - refill) * 15.0F + refill2 * 100.0F) / cycles;
    });
}

BPMispFlush::BPMispFlush() : BasicMetric("BP_Misp_Flush", kFetchLatency, 3) {}

// Each mispredict weighs 5, so 30 of them in 1000 cycles give 150 / 1000 = 0.15. BR_MIS_PRED also
// feeds Branch_Mispredicts, in another branch of the tree.
bool BPMispFlush::Compute(MetricContext& context) {
    return Evaluate(context, "BP Misp Flush", 0.05F, [&context] {
        const float mispred = GetEvent("BR_MIS_PRED", context);
        const float cycles = GetEvent("CPU_CYCLES", context);
        return (mispred * 5.0F) / cycles;
    });
}

OOOFlush::OOOFlush() : BasicMetric("OOO_Flush", kFetchLatency, 3) {}

// Applies the same weight of 5 as BP_Misp_Flush, to the flush count: 10 flushes in 1000 cycles
// give 0.05.
bool OOOFlush::Compute(MetricContext& context) {
    return Evaluate(context, "OOO Flush", 0.05F, [&context] {
        const float flush = GetEvent("ooo_flush_r4", context);
        const float cycles = GetEvent("CPU_CYCLES", context);
        return (flush * 5.0F) / cycles;
    });
}

SPFlush::SPFlush() : BasicMetric("SP_Flush", kFetchLatency, 3) {}

// Follows the two flush metrics before it, again with a weight of 5 per counted event.
bool SPFlush::Compute(MetricContext& context) {
    return Evaluate(context, "SP Flush", 0.05F, [&context] {
        const float sp = GetEvent("IF_BP_PRED_BR_SP", context);
        const float cycles = GetEvent("CPU_CYCLES", context);
        return (sp * 5.0F) / cycles;
    });
}

IndirectBranch::IndirectBranch() : BasicMetric("Indirect_Branch", kBranchMispredicts, 3) {}

// A share of the mispredicted branches, not of cycles: 6 out of 30 give 0.2. Evaluate still
// demands a nonzero CPU_CYCLES, although the formula does not use it.
bool IndirectBranch::Compute(MetricContext& context) {
    return Evaluate(context, "Indirect Branch", 0.05F, [&context] {
        const float indirect = GetEvent("IF_BP_MISP_BR_IND", context);
        const float mispred = GetEvent("BR_MIS_PRED", context);
        return indirect / mispred;
    });
}

PushBranch::PushBranch() : BasicMetric("Push_Branch", kBranchMispredicts, 3) {}

// Adds two events before dividing by the mispredicts, so 4 and 2 against 30 give 6 / 30 = 0.2.
bool PushBranch::Compute(MetricContext& context) {
    return Evaluate(context, "Push Branch", 0.05F, [&context] {
        const float bl = GetEvent("IF_BR_BL_SPEC", context);
        const float lp = GetEvent("IF_BP_PRED_BR_LP", context);
        const float mispred = GetEvent("BR_MIS_PRED", context);
        return (bl + lp) / mispred;
    });
}

PopBranch::PopBranch() : BasicMetric("Pop_Branch", kBranchMispredicts, 3) {}

// Uses the same divisor as Push_Branch; a count of 3 against 30 mispredicts gives 0.1.
bool PopBranch::Compute(MetricContext& context) {
    return Evaluate(context, "Pop Branch", 0.05F, [&context] {
        const float ret = GetEvent("IF_BP_PRED_BR_RET", context);
        const float mispred = GetEvent("BR_MIS_PRED", context);
        return ret / mispred;
    });
}

OtherBranch::OtherBranch() : BasicMetric("Other_Branch", kBranchMispredicts, 3) {}

// Works on published values alone, so the parent and the Push_Branch and Pop_Branch siblings must
// have been computed before it. The two sibling keys are spelled out here and have to follow any
// renaming of those metrics.
bool OtherBranch::Compute(MetricContext& context) {
    return Evaluate(context, "Other Branch", 0.05F, [&context] {
        const float mispredicts = GetMetric(kBranchMispredicts, context);
        const float push = GetMetric("Bad_Speculation.Branch_Mispredicts.Push_Branch", context);
        const float pop = GetMetric("Bad_Speculation.Branch_Mispredicts.Pop_Branch", context);
        return (mispredicts - push) - pop;
    });
}

NukeFlush::NukeFlush() : BasicMetric("Nuke_Flush", kMachineClears, 3) {}

// The part of the flushes counted by nuke_flush: 3 out of 10 give 0.3.
bool NukeFlush::Compute(MetricContext& context) {
    return Evaluate(context, "Nuke Flush", 0.05F, [&context] {
        const float nuke = GetEvent("nuke_flush", context);
        const float flush = GetEvent("ooo_flush_r4", context);
        return nuke / flush;
    });
}

OtherFlush::OtherFlush() : BasicMetric("Other_Flush", kMachineClears, 3) {}

// The complement of Nuke_Flush, computed from the events and not from its published value, so the
// order of the two is free. With 10 flushes and 3 nukes it gives 7 / 10 = 0.7.
bool OtherFlush::Compute(MetricContext& context) {
    return Evaluate(context, "Other Flush", 0.05F, [&context] {
        const float flush = GetEvent("ooo_flush_r4", context);
        const float nuke = GetEvent("nuke_flush", context);
        const float flush2 = GetEvent("ooo_flush_r4", context);
        return (flush - nuke) / flush2;
    });
}

Divider::Divider() : BasicMetric("Divider", kCoreBound, 3) {}

// With 250 stall cycles in 1000 the value is 0.25, which is above the 0.2 threshold passed here.
bool Divider::Compute(MetricContext& context) {
    return Evaluate(context, "Divider", 0.2F, [&context] { return PerCycle("exe_stall_div", context); });
}

FSUStall::FSUStall() : BasicMetric("FSU_Stall", kCoreBound, 3) {}

bool FSUStall::Compute(MetricContext& context) {
    return Evaluate(context, "FSU_Stall", 0.05F, [&context] { return PerCycle("fsu_stall", context); });
}

ExePortsUtilization::ExePortsUtilization() : BasicMetric("Exe_Ports_Utilization", kCoreBound, 3) {
    AddChild("ALU_Ports_Utilized", std::make_unique<ALUPortsUtilized>());
    AddChild("LS_Ports_Utilized", std::make_unique<LSPortsUtilized>());
    AddChild("FSU_Ports_Utilized", std::make_unique<FSUPortsUtilized>());
    AdoptChildren();
}

// The rest of Core_Bound after its two siblings; there is no event for it. Its own value and flag
// are published before its three children run.
bool ExePortsUtilization::Compute(MetricContext& context) {
    // The label appears only in the message for a zero cycle count. The context key comes from the
    // name given to the constructor, so the two may differ.
    return Evaluate(context, "Ports Utilization", 0.2F, [&context] {
        const float core = GetMetric(kCoreBound, context);
        const float divider = GetMetric("Backend_Bound.Core_Bound.Divider", context);
        const float fsu = GetMetric("Backend_Bound.Core_Bound.FSU_Stall", context);
        return (core - divider) - fsu;
    });
}

L1Bound::L1Bound() : BasicMetric("L1_Bound", kMemoryBound, 3) {}

bool L1Bound::Compute(MetricContext& context) {
    return Evaluate(context, "L1_Bound", 0.1F, [&context] {
        const float anyLoad = GetEvent("memstall_anyload", context);
        const float anyStore = GetEvent("memstall_anystore", context);
        const float cycles = GetEvent("CPU_CYCLES", context);
        return (anyLoad + anyStore) / cycles;
    });
}

L2Bound::L2Bound() : BasicMetric("L2_Bound", kMemoryBound, 3) {}

// The only formula with a lower limit. With 150 load stalls, 120 of them L1 misses, and 1000
// cycles it gives 0.03; if the miss count is the larger one, the negative quotient becomes 0.
bool L2Bound::Compute(MetricContext& context) {
    return Evaluate(context, "L2_Bound", 0.05F, [&context] {
        const float anyLoad = GetEvent("memstall_anyload", context);
        const float l1Miss = GetEvent("memstall_L1miss", context);
        const float cycles = GetEvent("CPU_CYCLES", context);
        const float quotient = (anyLoad - l1Miss) / cycles;
        // Not below +0.0; a not-a-number quotient stays one.
        if (std::isnan(quotient)) {
            // Needed because every comparison with NaN is false, so the line below would turn it
            // into 0.
            return quotient;
        }
        return quotient > 0.0F ? quotient : 0.0F;
    });
}

DRAMBound::DRAMBound() : BasicMetric("DRAM_Bound", kMemoryBound, 3) {}

bool DRAMBound::Compute(MetricContext& context) {
    return Evaluate(context, "DRAMBound", 0.1F, [&context] { return PerCycle("memstall_L2miss", context); });
}

StoreBound::StoreBound() : BasicMetric("Store_Bound", kMemoryBound, 3) {}

// Plain stall cycles over cycles, without the Backend_Bound factor that Memory_Bound applies to
// the same event: 50 in 1000 give 0.05.
bool StoreBound::Compute(MetricContext& context) {
    return Evaluate(context, "Store_Bound", 0.2F,
                    [&context] { return PerCycle("memstall_anystore", context); });
}

SyncStall::SyncStall() : BasicMetric("Sync_Stall", kResourceBound, 3) {}

// This leaf and its siblings under Resource_Bound are plain shares of cycles, while the parent is
// also scaled by Backend_Bound, so they need not add up to it.
bool SyncStall::Compute(MetricContext& context) {
    return Evaluate(context, "Sync Stall", 0.05F, [&context] { return PerCycle("sync_stall", context); });
}

RobStall::RobStall() : BasicMetric("Rob_Stall", kResourceBound, 3) {}

bool RobStall::Compute(MetricContext& context) {
    return Evaluate(context, "Rob Stall", 0.05F, [&context] { return PerCycle("rob_stall", context); });
}

PtagStall::PtagStall() : BasicMetric("Ptag_Stall", kResourceBound, 3) {}

// Adds three stall events before dividing: 20, 10 and 5 in 1000 cycles give 0.035. A missing event
// counts as 0 and the other two still contribute.
bool PtagStall::Compute(MetricContext& context) {
    return Evaluate(context, "Ptag_Stall", 0.05F, [&context] {
        const float intPtag = GetEvent("Int_ptag_stall", context);
        const float ccPtag = GetEvent("cc_ptag_stall", context);
        const float vfpPtag = GetEvent("vfp_ptag_stall", context);
        const float cycles = GetEvent("CPU_CYCLES", context);
        return ((intPtag + ccPtag) + vfpPtag) / cycles;
    });
}

SaveOpQStall::SaveOpQStall() : BasicMetric("SaveOpQ_Stall", kResourceBound, 3) {}

bool SaveOpQStall::Compute(MetricContext& context) {
    return Evaluate(context, "SaveOpQ_Stall", 0.05F,
                    [&context] { return PerCycle("saveop_queue_stall", context); });
}

PCbufferstall::PCbufferstall() : BasicMetric("PC_buffer_stall", kResourceBound, 3) {}

bool PCbufferstall::Compute(MetricContext& context) {
    return Evaluate(context, "PC_buffer_stall", 0.05F,
                    [&context] { return PerCycle("pcbuf_stall", context); });
}

// ---- Level 4 ----

L1ITBLMISS::L1ITBLMISS() : BasicMetric("L1_ITBL_MISS", kItlbMisses, 4) {}

// The first term of ITLB_Misses alone. With 20 accesses, 4 refills and 10000 cycles: 16 * 15 /
// 10000 = 0.024.
bool L1ITBLMISS::Compute(MetricContext& context) {
    return Evaluate(context, "L1_ITBL_MISS", 0.1F, [&context] {
        const float tlb = GetEvent("L2I_TLB", context);
        const float refill = GetEvent("L2I_TLB_REFILL", context);
        const float cycles = GetEvent("CPU_CYCLES", context);
        return ((tlb - refill) * 15.0F) / cycles;
    });
}

L2ITBLMISS::L2ITBLMISS() : BasicMetric("L2_ITBL_MISS", kItlbMisses, 4) {}

// The second term of ITLB_Misses, 4 * 100 / 10000 = 0.04 for the same counts. With the 0.024 of
// L1_ITBL_MISS it makes up the parent's 0.064.
bool L2ITBLMISS::Compute(MetricContext& context) {
    return Evaluate(context, "L2_ITBL_MISS", 0.1F, [&context] {
        const float refill = GetEvent("L2I_TLB_REFILL", context);
        const float cycles = GetEvent("CPU_CYCLES", context);
        return (refill * 100.0F) / cycles;
    });
}

L1ICacheMISS::L1ICacheMISS() : BasicMetric("L1_ICache_MISS", kIcacheMisses, 4) {}

// The non-refill term of ICache_Misses: with 50 accesses, 10 refills and 10000 cycles, 40 * 15 /
// 10000 = 0.06.
bool L1ICacheMISS::Compute(MetricContext& context) {
    return Evaluate(context, "L1_ICache_MISS", 0.1F, [&context] {
        const float cache = GetEvent("L2I_CACHE", context);
        const float refill = GetEvent("L2I_CACHE_REFILL", context);
        const float cycles = GetEvent("CPU_CYCLES", context);
        return ((cache - refill) * 15.0F) / cycles;
    });
}

L2ICacheMISS::L2ICacheMISS() : BasicMetric("L2_ICache_MISS", kIcacheMisses, 4) {}

// The refill term of ICache_Misses: 10 * 100 / 10000 = 0.1, which together with 0.06 gives the
// parent's 0.16.
bool L2ICacheMISS::Compute(MetricContext& context) {
    return Evaluate(context, "L2_ICache_MISS", 0.1F, [&context] {
        const float refill = GetEvent("L2I_CACHE_REFILL", context);
        const float cycles = GetEvent("CPU_CYCLES", context);
        return (refill * 100.0F) / cycles;
    });
}

// Publishes under ALU_BRU_Ports_Utilized below kExePorts, while the parent files it under the key
// ALU_Ports_Utilized. Code that reads the value from the context needs the former.
ALUPortsUtilized::ALUPortsUtilized() : BasicMetric("ALU_BRU_Ports_Utilized", kExePorts, 4) {}

bool ALUPortsUtilized::Compute(MetricContext& context) {
    return Evaluate(context, "ALU_Ports_Utilized", 0.2F,
                    [&context] { return PerCycle("alu_isq_stall", context); });
}

LSPortsUtilized::LSPortsUtilized() : BasicMetric("LS_Ports_Utilized", kExePorts, 4) {}

// The flag also depends on that of Exe_Ports_Utilization, which Evaluate stores before it descends
// to this level.
bool LSPortsUtilized::Compute(MetricContext& context) {
    return Evaluate(context, "LS_Ports_Utilized", 0.2F,
                    [&context] { return PerCycle("lsu_isq_stall", context); });
}

FSUPortsUtilized::FSUPortsUtilized() : BasicMetric("FSU_Ports_Utilized", kExePorts, 4) {}

bool FSUPortsUtilized::Compute(MetricContext& context) {
    return Evaluate(context, "FSU_Ports_Utilized", 0.2F,
                    [&context] { return PerCycle("fsu_isq_stall", context); });
}

}  // namespace kibo
