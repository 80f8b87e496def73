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
// The bytes of a CUPS raster stream holding these pages.
std::vector<uint8_t> rasterBytes(const std::vector<RasterPage> &pages);
// Writes bytes to a file (created 0600, truncated); false on failure.
bool writeFileBytes(const std::string &path, const uint8_t *bytes, size_t len);
bool appendFileBytes(const std::string &path, const uint8_t *bytes, size_t len);
