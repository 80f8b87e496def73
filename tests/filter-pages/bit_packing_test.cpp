// One-bit packing, the dither matrices, depth packing, pixel storing, one-bit
// mirroring and the KCMYcm inks.
#include "bit_packing.h"
#include "ink_dither.h"

#include <cupsfilters/image.h>
#include <gtest/gtest.h>

#include <set>
#include <vector>

typedef std::vector<unsigned char> Bytes;

// Bi-level sets a bit when the grey exceeds 128: 0,128,129,255,255,128,129,0 give 0011 1010
// (0x3A), then 255,129 and six padding bits give 0xC0; the 0xAA fill shows padding is cleared, and
// the row argument 7 changes nothing.
TEST(OneBitLine, BiLevelThresholdAndClearPadding)
{
    // 10 pixels: 128 is dark, 129 light; the 6 bits after them stay clear.
    Bytes grey = {0, 128, 129, 255, 255, 128, 129, 0, 255, 129};
    Bytes out(2, 0xAA);
    oneBitLine(grey.data(), out.data(), 10, 7, 1);
    EXPECT_EQ(out, (Bytes{0x3A, 0xC0}));  // 0011 1010, 11 000000
}

TEST(OneBitLine, DitherSetsAboutTheGreyShareAndRepeatsEvery16)
{
    // 48 rows are three 16-row periods of the dither matrix and 64 pixels four 16-pixel ones, so
    // every threshold is used equally often.
    const unsigned width = 64, rows = 48;
    for (unsigned g : {0u, 1u, 64u, 128u, 200u, 254u, 255u}) {
        Bytes grey(width, static_cast<unsigned char>(g));
        std::vector<Bytes> packed(rows, Bytes(width / 8));
        unsigned set = 0;
        for (unsigned r = 0; r < rows; r++) {
            oneBitLine(grey.data(), packed[r].data(), width, r, 0);
            for (unsigned char b : packed[r])
                set += __builtin_popcount(b);
        }
        // A bit is set when the grey exceeds its cell's threshold; with 256 thresholds spread over
        // 0 to 254, grey g exceeds about g of them, so 128 sets 128 of 256 cells, a share of 0.5
        // against 128/255.
        double share = static_cast<double>(set) / (width * rows);
        EXPECT_NEAR(share, g / 255.0, 0.01) << "grey " << g;
        // The pattern depends only on the row modulo 16.
        for (unsigned r = 16; r < rows; r++)
            EXPECT_EQ(packed[r], packed[r - 16]) << "grey " << g << " row " << r;
        for (unsigned b = 2; b < width / 8; b++)  // 16 pixels = 2 bytes
            EXPECT_EQ(packed[5][b], packed[5][b - 2]) << "grey " << g;
    }
    // Pure white and pure black stay pure, whatever the row.
    Bytes white(16, 255), black(16, 0), out(2);
    // 255 exceeds every threshold (at most 254) and 0 exceeds none (the comparison is strict and
    // the least threshold is 0), so no row lets a dot through either way.
    for (unsigned r = 0; r < 16; r++) {
        oneBitLine(white.data(), out.data(), 16, r, 0);
        EXPECT_EQ(out, (Bytes{0xFF, 0xFF}));
        oneBitLine(black.data(), out.data(), 16, r, 0);
        EXPECT_EQ(out, (Bytes{0x00, 0x00}));
    }
}

