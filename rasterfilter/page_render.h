// Rendering one page with poppler and writing its rows into the raster stream.
#pragma once

#include "filter_data.h"
#include "filter_state.h"

#include <cstddef>

// True when the page takes the one-bit path: a one-component colour space
// (white, black, sGray and their kin) at 1 bit per colour.
bool isOneBitPage(const deduzevavaz_doc_t *doc);

// Width in pixels the page is rendered at: bytesPerLine x 8 on the one-bit
// path (the fringe cleaning sees the pixels up to the end of the row's last
// byte), cupsWidth otherwise.
unsigned int renderedWidth(const deduzevavaz_doc_t *doc);

// Renders page pageNo (from 1) at the header's resolution over the region that
// bitmapoffset, the rendered width and cupsHeight give, turns it into grey,
// one-bit or RGB rows, passes every row through the page's line converter and
// writes it. Nothing when the job is cancelled. A page that cannot be fully
// rendered or held still gets all its rows, the missing area white, after
// one log line; it is counted in doc->printedShort, and CUPS hears of the
// document's first such page. False, after an ERROR line, when a row cannot be written
// (the page's later rows are not tried) or not even one row can be held.
bool writePageImage(cups_raster_t *raster, deduzevavaz_doc_t *doc, int pageNo,
                    conversion_function_t *convert, filter_iscanceledfunc_t iscanceled, void *icd,
                    filter_logfunc_t log, void *ld);

// Tells CUPS that page pageNo and the later ones are not printed because
// the hand-off file took no more of them (errno `writeErrno`).
void tellPageNotWritten(filter_logfunc_t log, void *ld, int pageNo, int writeErrno);

// Grey of `count` R, G, B triples, 0 black to 255 white: the luminance
// (31 R + 61 G + 8 B) / 100 that libcupsfilters' cupsImageRGBToWhite gives
// without a colour profile, in a loop the compiler can vectorise.
void rgbToWhite(const unsigned char *rgb, unsigned char *grey, size_t count);

// Packs one grey row of the one-bit path into bytesPerLine bytes, cupsWidth
// pixels, dithered (or thresholded in bi-level mode) as row `row` from the
// top of the page.
void packOneBitRow(const unsigned char *grey, unsigned char *dst, unsigned int row,
                   const deduzevavaz_doc_t *doc);
