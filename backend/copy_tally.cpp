// The lost-copies tally of one page and its line for CUPS.
#include "copy_tally.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cups_report.h"

namespace {

constexpr char kNoStatusReply[] = "no status reply from the printer before a copy";

// The line is at most this long; a part that does not fit is cut.
constexpr size_t kLineSize = 512;

void append(char (&line)[kLineSize], const char *format, ...) __attribute__((format(printf, 2, 3)));

void append(char (&line)[kLineSize], const char *format, ...)
{
    size_t used = strlen(line);
    if (used + 1 >= sizeof line)
        return;
    va_list ap;
    va_start(ap, format);
    vsnprintf(line + used, sizeof line - used, format, ap);
    va_end(ap);
}

// "copy 3", "copies 2-4", or, for copies with others between them, "2
// copies from copy 1 to copy 3".
void appendWhich(char (&line)[kLineSize], const CopySet &set)
{
    if (set.count == 1)
        append(line, "copy %d", set.first);
    else if (set.last - set.first + 1 == set.count)
        append(line, "copies %d-%d", set.first, set.last);
    else
        append(line, "%d copies from copy %d to copy %d", set.count, set.first, set.last);
}

// "L of C copies not printed (REASON)" when one reason cost every copy;
// otherwise each reason follows the copies it cost: "(copy 1: REASON;
// copies 2-3: REASON)".
void appendLost(char (&line)[kLineSize], const CopyTally *tally)
{
    struct Loss {
        const CopySet *set;
        const char *why;
    } const losses[] = {{&tally->skipped, kNoStatusReply}, {&tally->ended, tally->endedWhy}};
    int lost = tally->skipped.count + tally->ended.count;
    append(line, "%d of %d copies not printed (", lost, tally->copies);
    const char *separator = "";
    for (const Loss &loss : losses) {
        if (loss.set->count == 0)
            continue;
        append(line, "%s", separator);
        if (loss.set->count != tally->copies) {
            appendWhich(line, *loss.set);
            append(line, ": ");
        }
        append(line, "%s", loss.why);
        separator = "; ";
    }
    append(line, ")");
}

// "; " and "copy 3 of 5 WHAT" or "2 of 5 copies WHAT, the first copy 3".
void appendShort(char (&line)[kLineSize], const char *what, const CopySet &set, int copies)
{
    if (set.count == 0)
        return;
    append(line, "%s", line[0] != '\0' ? "; " : "");
    if (set.count == 1)
        append(line, "copy %d of %d %s", set.first, copies, what);
    else
        append(line, "%d of %d copies %s, the first copy %d", set.count, copies, what, set.first);
}

}  // namespace

void addCopy(CopySet *set, int copy)
{
    if (set->count++ == 0)
        set->first = copy;
    set->last = copy;
}

void endCopies(CopyTally *tally, int from, const char *why)
{
    if (from > tally->copies)
        return;
    tally->ended = CopySet{tally->copies - from + 1, from, tally->copies};
    tally->endedWhy = why;
}

void reportCopyTally(int page, const CopyTally *tally)
{
    bool lost = tally->skipped.count + tally->ended.count > 0;
    if (!lost && tally->notWhole.count == 0 && tally->unconfirmed.count == 0)
        return;
    char line[kLineSize] = "";
    if (lost)
        appendLost(line, tally);
    appendShort(line, "not printed whole (the printer refused a band 10 times)", tally->notWhole,
                tally->copies);
    appendShort(line, "may not have printed (its last band was not confirmed)",
                tally->unconfirmed, tally->copies);
    reportToCups("ERROR: Page %d: %s\n", page, line);
}

void reportCopiesLost(int page, int copies, const char *why)
{
    CopyTally tally = {};
    tally.copies = copies;
    endCopies(&tally, 1, why);
    reportCopyTally(page, &tally);
}
