// The colour manager's questions asked for the job's printer: overloads of
// libcupsfilters' colour-manager calls that take the filter-data record.
// colord is asked over D-Bus when it runs; without it there is no profile
// and nothing is inhibited.
#pragma once

#include "filter_data.h"

#include <cupsfilters/colormanager.h>

// CM_CALIBRATION_ENABLED when the job carries a "cm-calibration" option.
cm_calibration_t cmGetCupsColorCalibrateMode(filter_data_t *data, cups_option_t *options,
                                             int num_options);

// Non-zero when colord inhibits colour management for the record's printer.
int cmIsPrinterCmDisabled(filter_data_t *data);

// Sets *icc_profile to a newly allocated file name of the printer's ICC
// profile (from colord, or else the PPD's profiles when `ppd` is given) or to
// null. Returns the colour manager's result.
int cmGetPrinterIccProfile(filter_data_t *data, char **icc_profile, ppd_file_t *ppd);
