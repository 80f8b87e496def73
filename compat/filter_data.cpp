// The filter-data record's stock callbacks (logging to standard error with
// the CUPS level prefixes, the cancel flag) and filterLog.
#include "filter_data.h"

#include "cups_report.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Size of the buffer in which one log line is formatted.
constexpr size_t kLogLineSize = 4096;

// The prefix that marks a line's level; unknown levels count as DEBUG.
// Control lines have none and never come here.
const char *levelPrefix(filter_loglevel_t level)
{
    switch (level) {
    case FILTER_LOGLEVEL_INFO:
        return "INFO: ";
    case FILTER_LOGLEVEL_WARN:
        return "WARN: ";
    case FILTER_LOGLEVEL_ERROR:
    case FILTER_LOGLEVEL_FATAL:
        return "ERROR: ";
    default:
        return "DEBUG: ";
    }
}

}  // namespace

void cups_logfunc(void *data, filter_loglevel_t level, const char *message, ...)
{
    (void)data;
    va_list ap;
    va_start(ap, message);
    if (level == FILTER_LOGLEVEL_CONTROL) {
        // A line for the scheduler itself ("ERROR: ..." in plain words for
        // the person at the printer), which reads the standard error it
        // gave the program: standard error is the shared log by now.
        char line[kLogLineSize];
        vsnprintf(line, sizeof line, message, ap);
        tellCups("%s\n", line);
    } else {
        fputs(levelPrefix(level), stderr);
        vfprintf(stderr, message, ap);
        fputc('\n', stderr);
    }
    va_end(ap);
    fflush(stderr);
}

int cups_iscanceledfunc(void *data)
{
    // Read through volatile: a signal handler sets the flag.
    return data && *static_cast<volatile int *>(data) ? 1 : 0;
}

void filterLog(filter_logfunc_t log, void *ld, filter_loglevel_t level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vfilterLog(log, ld, level, format, ap);
    va_end(ap);
}

void vfilterLog(filter_logfunc_t log, void *ld, filter_loglevel_t level, const char *format,
                va_list ap)
{
    if (!log)
        return;
    char line[kLogLineSize];
    vsnprintf(line, sizeof line, format, ap);
    log(ld, level, "%s", line);
}
