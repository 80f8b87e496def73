// Line and colour converters: exact bytes in, exact bytes out.
#include "converters.h"

#include <cupsfilters/image.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

typedef std::vector<unsigned char> Bytes;

namespace {

// Builds a document whose raster header and the document's own popplerNumColors and bitspercolor
// fields agree, so a converter reads the same colour count and depth from either place. Every
// other field stays zeroed.
deduzevavaz_doc_t docFor(cups_cspace_t cs, unsigned colours, unsigned bits, cups_order_t order,
                         unsigned popplerColours)
{
    deduzevavaz_doc_t doc{};
    doc.header.cupsColorSpace = cs;
    doc.header.cupsNumColors = colours;
    doc.header.cupsBitsPerColor = bits;
    doc.header.cupsColorOrder = order;
    doc.popplerNumColors = popplerColours;
    doc.bitspercolor = bits;
    return doc;
}

// The library's CMYK (or CMY) of each RGB pixel, in the given pixel order,
// optionally reordered to KCMY.
Bytes libraryInks(const Bytes &rgb, bool cmyk, bool reversed, bool kcmy = false)
{
    // n counts whole RGB pixels, and a trailing partial pixel is ignored. Each pixel yields 4 inks
    // for CMYK or 3 for CMY.
    unsigned n = rgb.size() / 3, inks = cmyk ? 4 : 3;
    Bytes out(n * inks);
    for (unsigned i = 0; i < n; i++) {
        // With reversed set, output pixel i comes from input pixel n-1-i, which matches the
        // mirrored converters.
        const unsigned char *px = rgb.data() + 3 * (reversed ? n - 1 - i : i);
        unsigned char *o = out.data() + inks * i;
        if (cmyk)
            cupsImageRGBToCMYK(px, o, 1);
        else
            cupsImageRGBToCMY(px, o, 1);
        // Moves K from the fourth byte to the first. memmove shifts C, M and Y up one place over
        // the overlapping range, then K goes in front, giving K C M Y.
        if (kcmy) {
            unsigned char k = o[3];
            memmove(o + 1, o, 3);
            o[0] = k;
        }
    }
    return out;
}

// A colour converter that records the columns it is asked for.
std::vector<unsigned> seenColumns;
// Hands the pixel back unchanged, so the line's output is the input bytes as moved by the line
// converter alone.
unsigned char *recordColumn(unsigned char *src, unsigned char *, unsigned int x, unsigned int,
                            deduzevavaz_doc_t *)
{
    seenColumns.push_back(x);
    return src;
}

}  // namespace

TEST(LineConverters, SpecialCaseRows)
{
    const Bytes rgb = {255, 0, 0, 10, 200, 30};
    // size is the number of bytes compared, and pixels is what the converter is told the row
    // holds, so 10 one-bit pixels fill 2 bytes.
    struct Case {
        const char *name;
        ConvertLineFunc f;
        Bytes src;
        unsigned pixels, size;
        Bytes expected;
        bool returnsSrc;
    } cases[] = {
        {"reverseLine", reverseLine, {0xFF, 0xC0}, 10, 2, {0x00, 0x3F}, true},
        {"reverseLineSwapByte", reverseLineSwapByte, {0x00, 0x10, 0xFF}, 3, 3, {0x00, 0xEF, 0xFF}, false},
        {"reverseLineSwapBit", reverseLineSwapBit, {0xC0, 0x00}, 10, 2, {0xFF, 0x3F}, false},
        {"lineNoop", lineNoop, {1, 2, 3}, 3, 3, {1, 2, 3}, true},
        {"lineSwapByte", lineSwapByte, {1, 2, 3}, 3, 3, {3, 2, 1}, false},
        {"lineSwapBit", lineSwapBit, {0xC0, 0x00}, 10, 2, {0x00, 0xC0}, false},
        {"lineSwap24", lineSwap24, {1, 2, 3, 4, 5, 6}, 2, 6, {4, 5, 6, 1, 2, 3}, false},
        {"rgbToCMYKLine", rgbToCMYKLine, rgb, 2, 8, libraryInks(rgb, true, false), false},
        {"rgbToCMYKLineSwap", rgbToCMYKLineSwap, rgb, 2, 8, libraryInks(rgb, true, true), false},
        {"rgbToKCMYLine", rgbToKCMYLine, rgb, 2, 8, libraryInks(rgb, true, false, true), false},
        {"rgbToKCMYLineSwap", rgbToKCMYLineSwap, rgb, 2, 8, libraryInks(rgb, true, true, true), false},
        {"rgbToCMYLine", rgbToCMYLine, rgb, 2, 6, libraryInks(rgb, false, false), false},
        {"rgbToCMYLineSwap", rgbToCMYLineSwap, rgb, 2, 6, libraryInks(rgb, false, true), false},
    };
    for (Case &c : cases) {
        // dst is prefilled with 0x5A, so a byte the converter fails to write shows up in the
        // comparison.
        Bytes src = c.src, dst(c.size, 0x5A);
        deduzevavaz_doc_t doc{};
        // Worked case for reverseLineSwapBit: the 10 pixels 1100000000 are mirrored to 0000000011,
        // packed as 0x00 0xC0 as the lineSwapBit case shows, then whole bytes are inverted,
        // padding included, giving 0xFF 0x3F.
        unsigned char *out = c.f(src.data(), dst.data(), 0, 0, c.pixels, c.size, &doc, nullptr);
        // Converters marked returnsSrc work in place and hand back the source row. The others must
        // write dst and leave src as it was, which the check below enforces.
        EXPECT_EQ(out, c.returnsSrc ? src.data() : dst.data()) << c.name;
        EXPECT_EQ(Bytes(out, out + c.size), c.expected) << c.name;
        if (!c.returnsSrc) {
            EXPECT_EQ(src, c.src) << c.name << " changed its source row";
        }
    }
}

