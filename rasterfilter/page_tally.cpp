// The document's pages with a trouble, counted.
#include "page_tally.h"

#include <cstdio>

bool tallyPage(TroubledPages *tally, int pageNo, const char *reason)
{
    if (tally->count++ > 0)
        return false;
    tally->first = pageNo;
    snprintf(tally->firstReason, sizeof tally->firstReason, "%s", reason);
    return true;
}
