// Line-fringe cleaning: antialiasing leaves grey pixels along the sides of a
// black line, which the dither or the threshold would turn into stray dots.
//
// Whitening only ever turns a non-black pixel white, so every run is the
// same in the cleaned image as in the original and the whitened pixels are
// the union of what each run asks for. The rows are cleaned first and then
// the columns, in strips swept row by row whose few bytes a row stay in the
// cache; stretches without black are passed over at memchr's speed.
#include "fringe.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr unsigned char kBlack = 0;
constexpr unsigned char kWhite = 255;

// Columns whose vertical runs are followed at once, row by row.
constexpr size_t kStripColumns = 64;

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

// The vertical runs of columns first .. first + count - 1, followed down the
// whole image at once: `tmp` and `ind` of each column as a column scan keeps
// them, `open` how many of the columns are inside a run.
void cleanColumnStrip(unsigned char *graydata, size_t width, size_t height, size_t first,
                      size_t count)
{
    unsigned int tmp[kStripColumns] = {};
    size_t ind[kStripColumns] = {};
    size_t open = 0;
    for (size_t r = 0; r < height; r++) {
        unsigned char *px = graydata + r * width + first;
        if (open == 0 && !findBlack(px, px + count))
            continue;
        for (size_t i = 0; i < count; i++) {
            if (px[i] == kBlack) {
                if (tmp[i]++ == 0) {
                    ind[i] = r;
                    open++;
                }
                continue;
            }
            if (tmp[i] == 0)
                continue;
            if (tmp[i] > kFringeRunLength) {
                unsigned char *top = graydata + ind[i] * width + first + i;
                whitenSpan(top - 1, r - ind[i], width);
                whitenSpan(top + 1, r - ind[i], width);
            }
            tmp[i] = 0;
            open--;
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
