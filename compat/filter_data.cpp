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
    case FILTER_LOGLEVEL_CONTROL:
        return "";
    default:
        return "DEBUG: ";
    }
}

bool isErrorLevel(filter_loglevel_t level)
{
    return level == FILTER_LOGLEVEL_ERROR || level == FILTER_LOGLEVEL_FATAL;
}

}  // namespace

void cups_logfunc(void *data, filter_loglevel_t level, const char *message, ...)
{
    (void)data;
    va_list ap;
    va_start(ap, message);
    if (isErrorLevel(level)) {
        // An error is the user's to see: CUPS shows its ERROR: lines.
        char line[kLogLineSize];
        vsnprintf(line, sizeof line, message, ap);
        reportToCups("%s%s\n", levelPrefix(level), line);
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
    if (!log)
        return;
    char line[kLogLineSize];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    log(ld, level, "%s", line);
}
