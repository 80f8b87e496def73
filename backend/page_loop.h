// The job's page loop over the raster hand-off file, with its restarts.
#pragma once

#include "handoff_reader.h"
#include "job_state.h"

// Prints the page held in the record. Sets *result to what printing
// returned; leaves it alone when the page was not printed (job cancelled).
using PagePrinter = void (*)(PrintData *pd, int *result);

// At most this many times a job starts reading the file again after a page
// whose rows were not all there.
constexpr int kMaxRasterRestarts = 200;

// Opens the hand-off file and prints its pages with printPage, reading the
// file again from its beginning after an incomplete page (pages already
// handled are read past, never printed twice). Returns the job's result:
// the last printing result, or -1 when the driver failed. Leaves the file
// open (rd->fdOpen) for the end step when it was opened.
int runHandOffJob(HandOffReader *rd, PrintData *pd, PagePrinter printPage);
