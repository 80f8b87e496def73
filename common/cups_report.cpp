// One line a user must see, to the shared log and to the standard error that
// CUPS gave the program.
#include "cups_report.h"

#include "printer_limits.h"
#include "shared_log.h"
#include "write_all.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A copy of the standard error CUPS gave the program, or -1 while standard
// error is still that one.
int cupsStderr = -1;

// Enough for every line the programs report; a longer one is cut.
constexpr size_t kReportLineSize = 512;

// The lines that kMaxCupsMessages bounds. STATE: lines always pass: a
// printer-state reason once set must be taken back. INFO: lines pass too:
// they are the messages of passing conditions, shown once a wait with a
// STATE: line, and the closing one must replace the condition's message,
// lest it outlive the condition; a job has few of them.
const char *const kCountedLevels[] = {"ERROR:", "WARNING:"};

// ERROR: and WARNING: lines sent to CUPS so far, counted up to one past the
// bound: the closing line's place.
int cupsMessages = 0;

enum class CupsLine { kSend, kSendClosing, kDrop };

// The level of a line that the bound counts, or null.
const char *countedLevel(const char *line)
{
    for (const char *level : kCountedLevels)
        if (strncmp(line, level, strlen(level)) == 0)
            return level;
    return nullptr;
}

// What becomes of a line of this level for CUPS: sent within the bound,
// the first line past it replaced by the closing line, the rest dropped.
CupsLine admitCupsLine(const char *level)
{
    if (level == nullptr)
        return CupsLine::kSend;
    if (cupsMessages > kMaxCupsMessages)
        return CupsLine::kDrop;
    return ++cupsMessages <= kMaxCupsMessages ? CupsLine::kSend : CupsLine::kSendClosing;
}

// Formats one line into `line`, cut to its size with the newline kept, so
// that CUPS does not run a cut line into the next. Its length; 0, and an
// empty line, when it cannot be formatted.
__attribute__((format(printf, 2, 0)))
size_t formatLine(char (&line)[kReportLineSize], const char *format, va_list ap)
{
    int length = vsnprintf(line, sizeof line, format, ap);
    if (length < 0) {
        line[0] = '\0';
        return 0;
    }
    if (static_cast<size_t>(length) < sizeof line)
        return static_cast<size_t>(length);
    line[sizeof line - 2] = '\n';
    return sizeof line - 1;
}

// One line to the standard error CUPS gave the program, written past the
// shared log's bound, which must not silence it (whatever stands in for the
// log, CUPS's own standard error among them, is held to that bound); also
// into the shared log, when there is one, when `intoLog` is set.
void deliver(const char *line, size_t length, bool intoLog)
{
    if (intoLog && cupsStderr >= 0)
        fputs(line, stderr);
    writeAll(cupsStderr >= 0 ? cupsStderr : STDERR_FILENO, line, length);
}

// One formatted line for CUPS, within kMaxCupsMessages: past it, the first
// line gives its place to one that says where the job's further messages
// are, and the line itself, as every later one, goes into the shared log
// alone.
__attribute__((format(printf, 2, 0)))
void sendLine(bool intoLog, const char *format, va_list ap)
{
    char line[kReportLineSize];
    size_t length = formatLine(line, format, ap);
    const char *level = countedLevel(line);
    CupsLine admitted = admitCupsLine(level);
    if (admitted == CupsLine::kSend) {
        deliver(line, length, intoLog);
        return;
    }
    if (cupsStderr >= 0)
        fputs(line, stderr);
    if (admitted == CupsLine::kDrop)
        return;
    char closing[kReportLineSize];
    snprintf(closing, sizeof closing,
             "%s Further messages of this job are only in the shared log %s/%s.\n", level,
             kShmDir, kSharedLogName);
    deliver(closing, strlen(closing), true);
}

}  // namespace

void keepCupsStderr()
{
    if (cupsStderr < 0)
        cupsStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

void reportToCups(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    sendLine(true, format, ap);
    va_end(ap);
}

void tellCups(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    sendLine(false, format, ap);
    va_end(ap);
}
