/*
 * Computes a tree of metrics over one shared context, from which formulas read events and to which
 * each evaluated metric adds its value and flag. TopDown::Compute starts the walk; Evaluate checks
 * the cycle count, runs the formula, publishes the result and then descends, so a parent's result
 * is there before its children need it. Siblings run in the order they were added, because some
 * formulas subtract a sibling's value.
 */
#include "kibo/collectors/topdown_metric.h"

#include <cfloat>
#include <cmath>
#include <iostream>
#include <string>
#include <unordered_map>
#include <utility>

namespace kibo {

namespace {

// The value under key, or fallback after "[TopdownCollector] <what> don't contain <key>".
template <typename Value>
Value Lookup(const std::unordered_map<std::string, Value>& map, const std::string& key, const char* what,
             Value fallback) {
    auto it = map.find(key);
    if (it != map.end()) {
        return it->second;
    }
    std::cerr << "[TopdownCollector] " << what << " don't contain " << key << '\n';
    return fallback;
}

}  // namespace

MetricContext::MetricContext() {
    events.max_load_factor(1.0F);
    values.max_load_factor(1.0F);
    threshes.max_load_factor(1.0F);
}

BasicMetric::BasicMetric(const std::string& name, const std::string& parentFullName, std::int32_t level)
    : name_(name), fullName_(parentFullName.empty() ? name : parentFullName + "." + name), level_(level) {
    children_.max_load_factor(1.0F);
}

BasicMetric::~BasicMetric() = default;

float BasicMetric::GetEvent(const std::string& eventName, const MetricContext& context) {
    return Lookup(context.events, eventName, "Event", 0.0F);
}

float BasicMetric::GetMetric(const std::string& fullName, const MetricContext& context) {
    return Lookup(context.values, fullName, "Metric", 0.0F);
}

bool BasicMetric::GetThresh(const std::string& fullName, const MetricContext& context) {
    return Lookup(context.threshes, fullName, "Thresh", false);
}

// Keys must be unique within a parent: a repeated key replaces the earlier child but is listed
// twice, so the new one would be computed twice.
void BasicMetric::AddChild(const std::string& key, std::unique_ptr<BasicMetric> child) {
    childOrder_.push_back(key);
    children_[key] = std::move(child);
}

void BasicMetric::AdoptChildren() {
    for (auto& kv : children_) {
        kv.second->SetParentName(fullName_);
    }
}

bool BasicMetric::Evaluate(MetricContext& context, const char* label, float threshold,
                           const std::function<float()>& formula) {
    const float cycles = GetEvent("CPU_CYCLES", context);
    // Returning here skips the formula and the whole subtree, and publishes nothing. A missing
    // CPU_CYCLES reads as 0 and ends here too.
    if (std::fabs(cycles) < FLT_EPSILON) {
        std::cerr << "[TopdownCollector] " << label << " zero division !" << '\n';
        return false;
    }
    value_ = formula();
    thresh_ = level_ <= 2 ? true : IsOverThresh(threshold, GetThresh(parentName_, context));
    context.values[fullName_] = value_;
    context.threshes[fullName_] = thresh_;
    ComputeChildren(context);
    return true;
}

void BasicMetric::ComputeChildren(MetricContext& context) {
    // Follows childOrder_ because the iteration order of an unordered_map is unspecified. A
    // child's failure is ignored and its siblings still run.
    for (const auto& key : childOrder_) {
        auto it = children_.find(key);
        if (it != children_.end()) {
            (void)it->second->Compute(context);
        }
    }
}

TopDown::TopDown() : BasicMetric("TopDown", "", 0) {
    AddChild("Frontend_Bound", std::make_unique<FrontendBound>());
    AddChild("Bad_Speculation", std::make_unique<BadSpeculation>());
    AddChild("Retiring", std::make_unique<Retiring>());
    AddChild("Backend_Bound", std::make_unique<BackendBound>());
}

// The root bypasses Evaluate, so it publishes no value of its own.
bool TopDown::Compute(MetricContext& context) {
    ComputeChildren(context);
    return true;
}

}  // namespace kibo
