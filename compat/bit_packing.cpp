// Packing of rendered pixels into raster bits.
#include "bit_packing.h"

#include <cstdint>
#include <cstring>

namespace {

// An N x N ordered-dither threshold matrix, N a power of two.
template <unsigned N>
struct OrderedMatrix {
    unsigned char t[N][N];
};

// Recursive Bayer order: the lowest coordinate bits pick the highest part of
// the index, so neighbouring pixels get thresholds far apart. The index
// (0 .. N*N-1) is scaled to 0 .. 254, so that full white (255) is always above
// every threshold and full black (0) never.
template <unsigned N>
constexpr OrderedMatrix<N> makeOrderedMatrix()
{
    constexpr unsigned char cell2[2][2] = {{0, 2}, {3, 1}};
    OrderedMatrix<N> m{};
    for (unsigned y = 0; y < N; y++) {
        for (unsigned x = 0; x < N; x++) {
            unsigned index = 0;
            for (unsigned level = 1; level < N; level <<= 1) {
                unsigned xb = (x / level) & 1, yb = (y / level) & 1;
                index = index + cell2[yb][xb] * (N * N / (4 * level * level));
            }
            m.t[y][x] = static_cast<unsigned char>(index * 255 / (N * N));
        }
    }
    return m;
}

constexpr OrderedMatrix<16> kDither16 = makeOrderedMatrix<16>();
// Bi-level mode packs with one threshold for every column.
constexpr unsigned char kBiLevelRow[16] = {
    kBiLevelThreshold, kBiLevelThreshold, kBiLevelThreshold, kBiLevelThreshold,
    kBiLevelThreshold, kBiLevelThreshold, kBiLevelThreshold, kBiLevelThreshold,
    kBiLevelThreshold, kBiLevelThreshold, kBiLevelThreshold, kBiLevelThreshold,
    kBiLevelThreshold, kBiLevelThreshold, kBiLevelThreshold, kBiLevelThreshold};
// Fewer levels between output steps need fewer thresholds.
constexpr OrderedMatrix<8> kDither2Bit = makeOrderedMatrix<8>();
constexpr OrderedMatrix<4> kDither4Bit = makeOrderedMatrix<4>();

// One 8-bit value reduced to 2^bits levels (bits 1, 2 or 4), dithered.
unsigned ditherValue(unsigned value, unsigned x, unsigned y, unsigned bits)
{
    if (bits == 1)
        return value > kDither16.t[y % 16][x % 16] ? 1 : 0;
    unsigned threshold = bits == 2 ? kDither2Bit.t[y % 8][x % 8] : kDither4Bit.t[y % 4][x % 4];
    unsigned scaled = value * ((1u << bits) - 1);
    unsigned level = scaled / 255;
    return scaled % 255 > threshold ? level + 1 : level;
}

unsigned bytesForBits(unsigned bits)
{
    return (bits + 7) / 8;
}

uint64_t readBigEndian(const unsigned char *p, unsigned nbytes)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < nbytes; i++)
        v = (v << 8) | p[i];
    return v;
}

// Multiplying eight bytes of 0 or 1 (byte i the one at bits 8i) by this
// leaves byte i's value at bit 63 - i, without carries.
constexpr uint64_t kGatherBits = 0x8040201008040201ull;

void writeBigEndian(unsigned char *p, unsigned nbytes, uint64_t v)
{
    for (unsigned i = nbytes; i-- > 0; v >>= 8)
        p[i] = static_cast<unsigned char>(v);
}

// Stores a value of fewer than 8 bits in cell x of cells `cellBits` wide.
void storeSubByte(unsigned char *dst, unsigned x, unsigned cellBits, unsigned value)
{
    unsigned bitpos = x * cellBits;
    unsigned char *byte = dst + bitpos / 8;
    unsigned offset = bitpos % 8;
    if (offset == 0)
        *byte = 0;
    *byte |= static_cast<unsigned char>((value & ((1u << cellBits) - 1)) << (8 - cellBits - offset));
}

}  // namespace

const unsigned char (&dither1)[16][16] = kDither16.t;

