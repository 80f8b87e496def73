// The job-wide set-up of the filter function: output format, options, PPD
// marking, the page header and the switches that follow from them.
#pragma once

#include "filter_data.h"
#include "filter_state.h"

// Fills the job-wide part of the state record; always 0. `parameters` is
// null or points to a filter_out_format_t.
int parseOpts(filter_data_t *data, void *parameters, deduzevavaz_doc_t *doc);

// Marks the requested paper size as "PageSize" or "PageRegion", or unmarks
// both, as the PPD's feed and "RequiresPageRegion" rules say. doc->ppd is set.
// Its name is kept as it is spelt ("Rqeuires"): it is the step's fixed name.
void handleRqeuiresPageRegion(deduzevavaz_doc_t *doc);
