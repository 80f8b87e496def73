// The backend's clock for bounds on waits: it never steps with the wall
// clock. In a file of its own, so that the in-process tests link a clock
// that they step in its place, as they do the USB transport.
#pragma once

#include <cstdint>

// Milliseconds since an arbitrary start; safe in a signal handler.
int64_t monotonicMs();
