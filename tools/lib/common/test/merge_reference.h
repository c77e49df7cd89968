/*
 * MergeEvents, MergeMethods and MergeFields run the same sequence on a list edited in place:
 * online publishers, offline publishers, none-network, then the records without an online
 * publisher. Each pass works on what the previous one left.
 */
#ifndef TIX_TOOLS_COMMON_TEST_MERGE_REFERENCE_H
#define TIX_TOOLS_COMMON_TEST_MERGE_REFERENCE_H

// The passes driven step by step through the single-record operations, one
// record erased at a time: the plain form the fast entries must agree with.
#include <vector>

#include "tix/tools/tix_common.h"

namespace reference {

// After an erase the index stays, because the next record has moved into position p and would
// otherwise be skipped. The step gets a reference into the same list, so removal is left to this
// loop.
template <typename Rec, typename Step>
void Pass(std::vector<Rec>& list, Step step) {
    std::size_t p = 0;
    while (p < list.size()) {
        bool merged = false;
        step(merged, list[p], list);
        if (merged) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(p));
        } else {
            ++p;
        }
    }
}

// An empty publisher name counts as no publisher even when marked online. The size is read again
// each round, so the step may shorten the list.
template <typename Rec, typename NoPub>
void NoPubPass(std::vector<Rec>& list, NoPub step) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!(!list[i].pub.empty() && list[i].isPubOnline)) {
            step(i, list);
        }
    }
}

inline void MergeEvents(tix::TixCommon::EventList& list) {
    using T = tix::TixCommon;
    Pass(list, T::MergePubEventInfoSubs);
    // A single record has no partner left, so this pass is skipped.
    if (list.size() > 1) {
        Pass(list, T::MergeOffPubEventInfoSubs);
    }
    if (list.size() > 1) {
        Pass(list, T::MergeNoneNetworkEventInfoSubs);
    }
    NoPubPass(list, T::MergeNoPubEventInfoSubs);
}

inline void MergeMethods(tix::TixCommon::MethodList& list) {
    using T = tix::TixCommon;
    Pass(list, T::MergePubMethodInfoSubs);
    if (list.size() > 1) {
        Pass(list, T::MergeOffPubMethodInfoSubs);
    }
    if (list.size() > 1) {
        Pass(list, T::MergeNoneNetworkMethodInfoSubs);
    }
    NoPubPass(list, T::MergeNoPubMethodInfoSubs);
}

inline void MergeFields(tix::TixCommon::FieldList& list) {
    using T = tix::TixCommon;
    Pass(list, T::MergePubEntityInfoSubs);
    if (list.size() > 1) {
        Pass(list, T::MergeOffPubEntityInfoSubs);
    }
    if (list.size() > 1) {
        Pass(list, T::MergeNoneNetworkEntityInfoSubs);
    }
    NoPubPass(list, T::MergeNoPubEntityInfoSubs);
}

}  // namespace reference

#endif
