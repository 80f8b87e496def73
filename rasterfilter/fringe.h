// Line-fringe cleaning of a grey page before it is packed into one-bit rows.
#pragma once

// A run of black pixels longer than this is a line whose fringe is cleaned.
constexpr unsigned int kFringeRunLength = 60;

// Whitens (sets to 255) every non-black pixel directly above or below a
// horizontal run, or directly left or right of a vertical run, of more than
// kFringeRunLength black (0) pixels that a non-black pixel ends inside its
// row or column. Rows 1 to h-2 are scanned for horizontal runs and columns
// 1 to w-2 for vertical ones. `graydata` holds w x h bytes, row-major, and is
// changed in place.
void removeAreaPixel(unsigned char *graydata, int w, int h);
