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

}  // namespace

void keepCupsStderr()
{
    if (cupsStderr < 0)
        cupsStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

void reportToCups(const char *format, ...)
{
    char line[kReportLineSize];
    va_list ap;
    va_start(ap, format);
    int length = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (length < 0)
        return;
    size_t kept = static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length)
                                                            : sizeof line - 1;
    // A cut line keeps its newline, so that CUPS does not run it into the next.
    if (kept < static_cast<size_t>(length))
        line[kept - 1] = '\n';
    fputs(line, stderr);
    if (cupsStderr >= 0)
        writeAll(cupsStderr, line, kept);
}
