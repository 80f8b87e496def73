// A filter-data record as the filter's front end fills it, for the fuzz
// targets of the filter.
#pragma once

#include "filter_data.h"

struct FuzzFilterJob {
    filter_data_t data;
    int canceled;
};

// Keeps the job's look-ups on this machine: no colord over D-Bus, the
// temporary files in /tmp.
void keepFuzzFilterJobLocal();
// Parses `options`, opens the printer's PPD when `withPpd` is set and marks
// its defaults and the options, with no log callback.
void openFuzzFilterJob(FuzzFilterJob *job, const char *options, bool withPpd);
void closeFuzzFilterJob(FuzzFilterJob *job);
