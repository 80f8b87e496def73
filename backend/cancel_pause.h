// The pause that a cancel cuts short.
#pragma once

// Sleeps for up to `ms`, looking at the cancel flag every tenth of a second
// so that a cancel ends the pause promptly: false once the job is cancelled.
bool pauseUnlessCancelled(int ms);
