// One line a user must see, to the shared log and to the standard error that
// CUPS gave the program.
#include "cups_report.h"

#include "write_all.h"

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A copy of the standard error CUPS gave the program, or -1 while standard
// error is still that one.
int cupsStderr = -1;

// Enough for every line the programs report; a longer one is cut.
constexpr size_t kReportLineSize = 512;

// Formats one line into `line`, cut to its size with the newline kept, so
// that CUPS does not run a cut line into the next. Its length; 0, and an
// empty line, when it cannot be formatted.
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

// One formatted line to the standard error CUPS gave the program, written
// past the shared log's bound, which must not silence it (whatever stands
// in for the log, CUPS's own standard error among them, is held to that
// bound); also into the shared log, when there is one, when `intoLog` is
// set.
void sendLine(bool intoLog, const char *format, va_list ap)
{
    char line[kReportLineSize];
    size_t length = formatLine(line, format, ap);
    if (intoLog && cupsStderr >= 0)
        fputs(line, stderr);
    writeAll(cupsStderr >= 0 ? cupsStderr : STDERR_FILENO, line, length);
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
