// Line and colour converters.
#include "converters.h"

#include "bit_packing.h"
#include "ink_dither.h"

#include <cupsfilters/image.h>

#include <cstdint>
#include <cstring>

namespace {

// Bytes per pixel of CMY and CMYK output. The per-pixel steps below use them to find each output
// pixel.
constexpr unsigned kCmyBytes = 3;
constexpr unsigned kCmykBytes = 4;

// Scale factors of the CIE converters: 255 / 1.1 and 65535 / 1.1, cut to
// these digits.
constexpr double kXYZ8Scale = 231.8181;
constexpr double kXYZ16Scale = 59577.2727;

// CMYK into KCMY order, in place.
void cmykToKcmy(unsigned char *p)
{
    // K is saved first because the shifts below overwrite p[3]. For example, C,M,Y,K = 10,20,30,40
    // becomes 40,10,20,30.
    unsigned char k = p[3];
    p[3] = p[2];
    p[2] = p[1];
    p[1] = p[0];
    p[0] = k;
}

void exchangeFirstAndThird(unsigned char *p)
{
    // Turns C,M,Y into Y,M,C. A fourth byte (K) is left in place.
    unsigned char t = p[0];
    p[0] = p[2];
    p[2] = t;
}

// Each byte is read before it is written at the same index, so src and dst may be the same buffer,
// as in reverseLine.
void invertBytes(const unsigned char *src, unsigned char *dst, unsigned int count)
{
    for (unsigned i = 0; i < count; i++)
        dst[i] = static_cast<unsigned char>(~src[i]);
}

// Bytes of `size` in reverse order, inverted or not.
void mirrorBytes(const unsigned char *src, unsigned char *dst, unsigned int size, bool invert)
{
    // src and dst must not overlap: later reads take bytes that earlier writes would already have
    // replaced. For example, with size 3, src {1,2,3} gives {3,2,1}, or {254,253,252} when
    // inverted.
    for (unsigned i = 0; i < size; i++) {
        unsigned char b = src[size - 1 - i];
        dst[i] = invert ? static_cast<unsigned char>(~b) : b;
    }
}

// One RGB pixel per call, the source read from its last pixel back.
void mirroredPixels(const unsigned char *src, unsigned char *dst, unsigned int pixels,
                    unsigned int outBytes, void (*convert)(const cups_ib_t *, cups_ib_t *, int))
{
    // Output slot i takes source pixel pixels - 1 - i. With 3 pixels, slot 0 gets the third source
    // pixel at src + 2 * kRgbBytes. The conversion is called one pixel at a time so that the order
    // can be reversed.
    for (unsigned i = 0; i < pixels; i++)
        convert(src + kRgbBytes * (pixels - 1 - i), dst + outBytes * i, 1);
}

// Reorders, in place, every 4-byte CMYK pixel already written to dst.
void kcmyPixels(unsigned char *dst, unsigned int pixels)
{
    for (unsigned i = 0; i < pixels; i++)
        cmykToKcmy(dst + kCmykBytes * i);
}

// The general converter: output position k takes source pixel k (or, when
// mirrored, pixels - 1 - k); the dither follows the output position.
unsigned char *convertLineGeneral(unsigned char *src, unsigned char *dst, unsigned int row,
                                  unsigned int plane, unsigned int pixels,
                                  deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace,
                                  bool mirrored)
{
    // Two scratch buffers, each of kPixelBufSize bytes. One receives the colour converter's pixel
    // and the other the bit packer's pixel. Either step may return its own input instead, as
    // convertCSpaceNone returns src.
    unsigned char colourBuf[kPixelBufSize];
    unsigned char packedBuf[kPixelBufSize];
    const cups_page_header2_t &h = doc->header;
    for (unsigned k = 0; k < pixels; k++) {
        // Mirroring changes only where a pixel is read from, not its output position k. So the
        // dither position passed on as x is k either way. For example, with 4 pixels, k = 0 reads
        // source pixel 3.
        unsigned from = mirrored ? pixels - 1 - k : k;
        // Source pixels are popplerNumColors bytes apart, which is the rendered layout and not the
        // header's.
        unsigned char *pixel = convertCSpace(src + from * doc->popplerNumColors, colourBuf, k, row, doc);
        pixel = convertbits(pixel, packedBuf, k, row, h.cupsNumColors, doc->bitspercolor);
        // The stored width and order come from the header (cupsBitsPerColor, cupsColorOrder),
        // while the packing uses doc->bitspercolor.
        writepixel(dst, plane, k, pixel, h.cupsNumColors, h.cupsBitsPerColor, h.cupsColorOrder);
    }
    return dst;
}

// Runs the colour transform on one pixel into three doubles (L, a, b).
void transformToLab(unsigned char *src, deduzevavaz_doc_t *doc, cmsCIELab *lab)
{
    double out[3];
    // The transform's output format must be three doubles per pixel for out to be filled. The
    // three values are copied into the Lab record in order.
    cmsDoTransform(doc->colour_profile.colorTransform, src, out, 1);
    lab->L = out[0];
    lab->a = out[1];
    lab->b = out[2];
}

// Cut towards zero, kept in the low 8 or 16 bits, no clamping.
void store8(unsigned char *p, double v)
{
    *p = static_cast<unsigned char>(static_cast<int64_t>(v));
}

void store16(unsigned char *p, unsigned index, double v)
{
    // The value is cut to an integer first, and the cast keeps its low 16 bits. memcpy stores the
    // word in host order without needing pixelBuf to be aligned for uint16_t.
    uint16_t w = static_cast<uint16_t>(static_cast<int64_t>(v));
    memcpy(p + 2 * index, &w, sizeof w);
}

void labToXYZ(unsigned char *src, deduzevavaz_doc_t *doc, double xyz[3])
{
    cmsCIELab lab;
    transformToLab(src, doc, &lab);
    cmsCIEXYZ out;
    // Lab is turned into XYZ relative to the profile's D65 white point, not lcms's default white.
    cmsLab2XYZ(&doc->colour_profile.D65WhitePoint, &out, &lab);
    xyz[0] = out.X;
    xyz[1] = out.Y;
    xyz[2] = out.Z;
}

}  // namespace

