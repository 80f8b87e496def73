// The job's page loop over the raster hand-off file.
#pragma once

#include "handoff_reader.h"
#include "job_state.h"

// Prints the page held in the record. Sets *result to what printing
// returned; leaves it alone when the page was not printed (job cancelled).
using PagePrinter = void (*)(PrintData *pd, int *result);

// Opens the hand-off file and prints its pages with printPage, each once,
// as the filter writes them. Returns the job's result: the last printing
// result, or -1 when the driver failed or a page could not be taken (the
// job ends there). Leaves the file open (rd->fdOpen) for the end step when
// it was opened.
int runHandOffJob(HandOffReader *rd, PrintData *pd, PagePrinter printPage);
