// A condition that passes (a printer out of reach, stopped, busy or held by
// another job) is told to CUPS while it lasts and taken back when it ends.
// The scheduler keeps a job's message at the most severe level it has seen,
// so such a condition is never an ERROR line: it is a printer-state reason
// (when it has one) with an INFO line, and when its wait ends, however it
// ends, the reason goes and a closing INFO line replaces the message, so
// that nothing of it outlives it.
#pragma once

struct PassingNotice {
    const char *reason;  // the printer-state reason while shown; null: none
    bool shown;
};

// Why a wait for a condition ended when the condition itself did not pass.
enum class WaitEnd {
    kCancelled,  // the job was cancelled
    kNoAnswer,   // the printer stopped answering
};

// Once while the condition lasts: "STATE: +REASON" when `reason` is not
// null, then "INFO: " and the formatted message.
void showPassing(PassingNotice *notice, const char *reason, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// The condition has passed: when it was shown, "STATE: -REASON" (when it had
// one), then "INFO: " and the formatted closing message.
void endPassing(PassingNotice *notice, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// The wait ended otherwise: the same, with a closing message that says why
// the job no longer waits.
void abandonPassing(PassingNotice *notice, WaitEnd why);