unsigned char *reverseLine(unsigned char *src, unsigned char *, unsigned int, unsigned int,
                           unsigned int, unsigned int size, deduzevavaz_doc_t *, ConvertCSpaceFunc)
{
    // The caller's row itself is inverted, and src is returned, so dst is left unused.
    invertBytes(src, src, size);
    return src;
}

unsigned char *reverseLineSwapByte(unsigned char *src, unsigned char *dst, unsigned int,
                                   unsigned int, unsigned int, unsigned int size,
                                   deduzevavaz_doc_t *, ConvertCSpaceFunc)
{
    // Reverses and inverts the whole row of size bytes into dst.
    mirrorBytes(src, dst, size, true);
    return dst;
}

unsigned char *reverseLineSwapBit(unsigned char *src, unsigned char *dst, unsigned int,
                                  unsigned int, unsigned int pixels, unsigned int size,
                                  deduzevavaz_doc_t *, ConvertCSpaceFunc)
{
    // pixels and size both go to the helper that reverses a row of 1-bit pixels, which also
    // inverts it, as its name pairs it with the reverse converters.
    reverseOneBitLineSwap(src, dst, pixels, size);
    return dst;
}

unsigned char *lineNoop(unsigned char *src, unsigned char *, unsigned int, unsigned int,
                        unsigned int, unsigned int, deduzevavaz_doc_t *, ConvertCSpaceFunc)
{
    // Returns the row unchanged; dst is never written. Callers must use the returned pointer.
    return src;
}

unsigned char *lineSwapByte(unsigned char *src, unsigned char *dst, unsigned int, unsigned int,
                            unsigned int, unsigned int size, deduzevavaz_doc_t *, ConvertCSpaceFunc)
{
    mirrorBytes(src, dst, size, false);
    return dst;
}

