// Line-fringe cleaning: antialiasing leaves grey pixels along the sides of a
// black line, which the dither or the threshold would turn into stray dots.
//
// Whitening only ever turns a non-black pixel white, so every run is the
// same in the cleaned image as in the original and the whitened pixels are
// the union of what each run asks for. The rows are cleaned first and then
// the columns, in strips swept row by row whose few bytes a row stay in the
// cache; stretches without black are passed over at memchr's speed.
#include "fringe.h"

#include "bit_packing.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char kBlack = 0;
constexpr unsigned char kWhite = 255;

// Columns whose vertical runs are followed at once, row by row.
constexpr size_t kStripColumns = 64;
// Columns looked at as one 64-bit word.
constexpr size_t kGroupColumns = 8;

// Whitens `count` pixels `stride` apart, leaving black ones black.
void whitenSpan(unsigned char *p, size_t count, size_t stride)
{
    for (size_t i = 0; i < count; i++, p += stride) {
        if (*p != kBlack)
            *p = kWhite;
    }
}

const unsigned char *findBlack(const unsigned char *from, const unsigned char *end)
{
    return static_cast<const unsigned char *>(memchr(from, kBlack, static_cast<size_t>(end - from)));
}

// Every long run of `row` (`width` pixels) that a non-black pixel ends
// whitens its neighbours in the rows directly above and below.
void cleanRow(unsigned char *row, size_t width)
{
    const unsigned char *end = row + width;
    const unsigned char *p = row;
    while ((p = findBlack(p, end)) != nullptr) {
        const unsigned char *run = p;
        while (p < end && *p == kBlack)
            p++;
        if (p == end)
            return;  // a run that reaches the row's end is left alone
        size_t start = static_cast<size_t>(run - row), length = static_cast<size_t>(p - run);
        if (length > kFringeRunLength) {
            whitenSpan(row - width + start, length, 1);
            whitenSpan(row + width + start, length, 1);
        }
    }
}

// Bit 7 of every byte of `pixels` that is black (0), no other bit.
uint64_t blackBytes(uint64_t pixels)
{
    constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
    return ~(((pixels & kLow7) + kLow7) | pixels | kLow7);
}

// The vertical runs of columns first .. first + count - 1, followed down the
// whole image at once, eight columns a 64-bit word: `inRun` marks (bit 7 of
// a column's byte) the columns inside a run, and a run's length is the rows
// from where it began (`ind`) to the non-black pixel that ends it. Only the
// columns where a run begins or ends are looked at one by one, and rows
// without black outside any run are passed over whole.
void cleanColumnStrip(unsigned char *graydata, size_t width, size_t height, size_t first,
                      size_t count)
{
    constexpr size_t kGroups = kStripColumns / kGroupColumns;
    uint64_t inRun[kGroups] = {};
    size_t ind[kStripColumns] = {};
    size_t open = 0;  // columns inside a run
    for (size_t r = 0; r < height; r++) {
        const unsigned char *row = graydata + r * width + first;
        if (open == 0 && !findBlack(row, row + count))
            continue;
        for (size_t g = 0; g * kGroupColumns < count; g++) {
            size_t n = count - g * kGroupColumns;
            const unsigned char *group = row + g * kGroupColumns;
            unsigned char last[kGroupColumns];
            if (n < kGroupColumns) {
                memset(last, kWhite, sizeof last);  // columns past the strip are never black
                memcpy(last, group, n);
                group = last;
            }
            uint64_t changed = blackBytes(loadLittleEndian64(group)) ^ inRun[g];
            for (; changed; changed &= changed - 1) {
                unsigned byte = static_cast<unsigned>(__builtin_ctzll(changed)) / 8;
                size_t i = g * kGroupColumns + byte;
                uint64_t bit = 0x80ull << (8 * byte);
                inRun[g] ^= bit;
                if (inRun[g] & bit) {
                    ind[i] = r;
                    open++;
                    continue;
                }
                open--;
                if (r - ind[i] > kFringeRunLength) {
                    unsigned char *top = graydata + ind[i] * width + first + i;
                    whitenSpan(top - 1, r - ind[i], width);
                    whitenSpan(top + 1, r - ind[i], width);
                }
            }
        }
    }
}

}  // namespace

void removeAreaPixel(unsigned char *graydata, int w, int h)
{
    if (!graydata || w <= 0 || h <= 0)
        return;
    size_t width = static_cast<size_t>(w), height = static_cast<size_t>(h);
    for (size_t r = 1; height > 2 && r + 1 < height; r++)
        cleanRow(graydata + r * width, width);
    for (size_t c = 1; width > 2 && c + 1 < width; c += kStripColumns) {
        size_t count = width - 1 - c < kStripColumns ? width - 1 - c : kStripColumns;
        cleanColumnStrip(graydata, width, height, c, count);
    }
}
