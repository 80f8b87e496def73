// Six one-bit inks from an RGB pixel.
#include "ink_dither.h"

#include "bit_packing.h"

#include <cupsfilters/image.h>

namespace {

// Ink value (0 none .. 255 full) from which the dark ink starts: below it the
// light ink, a third as dense, carries the tone alone.
constexpr unsigned kLightInkRange = 85;

// The dark and the light bit of one ink at the given threshold.
unsigned char inkBits(unsigned value, unsigned threshold, unsigned char dark, unsigned char light)
{
    unsigned darkPart = value > kLightInkRange ? (value - kLightInkRange) * 255 / (255 - kLightInkRange) : 0;
    if (darkPart > threshold)
        return dark;
    unsigned lightPart = value * 255 / kLightInkRange;
    return lightPart > threshold ? light : 0;
}

}  // namespace

unsigned char *RGB8toKCMYcm(const unsigned char *src, unsigned char *dst, unsigned int x,
                            unsigned int y)
{
    cups_ib_t cmyk[4];
    cupsImageRGBToCMYK(src, cmyk, 1);
    unsigned threshold = dither1[y % 16][x % 16];
    unsigned char inks = cmyk[3] > threshold ? KCMYCM_BLACK : 0;
    inks |= inkBits(cmyk[0], threshold, KCMYCM_CYAN, KCMYCM_LIGHT_CYAN);
    inks |= inkBits(cmyk[1], threshold, KCMYCM_MAGENTA, KCMYCM_LIGHT_MAGENTA);
    if (cmyk[2] > threshold)
        inks |= KCMYCM_YELLOW;
    *dst = inks;
    return dst;
}