unsigned char *lineSwapBit(unsigned char *src, unsigned char *dst, unsigned int, unsigned int,
                           unsigned int pixels, unsigned int size, deduzevavaz_doc_t *,
                           ConvertCSpaceFunc)
{
    // Mirrors a row of 1-bit pixels without inverting it.
    reverseOneBitLine(src, dst, pixels, size);
    return dst;
}

unsigned char *lineSwap24(unsigned char *src, unsigned char *dst, unsigned int, unsigned int,
                          unsigned int pixels, unsigned int size, deduzevavaz_doc_t *,
                          ConvertCSpaceFunc)
{
    // Pixel i takes the three bytes that end 3*i bytes before the row's end. For example, with
    // size 9 and 3 pixels, i = 0 copies src[6..8] to dst[0..2]. The loop stops at pixels or at the
    // row's start, whichever comes first.
    for (unsigned i = 0; i < pixels && kRgbBytes * (i + 1) <= size; i++)
        memcpy(dst + kRgbBytes * i, src + size - kRgbBytes * (i + 1), kRgbBytes);
    return dst;
}

unsigned char *rgbToCMYKLine(unsigned char *src, unsigned char *dst, unsigned int, unsigned int,
                             unsigned int pixels, unsigned int, deduzevavaz_doc_t *,
                             ConvertCSpaceFunc)
{
    // The library converts the whole row in one call, 3 bytes in and 4 bytes out per pixel.
    cupsImageRGBToCMYK(src, dst, static_cast<int>(pixels));
    return dst;
}

unsigned char *rgbToCMYKLineSwap(unsigned char *src, unsigned char *dst, unsigned int,
                                 unsigned int, unsigned int pixels, unsigned int,
                                 deduzevavaz_doc_t *, ConvertCSpaceFunc)
{
    mirroredPixels(src, dst, pixels, kCmykBytes, cupsImageRGBToCMYK);
    return dst;
}

unsigned char *rgbToKCMYLine(unsigned char *src, unsigned char *dst, unsigned int, unsigned int,
                             unsigned int pixels, unsigned int, deduzevavaz_doc_t *,
                             ConvertCSpaceFunc)
{
    cupsImageRGBToCMYK(src, dst, static_cast<int>(pixels));
    // The KCMY order is made after conversion, as a second pass over dst.
    kcmyPixels(dst, pixels);
    return dst;
}

unsigned char *rgbToKCMYLineSwap(unsigned char *src, unsigned char *dst, unsigned int,
                                 unsigned int, unsigned int pixels, unsigned int,
                                 deduzevavaz_doc_t *, ConvertCSpaceFunc)
{
    // The conversion is mirrored first, and then each output pixel is reordered in place. The two
    // steps act on different things, so their order does not change the result.
    mirroredPixels(src, dst, pixels, kCmykBytes, cupsImageRGBToCMYK);
    kcmyPixels(dst, pixels);
    return dst;
}

unsigned char *rgbToCMYLine(unsigned char *src, unsigned char *dst, unsigned int, unsigned int,
                            unsigned int pixels, unsigned int, deduzevavaz_doc_t *,
                            ConvertCSpaceFunc)
{
    cupsImageRGBToCMY(src, dst, static_cast<int>(pixels));
    return dst;
}

unsigned char *rgbToCMYLineSwap(unsigned char *src, unsigned char *dst, unsigned int,
                                unsigned int, unsigned int pixels, unsigned int,
                                deduzevavaz_doc_t *, ConvertCSpaceFunc)
{
    mirroredPixels(src, dst, pixels, kCmyBytes, cupsImageRGBToCMY);
    return dst;
}

