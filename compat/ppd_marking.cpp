// Marking of job options in a PPD under the filter's name for it.
#include "ppd_marking.h"

int ppdMarkOptions(ppd_file_t *ppd, int num_options, cups_option_t *options)
{
    return ppd ? cupsMarkOptions(ppd, num_options, options) : 0;
}
