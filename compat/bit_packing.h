// Packing of rendered pixels into raster bits: one-bit rows with an ordered
// dither or a fixed threshold, the smaller depths of the chunked and planar
// paths, and the mirroring of one-bit rows for back sides.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <cstring>

// 16x16 ordered-dither thresholds, 0 to 254 spread evenly, indexed
// [row % 16][column % 16]: a uniform grey g sets about g/255 of the pixels.
extern const unsigned char (&dither1)[16][16];

// The eight bytes at p as one integer, p[0] in its lowest byte, on every
// machine: eight pixels at a time for the per-pixel loops.
inline uint64_t loadLittleEndian64(const unsigned char *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// Threshold of bi-level mode: a grey value above it is light.
constexpr unsigned char kBiLevelThreshold = 128;

// Packs `width` grey bytes (0 black, 255 white) into (width + 7) / 8 bytes,
// the first pixel in the most significant bit. A bit is 1 when the grey value
// is above the threshold: 128 when bi_level is set, else dither1 at
// (row, column). The bits after the last pixel are 0.
void oneBitLine(const unsigned char *src, unsigned char *dst, unsigned int width,
                unsigned int row, int bi_level);

// Bits that one chunked pixel of `colours` colours at `bits` per colour takes
// in a raster row (3 and 4 colours below 8 bits share a 4-slot cell, the six
// one-bit inks of KCMYcm a byte).
unsigned int chunkedPixelBits(unsigned int colours, unsigned int bits);

// Reduces one pixel of `colours` 8-bit values to `bits` per colour, dithered
// at column x and row y. 1, 2 and 4 bits (1 bit only with more than one
// colour): the values right-aligned in chunkedPixelBits(colours, bits) bits,
// the first colour highest, stored big-endian in `buffer`; 16 bits: each value
// widened by repeating its byte. Any other depth returns `pixel` unchanged.
unsigned char *convertbits(unsigned char *pixel, unsigned char *buffer, unsigned int x,
                           unsigned int y, unsigned int colours, unsigned int bits);

// Stores a pixel that convertbits packed at position x of the row `dst`: all
// colours with CUPS_ORDER_CHUNKED, only colour `plane` with the banded and
// planar orders. Depths below 8 are packed from the most significant bit and a
// byte is cleared when its first pixel is stored.
void writepixel(unsigned char *dst, unsigned int plane, unsigned int x,
                const unsigned char *pixel, unsigned int colours, unsigned int bits,
                cups_order_t order);

// Writes into `dst` (size bytes) the first `pixels` one-bit pixels of `src`
// in reverse order, from the most significant bit of the first byte; the bits
// after the last pixel are 0.
void reverseOneBitLine(const unsigned char *src, unsigned char *dst, unsigned int pixels,
                       unsigned int size);

// The same with every bit inverted, so the bits after the last pixel are 1.
void reverseOneBitLineSwap(const unsigned char *src, unsigned char *dst, unsigned int pixels,
                           unsigned int size);
