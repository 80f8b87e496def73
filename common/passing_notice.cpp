// A passing condition's lines for CUPS: shown once, taken back once.
#include "passing_notice.h"

#include <cstdarg>
#include <cstdio>

#include "cups_report.h"

namespace {

// Enough for every message; reportToCups cuts a longer line anyway.
constexpr size_t kMessageSize = 320;

// "INFO: " and the message, after the reason is put on or taken off.
void tell(const PassingNotice *notice, char sign, const char *format, va_list ap)
    __attribute__((format(printf, 3, 0)));

void tell(const PassingNotice *notice, char sign, const char *format, va_list ap)
{
    char message[kMessageSize];
    if (vsnprintf(message, sizeof message, format, ap) < 0)
        message[0] = '\0';
    if (notice->reason != nullptr)
        reportToCups("STATE: %c%s\n", sign, notice->reason);
    reportToCups("INFO: %s\n", message);
}

}  // namespace

void showPassing(PassingNotice *notice, const char *reason, const char *format, ...)
{
    if (notice->shown)
        return;
    notice->reason = reason;
    va_list ap;
    va_start(ap, format);
    tell(notice, '+', format, ap);
    va_end(ap);
    notice->shown = true;
}

void endPassing(PassingNotice *notice, const char *format, ...)
{
    if (!notice->shown)
        return;
    va_list ap;
    va_start(ap, format);
    tell(notice, '-', format, ap);
    va_end(ap);
    notice->shown = false;
}

void abandonPassing(PassingNotice *notice, WaitEnd why)
{
    endPassing(notice, "%s",
               why == WaitEnd::kCancelled
                   ? "The job is cancelled, it no longer waits for the printer"
                   : "The printer does not answer, the job no longer waits for it");
}
