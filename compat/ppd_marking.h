// Marking of job options in a PPD under the name the filter uses; libcups2
// calls it cupsMarkOptions.
#pragma once

#include <cups/ppd.h>

// Marks the options' choices (IPP names such as "media" and "sides"
// included) in the PPD; the number of conflicts, 0 when `ppd` is null.
int ppdMarkOptions(ppd_file_t *ppd, int num_options, cups_option_t *options);
