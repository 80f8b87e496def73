// Raster hand-off files for the backend, written with the real libcups
// raster writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One one-bit page: a set bit is a black dot.
struct RasterPage {
    unsigned width;          // cupsWidth
    unsigned height;         // cupsHeight
    unsigned bytesPerLine;   // cupsBytesPerLine
    std::vector<uint8_t> rows;
};

// A page whose every bit is given by dot(x, y); padding bits after the last
// dot come out set, as the filter writes them with the black colour space.
RasterPage patternPage(unsigned width, unsigned height, bool (*dot)(unsigned x, unsigned y));
// The bytes of a CUPS raster stream holding these pages, its rows
// compressed when asked (libcups's compressed raster).
std::vector<uint8_t> rasterBytes(const std::vector<RasterPage> &pages, bool compressed = false);
// Writes bytes to a hand-off file as the filter leaves it: created 0600 (or
// truncated) and owned by the user CUPS runs filters as; false on failure.
bool writeFileBytes(const std::string &path, const uint8_t *bytes, size_t len);
// Opens (creates) the hand-off file for writing as the filter does: a file
// of the filter's user, open for writing and locked until the descriptor
// is closed. -1 on failure.
int openFilterFile(const std::string &path);
