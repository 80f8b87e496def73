// Pictures of labels for the end-to-end tests: what the printer stand-in
// received (its PNGs), and what the PDF should look like, rendered
// independently by poppler's pdftoppm and brought to the print head the
// way the driver does it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A grey picture, one byte a pixel, 0 black, 255 white, rows top first.
struct GreyImage {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> px;
};

// A one-bit picture, one byte a dot: 1 a printed (black) dot, 0 blank.
struct DotImage {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> px;
};

// A 1-bit greyscale PNG as the stand-in writes it; false when unreadable.
bool readLabelPng(const std::string &path, DotImage *out);
// Writes the picture as the stand-in does; false on failure.
bool writeLabelPng(const std::string &path, const DotImage &img);

// Renders the visible part (the crop box) of one page (from 1) with
// `pdftoppm -cropbox -gray` at `dpi`; false on failure.
bool renderReference(const std::string &pdf, int page, int dpi, const std::string &scratch,
                     GreyImage *out);

// Bi-level mode: a grey value of 128 or less prints, 129 and above does not.
DotImage thresholdBiLevel(const GreyImage &grey);

// The dots of the picture beside a run of more than 60 black pixels that a
// non-black pixel ends: the rows above and below a horizontal run, the
// columns left and right of a vertical one; only grey pixels count. These
// are the pixels that the filter's fringe cleaning may have whitened.
DotImage fringePixels(const GreyImage &grey);

// The driver's fit to the print head: rows are moved by whole bytes, an
// even number of them, so that the page is centred on the head's `headDots`
// or its middle is cut out of a wider page.
DotImage fitToHead(const DotImage &page, int headDots);

// Simple moves of a page, for what the queue's settings should do to it.
DotImage turnCounterClockwise(const DotImage &page); // width padded to 32 dots
DotImage shiftRightBytes(const DotImage &page, int bytes, int headDots);
DotImage shiftUp(const DotImage &page, int rows);
DotImage withHeight(const DotImage &page, int rows); // cut, or padded blank

// Compares a printed label with the expected one: the sizes must agree, and
// every dot must too, except that a dot may be blank where `allowedBlank`
// (laid out like `expected`; may be empty) marks it. Returns "" on a match,
// otherwise what differs.
std::string compareLabels(const DotImage &printed, const DotImage &expected,
                          const DotImage &allowedBlank);
