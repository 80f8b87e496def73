// Matching a page's size against the queue's page sizes: the PPD's, or the
// printer's IPP media database when there is no PPD.
#pragma once

#include "filter_data.h"

#include <cups/ppd.h>
#include <cups/raster.h>

// How far (points) a page size may be from a known size and still be taken
// for it.
constexpr double kPageSizeTolerance = 5.0;

// Looks the header's PageSize up among the PPD's sizes: the size that
// cupsPageSizeName names (the one the job asked for) when the page is within
// the tolerance of it, otherwise the closest size within the tolerance (the
// smallest sum of the two differences, the first listed of equally close
// ones); first by paper size, then by imageable area (which sets *image_fit
// to 1). A match fills margins (left, bottom, right, top, each the distance
// from that paper edge to the imageable area), the paper dimensions and
// cupsPageSizeName. Without a match a PPD with custom sizes gives the page's
// own size with the PPD's custom margins ("Custom.WxH"); otherwise the page's
// own size with no margins, named "wWhH" after it. When `landscape` is given,
// a size with its sides exchanged matches too and sets *landscape to 1. 0 on
// a match or custom size, -1 otherwise.
int ppdRasterMatchPPDSize(cups_page_header2_t *header, ppd_file_t *ppd, double margins[4],
                          double dimensions[2], int *image_fit, int *landscape);

// The same against the "media-col-database" of data->printer_attrs (sizes
// in hundredths of millimetres, with their media-*-margin values). Without
// printer attributes the outputs are left untouched and the result is -1.
int ippRasterMatchIPPSize(cups_page_header2_t *header, filter_data_t *data, double margins[4],
                          double dimensions[2], int *image_fit, int *landscape);