unsigned char *convertLineChunked(unsigned char *src, unsigned char *dst, unsigned int row,
                                  unsigned int, unsigned int pixels, unsigned int,
                                  deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace)
{
    // Plane 0 is passed here. The chunked variants hand every colour to writepixel at each pixel's
    // place.
    return convertLineGeneral(src, dst, row, 0, pixels, doc, convertCSpace, false);
}

unsigned char *convertLineChunkedSwap(unsigned char *src, unsigned char *dst, unsigned int row,
                                      unsigned int, unsigned int pixels, unsigned int,
                                      deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace)
{
    return convertLineGeneral(src, dst, row, 0, pixels, doc, convertCSpace, true);
}

unsigned char *convertLinePlane(unsigned char *src, unsigned char *dst, unsigned int row,
                                unsigned int plane, unsigned int pixels, unsigned int,
                                deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace)
{
    // plane selects which colour writepixel stores, so the caller runs this once per plane over
    // the same row.
    return convertLineGeneral(src, dst, row, plane, pixels, doc, convertCSpace, false);
}

unsigned char *convertLinePlaneSwap(unsigned char *src, unsigned char *dst, unsigned int row,
                                    unsigned int plane, unsigned int pixels, unsigned int,
                                    deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace)
{
    return convertLineGeneral(src, dst, row, plane, pixels, doc, convertCSpace, true);
}

unsigned char *convertCSpaceNone(unsigned char *src, unsigned char *, unsigned int,
                                 unsigned int, deduzevavaz_doc_t *)
{
    // The pixel stays in its rendered layout of popplerNumColors bytes. pixelBuf is not touched.
    return src;
}

unsigned char *RGB8toRGBA(unsigned char *src, unsigned char *pixelBuf, unsigned int,
                          unsigned int, deduzevavaz_doc_t *)
{
    memcpy(pixelBuf, src, kRgbBytes);
    // The alpha byte is set to opaque.
    pixelBuf[3] = 255;
    return pixelBuf;
}

unsigned char *W8toK8(unsigned char *src, unsigned char *pixelBuf, unsigned int, unsigned int,
                      deduzevavaz_doc_t *)
{
    // White becomes black, so 255 gives 0 and 200 gives 55.
    pixelBuf[0] = static_cast<unsigned char>(255 - src[0]);
    return pixelBuf;
}

unsigned char *RGB8toCMY(unsigned char *src, unsigned char *pixelBuf, unsigned int,
                         unsigned int, deduzevavaz_doc_t *)
{
    cupsImageRGBToCMY(src, pixelBuf, 1);
    return pixelBuf;
}

unsigned char *RGB8toYMC(unsigned char *src, unsigned char *pixelBuf, unsigned int,
                         unsigned int, deduzevavaz_doc_t *)
{
    cupsImageRGBToCMY(src, pixelBuf, 1);
    // The library's C,M,Y output is reordered to Y,M,C.
    exchangeFirstAndThird(pixelBuf);
    return pixelBuf;
}

unsigned char *RGB8toCMYK(unsigned char *src, unsigned char *pixelBuf, unsigned int,
                          unsigned int, deduzevavaz_doc_t *)
{
    cupsImageRGBToCMYK(src, pixelBuf, 1);
    return pixelBuf;
}

unsigned char *RGB8toYMCK(unsigned char *src, unsigned char *pixelBuf, unsigned int,
                          unsigned int, deduzevavaz_doc_t *)
{
    cupsImageRGBToCMYK(src, pixelBuf, 1);
    // C and Y are swapped while K stays fourth, giving Y,M,C,K.
    exchangeFirstAndThird(pixelBuf);
    return pixelBuf;
}

unsigned char *RGB8toKCMY(unsigned char *src, unsigned char *pixelBuf, unsigned int,
                          unsigned int, deduzevavaz_doc_t *)
{
    cupsImageRGBToCMYK(src, pixelBuf, 1);
    // K is moved to the front, giving K,C,M,Y.
    cmykToKcmy(pixelBuf);
    return pixelBuf;
}

