// Line-fringe cleaning: antialiasing leaves grey pixels along the sides of a
// black line, which the dither or the threshold would turn into stray dots.
#include "fringe.h"

#include <cstddef>

namespace {

constexpr unsigned char kBlack = 0;
constexpr unsigned char kWhite = 255;

// Whitens `count` pixels `stride` apart, leaving black ones black.
void whitenSpan(unsigned char *p, size_t count, size_t stride)
{
    for (size_t i = 0; i < count; i++, p += stride) {
        if (*p != kBlack)
            *p = kWhite;
    }
}

// Scans one line of `length` pixels `step` apart; for every long run that a
// non-black pixel ends, whitens its neighbours on both sides, which lie
// `side` bytes before and after it.
void cleanLine(unsigned char *line, size_t length, size_t step, size_t side)
{
    unsigned int tmp = 0;
    size_t ind = 0;
    for (size_t i = 0; i < length; i++) {
        if (line[i * step] == kBlack) {
            if (tmp == 0)
                ind = i;
            tmp++;
            continue;
        }
        if (tmp > kFringeRunLength) {
            whitenSpan(line + ind * step - side, i - ind, step);
            whitenSpan(line + ind * step + side, i - ind, step);
        }
        tmp = 0;
    }
}

}  // namespace

void removeAreaPixel(unsigned char *graydata, int w, int h)
{
    if (!graydata || w <= 0 || h <= 0)
        return;
    size_t width = static_cast<size_t>(w), height = static_cast<size_t>(h);
    for (size_t r = 1; height > 2 && r + 1 < height; r++)
        cleanLine(graydata + r * width, width, 1, width);
    for (size_t c = 1; width > 2 && c + 1 < width; c++)
        cleanLine(graydata + c, height, width, 1);
}
