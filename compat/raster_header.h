// The job's raster page header, prepared once before the first page.
#pragma once

#include "filter_data.h"

#include <cups/raster.h>

// Fills the whole header for the job. With a PPD in the record it comes from
// the PPD's marked choices; without one from the job's options, where the
// printer's IPP "...-default" attributes stand in for media, resolution,
// colour mode and sides the job does not name. Then:
// - a colour space of *cspace >= 0 (a cups_cspace_t) replaces the header's;
//   -1 asks for none. On return *cspace holds the header's colour space. It
//   is an int because -1 is no value of cups_cspace_t in C++.
// - `no_high_depth` caps the bits per colour at 8;
// - PWG-like final formats (PWG, Apple raster, PCLM) get chunked pixels;
// - a PWG header format images the whole page.
// 0, or -1 when the PPD's or the options' raster settings could not all be
// read (the header then holds what could).
int cupsRasterPrepareHeader(cups_page_header2_t *h, filter_data_t *data,
                            filter_out_format_t final_outformat,
                            filter_out_format_t header_outformat, int no_high_depth,
                            int *cspace);
