// The time a cancelled job still has to finish the label being printed: one
// deadline, taken when the cancel comes, for all that finishing the label
// waits for.
#pragma once

// Sets the cancel flag (job_state.h); the first cancel also takes the
// deadline. Safe in a signal handler.
void markCancelled();
// True once the job was cancelled (by markCancelled) its grace ago or more.
bool cancelGraceOver();
