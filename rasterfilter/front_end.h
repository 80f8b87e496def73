// The filter's front end: shared log, argument checks, the raster hand-off
// file and the filter-data record, then one run of the filter function.
#pragma once

#include "filter_data.h"

// Runs `filter` once for the job that the CUPS filter arguments describe,
// writing into the job's hand-off file. `jobCanceled` is the flag that the
// filter function's cancel callback reads. 1 for a wrong argument count,
// kDocumentNotWritten for an input or hand-off file that cannot be opened
// or a hand-off file that cannot be put on standard output, else the
// filter function's result.
int filterCupsWrapper(int argc, char *argv[], filter_function_t filter, void *parameters,
                      volatile int *jobCanceled);
