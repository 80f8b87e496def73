// The job's options joined with its IPP attributes, and what the printer's
// IPP attributes say about rendering intent and duplex back sides.
#pragma once

#include "filter_data.h"

#include <cups/raster.h>

// How the printer wants the back side of a duplex sheet.
enum backside_orient_e {
    BACKSIDE_MANUAL_TUMBLE = 0,
    BACKSIDE_ROTATED = 1,
    BACKSIDE_FLIPPED = 2,
    BACKSIDE_NORMAL = 3
};

// Adds the record's job options, then each IPP job attribute that no option
// names already, to the array (*options, num_options). Returns the new count.
int joinJobOptionsAndAttrs(filter_data_t *data, int num_options, cups_option_t **options);

// Writes the rendering intent that the job asks for ("print-rendering-intent"
// option or job attribute), when the printer supports it, or else the
// printer's default one, into header->cupsRenderingIntent as "Perceptual",
// "Relative", "RelativeBpc", "Saturation", "Absolute" or "Auto". Leaves the
// header as it is when neither is known.
void getPrintRenderIntent(filter_data_t *data, cups_page_header2_t *header);

// The back-side orientation that the printer attributes announce
// ("pwg-raster-document-sheet-back", else "urf-supported"), or -1. Clears
// header->Duplex when the printer lists its sides without a two-sided one.
int getBackSideAndHeaderDuplex(ipp_t *printer_attrs, cups_page_header2_t *header);
