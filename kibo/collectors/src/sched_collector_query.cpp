// The texts of chrt -p and taskset -pc for one thread, without starting the programs.
#include "kibo/collectors/sched_collector_query.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kibo {

namespace {

#ifndef SCHED_RESET_ON_FORK
#define SCHED_RESET_ON_FORK 0x40000000
#endif
#ifndef SCHED_FLAG_RESET_ON_FORK
#define SCHED_FLAG_RESET_ON_FORK 0x01
#endif

// The kernel's struct sched_attr (first version).
struct SchedAttr {
    // The kernel writes into this memory directly, so the order and widths of the fields must stay
    // as they are; they add up to 48 bytes without padding.
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime;
    std::uint64_t sched_deadline;
    std::uint64_t sched_period;
};

// A null result makes AppendSchedPolicyText give up, and its caller then runs chrt itself, so a
// policy added here must be one that the two-line text describes fully.
const char* PolicyName(std::uint32_t policy) {
    switch (policy) {
        case SCHED_OTHER:
            return "SCHED_OTHER";
        case SCHED_FIFO:
            return "SCHED_FIFO";
        case SCHED_RR:
            return "SCHED_RR";
        case SCHED_BATCH:
            return "SCHED_BATCH";
        case SCHED_IDLE:
            return "SCHED_IDLE";
        default:
            return nullptr;
    }
}

}  // namespace

// Runs of three or more as "a-b", shorter ones one by one, as taskset writes them. A
// mask word with no CPU in it is passed over whole.
std::string CpuListText(const cpu_set_t* set, std::size_t setSize, std::size_t maxCpu) {
    constexpr std::size_t kWordBits = 8 * sizeof(unsigned long);
    const auto* bytes = reinterpret_cast<const unsigned char*>(set);
    std::string text;
    for (std::size_t i = 0; i < maxCpu;) {
        // The skip is taken only at a word boundary and only where the whole word lies inside the
        // set, so memcpy cannot read past setSize.
        if (i % kWordBits == 0 && (i / kWordBits + 1) * sizeof(unsigned long) <= setSize) {
            unsigned long word = 0;
            std::memcpy(&word, bytes + i / kWordBits * sizeof word, sizeof word);
            if (word == 0) {
                i += kWordBits;
                continue;
            }
        }
        if (!CPU_ISSET_S(i, setSize, set)) {
            ++i;
            continue;
        }
        std::size_t run = 0;
        // run counts the set CPUs that follow i: CPUs 4, 5, 6 and 7 give run 3 and "4-7,", while 4
        // and 5 alone give run 1 and "4,5,".
        for (std::size_t j = i + 1; j < maxCpu && CPU_ISSET_S(j, setSize, set); ++j) {
            ++run;
        }
        if (run == 0) {
            text += std::to_string(i) + ",";
        } else if (run == 1) {
            text += std::to_string(i) + "," + std::to_string(i + 1) + ",";
        } else {
            text += std::to_string(i) + "-" + std::to_string(i + run) + ",";
        }
        i += run + 1;
    }
    // Each piece ends with a comma, so the last one is dropped; a mask with no CPU leaves the text
    // empty, where pop_back would be undefined.
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

bool AppendSchedPolicyText(pid_t tid, std::string& out) {
    SchedAttr attr{};
    std::uint32_t policy = 0;
    std::uint32_t priority = 0;
    bool resetOnFork = false;
    // When this call fails, the two older calls below are tried; they report reset-on-fork as a
    // bit inside the policy number, not in a separate flags field.
    if (syscall(SYS_sched_getattr, tid, &attr, sizeof attr, 0) == 0) {
        policy = attr.sched_policy;
        priority = attr.sched_priority;
        resetOnFork = (attr.sched_flags & SCHED_FLAG_RESET_ON_FORK) != 0;
    } else {
        const int p = sched_getscheduler(tid);
        struct sched_param param {};
        if (p < 0 || sched_getparam(tid, &param) != 0) {
            return false;
        }
        resetOnFork = (p & SCHED_RESET_ON_FORK) != 0;
        // Without the mask, SCHED_FIFO with the bit set would be 0x40000001 and match no name.
        policy = static_cast<std::uint32_t>(p & ~SCHED_RESET_ON_FORK);
        priority = static_cast<std::uint32_t>(param.sched_priority);
    }
    const char* name = PolicyName(policy);
    // out is still untouched here, so on false the caller can let the program write the whole
    // text.
    if (name == nullptr) {
        return false;  // deadline and unknown policies: chrt prints more than this
    }
    const std::string pid = std::to_string(tid);
    out += "pid " + pid + "'s current scheduling policy: " + name;
    if (resetOnFork) {
        out += "|SCHED_RESET_ON_FORK";
    }
    out += "\npid " + pid + "'s current scheduling priority: " + std::to_string(priority) + "\n";
    return true;
}

bool AppendAffinityText(pid_t tid, std::string& out) {
    // Grown until the kernel's mask fits, as taskset does.
    for (std::size_t cpus = 1024; cpus <= (1U << 20); cpus *= 2) {
        std::vector<unsigned char> buffer(CPU_ALLOC_SIZE(cpus));
        cpu_set_t* set = reinterpret_cast<cpu_set_t*>(buffer.data());
        if (sched_getaffinity(tid, buffer.size(), set) == 0) {
            out += "pid " + std::to_string(tid) +
                   "'s current affinity list: " + CpuListText(set, buffer.size(), cpus) + "\n";
            return true;
        }
        // EINVAL is how the kernel reports a buffer smaller than its mask, so the next size is
        // tried; another error, such as ESRCH for an ended thread, would not go away with a larger
        // buffer.
        if (errno != EINVAL) {
            return false;
        }
    }
    return false;
}

}  // namespace kibo
