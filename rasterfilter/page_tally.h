// The document's pages with a trouble, counted so that CUPS hears of the
// first at once and of the others only at the document's end.
#pragma once

#include "filter_state.h"

// Counts page pageNo into `tally`. True when it is the document's first
// such page, whose `reason` the tally keeps (cut to its room): the caller
// then tells CUPS of it.
bool tallyPage(TroubledPages *tally, int pageNo, const char *reason);