TEST(ColourConverters, PixelsOfEverySpace)
{
    Bytes rgb = {90, 160, 30};
    // Expected inks come from the library's own RGB conversion, so these cases pin the converters'
    // channel order rather than the colour maths. RGBW is each CMYK ink subtracted from 255.
    Bytes cmyk = libraryInks(rgb, true, false), cmy = libraryInks(rgb, false, false);
    struct Case {
        const char *name;
        ConvertCSpaceFunc f;
        Bytes src, expected;
    } cases[] = {
        {"RGB8toRGBA", RGB8toRGBA, {1, 2, 3}, {1, 2, 3, 255}},
        {"W8toK8 black", W8toK8, {0}, {255}},
        {"W8toK8 grey", W8toK8, {200}, {55}},
        {"RGB8toCMY", RGB8toCMY, rgb, cmy},
        {"RGB8toYMC", RGB8toYMC, rgb, {cmy[2], cmy[1], cmy[0]}},
        {"RGB8toCMYK", RGB8toCMYK, rgb, cmyk},
        {"RGB8toYMCK", RGB8toYMCK, rgb, {cmyk[2], cmyk[1], cmyk[0], cmyk[3]}},
        {"RGB8toKCMY", RGB8toKCMY, rgb, {cmyk[3], cmyk[0], cmyk[1], cmyk[2]}},
        {"RGB8toRGBW", RGB8toRGBW, rgb,
         {static_cast<unsigned char>(255 - cmyk[0]), static_cast<unsigned char>(255 - cmyk[1]),
          static_cast<unsigned char>(255 - cmyk[2]), static_cast<unsigned char>(255 - cmyk[3])}},
    };
    // One zeroed document serves every case, and each per-pixel converter is given x and y of 0.
    deduzevavaz_doc_t doc{};
    for (Case &c : cases) {
        unsigned char pixelBuf[kPixelBufSize];
        unsigned char *out = c.f(c.src.data(), pixelBuf, 0, 0, &doc);
        EXPECT_EQ(out, pixelBuf) << c.name;
        EXPECT_EQ(Bytes(out, out + c.expected.size()), c.expected) << c.name;
    }
    unsigned char pixelBuf[kPixelBufSize];
    // convertCSpaceNone writes nothing and returns the source pointer itself.
    EXPECT_EQ(convertCSpaceNone(rgb.data(), pixelBuf, 0, 0, &doc), rgb.data());
}

// The CIE converters read three doubles from the colour transform; a null
// transform of Lab doubles hands them the Lab values as given.
class CieConverters : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A Lab profile on both sides with the null-transform flag passes the Lab doubles straight
        // through, so the converters' own scaling is what gets measured.
        lab = cmsCreateLab4Profile(nullptr);
        doc.colour_profile.colorTransform = cmsCreateTransform(lab, TYPE_Lab_DBL, lab, TYPE_Lab_DBL,
                                                               INTENT_PERCEPTUAL, cmsFLAGS_NULLTRANSFORM);
        ASSERT_TRUE(doc.colour_profile.colorTransform);
        // Y at 0.5 against X and Z at 1.0 makes a swap of Y with another axis change the expected
        // bytes.
        doc.colour_profile.D65WhitePoint = {1.0, 0.5, 1.0};
    }
    void TearDown() override
    {
        cmsDeleteTransform(doc.colour_profile.colorTransform);
        cmsCloseProfile(lab);
    }
    // Feeds one Lab pixel as the raw bytes of three doubles. It reads back three channels: 16-bit
    // words in host byte order when words is set, otherwise the first three bytes.
    std::vector<unsigned> run(ConvertCSpaceFunc f, double L, double a, double b, bool words)
    {
        double in[3] = {L, a, b};
        unsigned char pixelBuf[kPixelBufSize];
        unsigned char *out = f(reinterpret_cast<unsigned char *>(in), pixelBuf, 0, 0, &doc);
        std::vector<unsigned> v;
        for (int i = 0; i < 3; i++) {
            uint16_t w;
            memcpy(&w, out + 2 * i, 2);
            v.push_back(words ? w : out[i]);
        }
        return v;
    }
    cmsHPROFILE lab = nullptr;
    deduzevavaz_doc_t doc{};
};

