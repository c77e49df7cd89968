#ifndef PLEXA_SRC_INTERNAL_H
#define PLEXA_SRC_INTERNAL_H

#include <cstdint>

namespace Plexa {
namespace internal {

// Operations whose failure TIX_PLEXA_FAULT can inject: "<op>:<n>" makes the
// n-th call (counted from 1, process-wide) of the operation fail with
// kJovErrInjected, "<op>@<ms>" the first call that comes ms milliseconds or
// more after its first call; several entries are separated by commas.
enum class FaultOp {
    kInitialize,
    kRelease,
    kCreateContext,
    kSetContext,
    kCreateChannel,
    kImageMalloc,
    kMemcpy,
    kResize,
    kVencInit,
    kVencSend,
    kVencGet,
    kDnnInit,
    kDnnProcess,
    kCount,
};

// Counts the call and says whether it is to fail.
bool InjectFault(FaultOp op);

// Handle of this thread's current context when the framework is initialised
// and that context exists; 0 otherwise.
std::uint64_t CurrentContext();
// Error code for a missing framework or context (kJovErrNotInitialized or
// kJovErrNoContext), for operations that need a current context.
int MissingContextCode();

// Encoder channel slots (0..kJovMaxVencChannels-1) held by contexts.
int ClaimVencChannel(std::int32_t channel, std::uint64_t context);
void ReleaseVencChannel(std::int32_t channel);

// Open model count, for the release report.
void CountModel(int delta);

}  // namespace internal
}  // namespace Plexa

#endif
