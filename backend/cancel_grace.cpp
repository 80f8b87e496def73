// The grace of a cancelled job, on the monotonic clock.
#include "cancel_grace.h"

#include <atomic>
#include <cstdint>
#include <limits>

#include "job_state.h"
#include "monotonic_clock.h"

namespace {

// Far longer than any label takes to come out, so the label being sent is
// finished, yet short of the scheduler's kill delay (30 s by default), so
// that a cancelled job still ends on its own and cleans up.
constexpr int64_t kCancelGraceMs = 20000;

// When the job was cancelled; never, until it is.
std::atomic<int64_t> cancelledAtMs{std::numeric_limits<int64_t>::max()};
static_assert(std::atomic<int64_t>::is_always_lock_free, "set in a signal handler");

}  // namespace

void markCancelled()
{
    if (!bSysCancel)
        cancelledAtMs = monotonicMs();
    bSysCancel = 1;
}

bool cancelGraceOver()
{
    return bSysCancel && monotonicMs() - cancelledAtMs >= kCancelGraceMs;
}
