// The filter function: the job's PDF in, a CUPS (or PWG) raster stream out.
#pragma once

#include "filter_data.h"

#include <cstdio>

// Copies the input, sets up the job, loads the PDF and writes every page to
// `outputfd`, which it closes. 0 when the document was written (also when
// it was empty, failed to load or was cancelled), 1 on a failure.
int deduzevavaz(int inputfd, int outputfd, int inputseekable, filter_data_t *data,
                void *parameters);

// Reads the copy-count and collation comments among the 20 lines after the
// first line that begins with "%PDF", and closes `fp`.
void parsePDFTOPDFComment(FILE *fp, int *deviceCopies, bool *deviceCollate);
