// The colour manager's calls for the filter-data record: each asks colord
// about the job's printer by its queue name.
#include "colour_manager.h"

namespace {

// colord knows the printer by its queue name; without one it is asked for
// an empty name, which it never knows.
const char *printerId(const filter_data_t *data)
{
    return data->printer ? data->printer : "";
}

}  // namespace

cm_calibration_t cmGetCupsColorCalibrateMode(filter_data_t *data, cups_option_t *options,
                                             int num_options)
{
    (void)data;
    return ::cmGetCupsColorCalibrateMode(options, num_options);
}

int cmIsPrinterCmDisabled(filter_data_t *data)
{
    return ::cmIsPrinterCmDisabled(printerId(data));
}

int cmGetPrinterIccProfile(filter_data_t *data, char **icc_profile, ppd_file_t *ppd)
{
    *icc_profile = nullptr;
    return ::cmGetPrinterIccProfile(printerId(data), icc_profile, ppd);
}
