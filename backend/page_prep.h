// Page preparation: fits the raster page held in the job record to the
// print head, into dstData.
#pragma once

#include "job_state.h"
#include "page_geometry.h"

// Rotates, pads or cuts to the label template, shifts by the offsets and
// centres on or crops to the print head. Returns kPrepOk, after which the
// record holds w = 8 * zr7RowBytes, rowBytes = zr7RowBytes and h = the rows
// to print, or kPrepOutsideLimits (page_geometry.h), also when the header is
// no one-bit page (w, h or rowBytes not positive, rowBytes < (w + 7) / 8):
// then dstData holds nothing and the record describes an empty fitted page
// (h 0).
int procData(PrintData *pd);
