// The filter function: the job's PDF in, a CUPS (or PWG) raster stream out.
#pragma once

#include "filter_data.h"

#include <cstdio>

// deduzevavaz's result when the job's document could not be written whole:
// it cannot be read or loaded, a write into TMPDIR failed, or the hand-off
// file reached its limit. The pages written before stay and print, but the
// job is not the user's document, so the program exits non-zero and CUPS
// marks the job stopped instead of completed. The other failures keep the
// result 1, on which the program still exits 0.
constexpr int kDocumentNotWritten = 2;

// Copies the input, sets up the job, loads the PDF and writes every page to
// `outputfd`, which it closes. 0 when the document was written (also when
// it was empty, had no pages or the job was cancelled),
// kDocumentNotWritten as said there, 1 on any other failure.
int deduzevavaz(int inputfd, int outputfd, int inputseekable, filter_data_t *data,
                void *parameters);

// Reads the copy-count and collation comments among the 20 lines after the
// first line that begins with "%PDF", and closes `fp`.
void parsePDFTOPDFComment(FILE *fp, int *deviceCopies, bool *deviceCollate);
