// The filter function: the job's PDF in, a CUPS (or PWG) raster stream out.
#pragma once

#include "filter_data.h"

#include <cstdio>

// The result when the job's document could not be written whole: it cannot
// be read, loaded or copied, is empty, has no pages or none that can be
// printed, asks for a raster format that cannot be made, or a write into
// TMPDIR failed or the hand-off file reached its limit (the front end's also
// when the input or the hand-off file cannot be opened, or the hand-off
// file cannot be put on standard output). The pages written before stay and print, but the
// job is not the user's document, so the program exits non-zero and CUPS
// marks the job stopped instead of completed. Each such failure has sent
// CUPS one ERROR line in plain words besides its line in the shared log.
constexpr int kDocumentNotWritten = 2;

// Copies the input, sets up the job, loads the PDF and writes every page to
// `outputfd`, which it closes. 0 when the document was written (but for
// pages that cannot be printed, each skipped) or the job was cancelled,
// kDocumentNotWritten as said there, 1 when the input cannot be opened for
// a job already cancelled.
int deduzevavaz(int inputfd, int outputfd, int inputseekable, filter_data_t *data,
                void *parameters);

// Reads the copy-count and collation comments among the 20 lines after the
// first line that begins with "%PDF", and closes `fp`.
void parsePDFTOPDFComment(FILE *fp, int *deviceCopies, bool *deviceCollate);