TEST_F(CieConverters, LabAndXYZScaling)
{
    typedef std::vector<unsigned> V;
    // L runs 0..100 onto 0..255, and a and b are offset by 128, so L 100, a 0, b 0 gives 255, 128,
    // 128.
    EXPECT_EQ(run(convertCSpaceLab8, 100, 0, 0, false), (V{255, 128, 128}));
    EXPECT_EQ(run(convertCSpaceLab8, 0, -128, 127, false), (V{0, 0, 255}));
    EXPECT_EQ(run(convertCSpaceLab8, 50, 0, 0, false)[0], 127u);  // 50 x 2.55 is below 127.5
    EXPECT_EQ(run(convertCSpaceLab16, 100, 0, 0, true), (V{65535, 32768, 32768}));
    // At 16 bits, a and b become (value + 128) x 256, so b 127 gives 255 x 256 = 65280, while L
    // 100 reaches the full 65535.
    EXPECT_EQ(run(convertCSpaceLab16, 100, 0, 127, true)[2], 65280u);
    // L 100 on the white point (1, 0.5, 1) is X 1.0, Y 0.5, Z 1.0.
    EXPECT_EQ(run(convertCSpaceXYZ8, 100, 0, 0, false), (V{232, 116, 232}));
    // In both depths the Y channel is half of X and Z, following the white point set in SetUp.
    EXPECT_EQ(run(convertCSpaceXYZ16, 100, 0, 0, true), (V{59577, 29789, 59577}));
}

TEST(GeneralLineConverters, ChunkedSwapMirrorsPixelsButNotColumns)
{
    deduzevavaz_doc_t doc = docFor(CUPS_CSPACE_RGB, 3, 8, CUPS_ORDER_CHUNKED, 3);
    Bytes src = {1, 1, 1, 2, 2, 2, 3, 3, 3}, dst(9);
    seenColumns.clear();
    // x is 4 and the row is mirrored, yet the colour converter is asked for columns 0, 1 and 2 in
    // ascending order. The reversal happens only where pixels are written.
    convertLineChunkedSwap(src.data(), dst.data(), 4, 0, 3, 9, &doc, recordColumn);
    EXPECT_EQ(dst, (Bytes{3, 3, 3, 2, 2, 2, 1, 1, 1}));
    EXPECT_EQ(seenColumns, (std::vector<unsigned>{0, 1, 2}));
}

TEST(GeneralLineConverters, PlaneKeepsOnlyItsColour)
{
    deduzevavaz_doc_t doc = docFor(CUPS_CSPACE_RGB, 3, 8, CUPS_ORDER_PLANAR, 3);
    Bytes src = {10, 20, 30, 11, 21, 31}, dst(2);
    // The fourth argument picks the plane. Plane 1 takes the second byte of each RGB pixel, 20 and
    // 21. The Swap variant with plane 2 takes 30 and 31 and writes them mirrored.
    convertLinePlane(src.data(), dst.data(), 0, 1, 2, 2, &doc, convertCSpaceNone);
    EXPECT_EQ(dst, (Bytes{20, 21}));
    convertLinePlaneSwap(src.data(), dst.data(), 0, 2, 2, 2, &doc, convertCSpaceNone);
    EXPECT_EQ(dst, (Bytes{31, 30}));
}

TEST(GeneralLineConverters, GreyDepthsThroughPackingAndStoring)
{
    // Black 2-bit K: full ink 3, white 0, four pixels a byte.
    deduzevavaz_doc_t k2 = docFor(CUPS_CSPACE_K, 1, 2, CUPS_ORDER_CHUNKED, 1);
    Bytes grey = {0, 255, 255, 0, 0}, dst(2, 0xAA);
    // W8toK8 turns grey 0, 255, 255, 0, 0 into ink 255, 0, 0, 255, 255. At 2 bits that is 3, 0, 0,
    // 3, 3, packed high bits first as 11000011 and 11000000, so 0xC3 0xC0, with the 0xAA fill
    // overwritten in the unused tail.
    convertLineChunked(grey.data(), dst.data(), 0, 0, 5, 2, &k2, W8toK8);
    EXPECT_EQ(dst, (Bytes{0xC3, 0xC0}));
    // 16-bit W: every grey byte widened.
    deduzevavaz_doc_t w16 = docFor(CUPS_CSPACE_W, 1, 16, CUPS_ORDER_CHUNKED, 1);
    Bytes out(4);
    Bytes two = {0x12, 0xEF};
    // Each 8-bit value is repeated into both bytes of its 16-bit sample, so 0x12 becomes 0x12
    // 0x12.
    convertLineChunked(two.data(), out.data(), 0, 0, 2, 4, &w16, convertCSpaceNone);
    EXPECT_EQ(out, (Bytes{0x12, 0x12, 0xEF, 0xEF}));
}
