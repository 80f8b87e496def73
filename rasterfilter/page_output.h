// Page geometry and header, then the page's rendering and rows.
#pragma once

#include "filter_data.h"
#include "filter_state.h"

#include <cstdint>

// Settles page pageNo's geometry, writes its header and its rows. 0 when the
// page was written or skipped (cancel, or a page that cannot be printed,
// counted in doc->skipped);
// non-zero, after an ERROR line, when the job must stop: the page would take
// the hand-off file past kMaxHandOffBytes (nothing of it is written), or
// writing its header or a row failed (or not one row could be held).
int outPage(deduzevavaz_doc_t *doc, int pageNo, filter_data_t *data, cups_raster_t *raster,
            conversion_function_t *convert, filter_logfunc_t log, void *ld,
            filter_iscanceledfunc_t iscanceled, void *icd);

// True when a page of `pageBytes` (header and rows) still fits into a
// hand-off file that holds `writtenBytes`, under kMaxHandOffBytes.
bool handOffHasRoom(uint64_t writtenBytes, uint64_t pageBytes);

// At the document's end: CUPS hears how many of its `npages` pages were
// printed blank or in part, and how many were not printed, each when more
// than the first it was told of. False, after an ERROR line, when not one
// page of the document was printed.
bool tellPageTroubles(const deduzevavaz_doc_t *doc, int npages, filter_logfunc_t log, void *ld);