TEST(OneBitLine, EveryWidthAndRowAsThePixelRule)
{
    // Pixel x of row r is set when its grey is above the threshold; the
    // bits after the last pixel are clear.
    std::vector<unsigned char> grey(70);
    for (size_t i = 0; i < grey.size(); i++)
        grey[i] = static_cast<unsigned char>((i * 97 + 31) % 256);
    for (int biLevel : {0, 1}) {
        for (unsigned row : {0u, 5u, 17u}) {
            for (unsigned width = 1; width <= grey.size(); width++) {
                // One byte beyond the (width + 7) / 8 of the row is prefilled with 0x55 to catch
                // writes past the row, while padding bits inside the last row byte are expected
                // clear.
                Bytes out((width + 7) / 8 + 1, 0x55), expected(out.size(), 0);
                expected.back() = 0x55;  // nothing written past the row
                for (unsigned x = 0; x < width; x++) {
                    // The reference rule: the dither cell at (row mod 16, x mod 16), or the fixed
                    // 128 in bi-level mode.
                    unsigned threshold = biLevel ? 128 : dither1[row % 16][x % 16];
                    if (grey[x] > threshold)
                        expected[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
                }
                oneBitLine(grey.data(), out.data(), width, row, biLevel);
                ASSERT_EQ(out, expected) << "width " << width << " row " << row << " bi-level " << biLevel;
            }
        }
    }
}

// A least value of 0 and a greatest of 254, with every value between present among 256 cells,
// leaves exactly one value appearing twice.
TEST(Dither1, ThresholdsSpreadEvenlyOver0To254)
{
    std::multiset<unsigned> values;
    for (auto &row : dither1)
        for (unsigned char t : row)
            values.insert(t);
    EXPECT_EQ(*values.begin(), 0u);
    EXPECT_EQ(*values.rbegin(), 254u);
    // 256 thresholds over 255 values: none may be used more than twice.
    for (unsigned v = 0; v <= 254; v++)
        EXPECT_GE(values.count(v), 1u) << v;
    // Neighbours differ widely, so a mid grey is not clumped.
    EXPECT_GT(std::abs(dither1[0][0] - dither1[0][1]), 64);
    // Only the top-left cell against its right and lower neighbours is checked.
    EXPECT_GT(std::abs(dither1[0][0] - dither1[1][0]), 64);
}

TEST(ChunkedPixelBits, CupsRasterPixelWidths)
{
    // Three colours below 8 bits are padded to a power of two: 3 x 1 takes 4 bits, 3 x 2 takes 8,
    // 3 x 4 takes 16, while 8 and 16 bits pack exactly (24, 48); six one-bit colours fill 8.
    struct Case { unsigned colours, bits, expected; } cases[] = {
        {1, 1, 1}, {1, 2, 2}, {1, 4, 4}, {1, 8, 8}, {1, 16, 16},
        {3, 1, 4}, {3, 2, 8}, {3, 4, 16}, {3, 8, 24}, {3, 16, 48},
        {4, 1, 4}, {4, 8, 32}, {6, 1, 8},
    };
    for (const Case &c : cases)
        EXPECT_EQ(chunkedPixelBits(c.colours, c.bits), c.expected) << c.colours << "x" << c.bits;
}

TEST(ConvertBits, DepthsAndUnchangedPixels)
{
    unsigned char buffer[32];
    // {255, 0, 255} at one bit gives 1, 0, 1 from high bit to low, 0x05; full values print at any
    // dither position, so x 3 and y 9 are arbitrary.
    unsigned char cmy[3] = {255, 0, 255};
    // 1 bit, 3 colours: the first colour in bit 2.
    EXPECT_EQ(convertbits(cmy, buffer, 3, 9, 3, 1)[0], 0x05);
    // 2 and 4 bits: full values give the top level, zero the lowest.
    unsigned char full[4] = {255, 0, 255, 0};
    // Four 2-bit colours fill one byte, 255 as 11 and 0 as 00; at 4 bits they fill two bytes, 0xF0
    // each.
    EXPECT_EQ(convertbits(full, buffer, 5, 5, 4, 2)[0], 0xCC);      // 11 00 11 00
    unsigned char *p = convertbits(full, buffer, 5, 5, 4, 4);
    EXPECT_EQ(p[0], 0xF0);
    EXPECT_EQ(p[1], 0xF0);
    unsigned char grey = 255;
    EXPECT_EQ(convertbits(&grey, buffer, 0, 0, 1, 2)[0], 3);
    // 16 bits: each byte repeated.
    unsigned char rgb[3] = {0x12, 0x00, 0xFF};
    // At 16 bits each 8-bit value is doubled into both bytes, 0x12 becoming 0x12 0x12.
    p = convertbits(rgb, buffer, 0, 0, 3, 16);
    EXPECT_EQ(Bytes(p, p + 6), (Bytes{0x12, 0x12, 0x00, 0x00, 0xFF, 0xFF}));
    // 8 bits, 0, and 1 bit with one colour: the pixel itself.
    EXPECT_EQ(convertbits(rgb, buffer, 0, 0, 3, 8), rgb);
    // Comparing pointers shows these depths return the input itself rather than a copy in the
    // buffer.
    EXPECT_EQ(convertbits(rgb, buffer, 0, 0, 3, 0), rgb);
    EXPECT_EQ(convertbits(rgb, buffer, 0, 0, 1, 1), rgb);
}

TEST(ConvertBits, MidGreyAt2And4BitsDithersBetweenNeighbouringLevels)
{
    unsigned char buffer[32];
    for (unsigned bits : {2u, 4u}) {
        unsigned char v = 100;
        // For 100: at 2 bits the levels top out at 3 and 300 / 255 gives 1, so q is 1 or 2; at 4
        // bits 1500 / 255 gives 5, so q is 5 or 6.
        unsigned levels = (1u << bits) - 1, sum = 0;
        for (unsigned y = 0; y < 16; y++) {
            for (unsigned x = 0; x < 16; x++) {
                unsigned q = convertbits(&v, buffer, x, y, 1, bits)[0];
                EXPECT_TRUE(q == 100 * levels / 255 || q == 100 * levels / 255 + 1) << q;
                sum += q;
            }
        }
        // Averaged over a whole 16 x 16 tile, the level's share must match 100/255, about 0.392,
        // within 0.02.
        EXPECT_NEAR(sum / 256.0 / levels, 100 / 255.0, 0.02) << bits;
    }
}

TEST(WritePixel, ChunkedAndPlanarStores)
{
    // Each case: the packed pixel, colours, bits, plane, pixel index x, colour order, and the row
    // before and after the store.
    struct Case {
        const char *name;
        Bytes pixel;
        unsigned colours, bits, plane, x;
        cups_order_t order;
        Bytes before, after;
    } cases[] = {
        {"1 bit, second pixel", {1}, 1, 1, 0, 1, CUPS_ORDER_CHUNKED, {0x80}, {0xC0}},
        {"1 bit, byte start clears", {0}, 1, 1, 0, 8, CUPS_ORDER_CHUNKED, {0xFF, 0xFF}, {0xFF, 0x00}},
        {"2 bits, fourth pixel", {3}, 1, 2, 0, 3, CUPS_ORDER_CHUNKED, {0x40}, {0x43}},
        {"3 colours, 1 bit, nibble", {0x05}, 3, 1, 0, 1, CUPS_ORDER_CHUNKED, {0x70}, {0x75}},
        {"3 colours, 4 bits, 2 bytes", {0x0A, 0xBC}, 3, 4, 0, 1, CUPS_ORDER_CHUNKED, {0, 0, 0, 0}, {0, 0, 0x0A, 0xBC}},
        {"RGB 8 bits", {1, 2, 3}, 3, 8, 0, 1, CUPS_ORDER_CHUNKED, {9, 9, 9, 9, 9, 9}, {9, 9, 9, 1, 2, 3}},
        {"RGB 16 bits", {1, 1, 2, 2, 3, 3}, 3, 16, 0, 0, CUPS_ORDER_CHUNKED, Bytes(6), {1, 1, 2, 2, 3, 3}},
        {"planar 8 bits, green", {1, 2, 3}, 3, 8, 1, 2, CUPS_ORDER_PLANAR, {9, 9, 9}, {9, 9, 2}},
        {"banded 16 bits, blue", {1, 1, 2, 2, 3, 3}, 3, 16, 2, 1, CUPS_ORDER_BANDED, {9, 9, 9, 9}, {9, 9, 3, 3}},
        {"planar 1 bit, magenta", {0x02}, 3, 1, 1, 2, CUPS_ORDER_PLANAR, {0x80}, {0xA0}},
        {"planar 2 bits, cyan", {0x30}, 3, 2, 0, 0, CUPS_ORDER_PLANAR, {0xFF}, {0xC0}},
    };
    // For example, 1-bit pixel 1 sets 0x40, turning 0x80 into 0xC0; a store at a byte start (pixel
    // 8, or planar cyan at pixel 0) zeroes that whole byte first; planar magenta takes bit 1 of
    // 0x02 and places it at pixel 2, 0x20, giving 0xA0.
    for (Case &c : cases) {
        Bytes row = c.before;
        writepixel(row.data(), c.plane, c.x, c.pixel.data(), c.colours, c.bits, c.order);
        EXPECT_EQ(row, c.after) << c.name;
    }
}

TEST(ReverseOneBitLine, MirrorsPixelsAndSetsPaddingOnlyWhenInverted)
{
    // Each case: source bytes, pixel count, the plain mirror and the inverted mirror; the output
    // is as long as the expected rows.
    struct Case { Bytes src; unsigned pixels; Bytes plain, inverted; } cases[] = {
        {{0xC0, 0x00}, 10, {0x00, 0xC0}, {0xFF, 0x3F}},
        {{0x80, 0x40}, 10, {0x80, 0x40}, {0x7F, 0xBF}},
        {{0xF0}, 4, {0xF0}, {0x0F}},
        {{0x01, 0xFF}, 8, {0x80, 0x00}, {0x7F, 0xFF}},  // a 2-byte row holding 8 pixels
    };
    for (const Case &c : cases) {
        Bytes out(c.plain.size(), 0x55);
        // For 0xC0 0x00 over 10 pixels, pixels 0 and 1 move to 9 and 8, giving 0x00 0xC0; the
        // inverted form complements them and sets the six padding bits, giving 0xFF 0x3F. Source
        // bits past the last pixel are ignored, as the last case's 0xFF shows.
        reverseOneBitLine(c.src.data(), out.data(), c.pixels, out.size());
        EXPECT_EQ(out, c.plain);
        reverseOneBitLineSwap(c.src.data(), out.data(), c.pixels, out.size());
        EXPECT_EQ(out, c.inverted);
    }
}

TEST(RGB8toKCMYcm, InksFollowTheLibraryCMYK)
{
    // Prefilled 0xFF so that a result of 0 proves the byte was written.
    unsigned char out = 0xFF;
    unsigned char white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    EXPECT_EQ(*RGB8toKCMYcm(white, &out, 0, 0), 0);
    unsigned char cmyk[4];
    cupsImageRGBToCMYK(black, cmyk, 1);
    RGB8toKCMYcm(black, &out, 3, 7);
    // Black carries the black ink exactly when the library's own CMYK for black has a K above
    // zero.
    EXPECT_EQ((out & KCMYCM_BLACK) != 0, cmyk[3] > 0);
    // Full cyan takes the dark ink everywhere; a pale cyan only the light one.
    unsigned char cyan[3] = {0, 255, 255}, pale[3] = {200, 255, 255};
    unsigned dark = 0, light = 0;
    for (unsigned y = 0; y < 16; y++) {
        for (unsigned x = 0; x < 16; x++) {
            // Full cyan takes the dark cyan and never the light one, at every tile position.
            EXPECT_EQ(*RGB8toKCMYcm(cyan, &out, x, y) & (KCMYCM_CYAN | KCMYCM_LIGHT_CYAN), KCMYCM_CYAN);
            RGB8toKCMYcm(pale, &out, x, y);
            dark += (out & KCMYCM_CYAN) != 0;
            light += (out & KCMYCM_LIGHT_CYAN) != 0;
            EXPECT_EQ(out & (KCMYCM_MAGENTA | KCMYCM_YELLOW | KCMYCM_BLACK), 0);
        }
    }
    EXPECT_EQ(dark, 0u);
    // Pale cyan of 200 never takes dark cyan but takes light cyan at more than a quarter of the
    // 256 positions, and no other ink.
    EXPECT_GT(light, 64u);
}