void oneBitLine(const unsigned char *src, unsigned char *dst, unsigned int width,
                unsigned int row, int bi_level)
{
    const unsigned char *thresholds = bi_level ? kBiLevelRow : kDither16.t[row % 16];
    unsigned x = 0;
    // Sixteen pixels at a time: their comparisons as bytes of 0 or 1 (a loop
    // the compiler vectorises), gathered eight at a time into the bits of
    // one byte, pixel 0 highest, by one multiplication.
    for (; x + 16 <= width; x += 16) {
        unsigned char lit[16];
        for (unsigned i = 0; i < 16; i++)
            lit[i] = src[x + i] > thresholds[i] ? 1 : 0;
        for (unsigned half = 0; half < 2; half++) {
            uint64_t bytes = loadLittleEndian64(lit + 8 * half);
            dst[x / 8 + half] = static_cast<unsigned char>(bytes * kGatherBits >> 56);
        }
    }
    for (; x < width; x += 8) {
        unsigned char out = 0;
        for (unsigned i = 0; i < 8 && x + i < width; i++) {
            if (src[x + i] > thresholds[(x + i) % 16])
                out |= static_cast<unsigned char>(0x80 >> i);
        }
        dst[x / 8] = out;
    }
}

unsigned int chunkedPixelBits(unsigned int colours, unsigned int bits)
{
    if (bits >= 8 || colours == 1)
        return colours * bits;
    if (colours <= 4)
        return 4 * bits;
    return bytesForBits(colours * bits) * 8;
}

unsigned char *convertbits(unsigned char *pixel, unsigned char *buffer, unsigned int x,
                           unsigned int y, unsigned int colours, unsigned int bits)
{
    switch (bits) {
    case 1:
        if (colours == 1)
            return pixel;
        [[fallthrough]];
    case 2:
    case 4: {
        uint64_t packed = 0;
        for (unsigned c = 0; c < colours; c++)
            packed = (packed << bits) | ditherValue(pixel[c], x, y, bits);
        writeBigEndian(buffer, bytesForBits(chunkedPixelBits(colours, bits)), packed);
        return buffer;
    }
    case 16:
        for (unsigned c = 0; c < colours; c++)
            buffer[2 * c] = buffer[2 * c + 1] = pixel[c];
        return buffer;
    default:
        return pixel;
    }
}

void writepixel(unsigned char *dst, unsigned int plane, unsigned int x,
                const unsigned char *pixel, unsigned int colours, unsigned int bits,
                cups_order_t order)
{
    bool chunked = order == CUPS_ORDER_CHUNKED;
    if (bits >= 8) {
        unsigned bytes = bits / 8;
        if (chunked)
            memcpy(dst + x * colours * bytes, pixel, colours * bytes);
        else
            memcpy(dst + x * bytes, pixel + plane * bytes, bytes);
        return;
    }
    unsigned cellBits = chunked ? chunkedPixelBits(colours, bits) : bits;
    uint64_t packed = readBigEndian(pixel, bytesForBits(chunkedPixelBits(colours, bits)));
    if (!chunked)
        packed >>= (colours - 1 - plane) * bits;
    if (cellBits < 8)
        storeSubByte(dst, x, cellBits, static_cast<unsigned>(packed));
    else
        writeBigEndian(dst + x * cellBits / 8, cellBits / 8, packed);
}

void reverseOneBitLine(const unsigned char *src, unsigned char *dst, unsigned int pixels,
                       unsigned int size)
{
    memset(dst, 0, size);
    if (pixels > size * 8)
        pixels = size * 8;
    for (unsigned i = 0; i < pixels; i++) {
        unsigned from = pixels - 1 - i;
        if (src[from / 8] & (0x80 >> (from % 8)))
            dst[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
    }
}

void reverseOneBitLineSwap(const unsigned char *src, unsigned char *dst, unsigned int pixels,
                           unsigned int size)
{
    reverseOneBitLine(src, dst, pixels, size);
    for (unsigned i = 0; i < size; i++)
        dst[i] = static_cast<unsigned char>(~dst[i]);
}
