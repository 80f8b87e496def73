// The pause that a cancel cuts short.
#include "cancel_pause.h"

#include <unistd.h>

#include "job_state.h"

namespace {

// How often a pause looks at the cancel flag.
constexpr int kCancelCheckMs = 100;

}  // namespace

bool pauseUnlessCancelled(int ms)
{
    for (int slept = 0; slept < ms && !bSysCancel; slept += kCancelCheckMs)
        usleep(kCancelCheckMs * 1000);
    return !bSysCancel;
}
