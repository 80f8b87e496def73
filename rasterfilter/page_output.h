// Page geometry and header, then the page's rendering and rows.
#pragma once

#include "filter_data.h"
#include "filter_state.h"

// Settles page pageNo's geometry, writes its header and its rows. 0 when the
// page was written or skipped (cancel); non-zero when its header could not be
// written.
int outPage(deduzevavaz_doc_t *doc, int pageNo, filter_data_t *data, cups_raster_t *raster,
            conversion_function_t *convert, filter_logfunc_t log, void *ld,
            filter_iscanceledfunc_t iscanceled, void *icd);