unsigned char *RGB8toRGBW(unsigned char *src, unsigned char *pixelBuf, unsigned int,
                          unsigned int, deduzevavaz_doc_t *)
{
    unsigned char cmyk[kCmykBytes];
    cupsImageRGBToCMYK(src, cmyk, 1);
    // Each CMYK byte is inverted into pixelBuf, so K = 40 becomes W = 215. The CMYK result stays
    // in a local buffer.
    invertBytes(cmyk, pixelBuf, kCmykBytes);
    return pixelBuf;
}

unsigned char *RGB8toKCMYcmTemp(unsigned char *src, unsigned char *pixelBuf, unsigned int x,
                                unsigned int y, deduzevavaz_doc_t *)
{
    // This adapts RGB8toKCMYcm, which takes no state record, to the colour-converter signature.
    // doc is dropped, and x and y pass through for its use.
    return RGB8toKCMYcm(src, pixelBuf, x, y);
}

unsigned char *convertCSpaceWithProfiles(unsigned char *src, unsigned char *pixelBuf,
                                         unsigned int, unsigned int, deduzevavaz_doc_t *doc)
{
    // The transform takes RGB; a one-component page renders one grey byte.
    unsigned char grey[kRgbBytes];
    if (doc->popplerNumColors == 1) {
        // For example, the grey byte 200 enters the transform as 200,200,200. The caller's row is
        // not changed.
        memset(grey, src[0], sizeof grey);
        src = grey;
    }
    // One pixel goes into pixelBuf in the transform's output format. That format fixes how many
    // bytes it takes.
    cmsDoTransform(doc->colour_profile.colorTransform, src, pixelBuf, 1);
    return pixelBuf;
}

unsigned char *convertCSpaceLab8(unsigned char *src, unsigned char *pixelBuf, unsigned int,
                                 unsigned int, deduzevavaz_doc_t *doc)
{
    cmsCIELab lab;
    transformToLab(src, doc, &lab);
    // Adding 0.5 and then cutting rounds values that are not negative. For example, L = 50 gives
    // 128.0 and is stored as 128, and a = -20 gives 108.5 and is stored as 108.
    store8(pixelBuf + 0, lab.L * 2.55 + 0.5);
    store8(pixelBuf + 1, lab.a + 128.5);
    store8(pixelBuf + 2, lab.b + 128.5);
    return pixelBuf;
}

unsigned char *convertCSpaceLab16(unsigned char *src, unsigned char *pixelBuf, unsigned int,
                                  unsigned int, deduzevavaz_doc_t *doc)
{
    cmsCIELab lab;
    transformToLab(src, doc, &lab);
    // L = 100 gives 65535.5 and is stored as 65535. a = -128 gives 0.5 and is stored as 0.
    store16(pixelBuf, 0, lab.L * 655.35 + 0.5);
    store16(pixelBuf, 1, (lab.a + 128) * 256 + 0.5);
    store16(pixelBuf, 2, (lab.b + 128) * 256 + 0.5);
    return pixelBuf;
}

unsigned char *convertCSpaceXYZ8(unsigned char *src, unsigned char *pixelBuf, unsigned int,
                                 unsigned int, deduzevavaz_doc_t *doc)
{
    double xyz[3];
    labToXYZ(src, doc, xyz);
    // X, Y and Z go to bytes 0, 1 and 2, each scaled so that 1.1 reaches 255.
    for (unsigned i = 0; i < 3; i++)
        store8(pixelBuf + i, xyz[i] * kXYZ8Scale + 0.5);
    return pixelBuf;
}

unsigned char *convertCSpaceXYZ16(unsigned char *src, unsigned char *pixelBuf, unsigned int,
                                  unsigned int, deduzevavaz_doc_t *doc)
{
    double xyz[3];
    labToXYZ(src, doc, xyz);
    for (unsigned i = 0; i < 3; i++)
        store16(pixelBuf, i, xyz[i] * kXYZ16Scale + 0.5);
    return pixelBuf;
}
