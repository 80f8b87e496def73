// Colour checks, colour profiles and the choice of the row and colour
// converters.
#include "colour_setup.h"

#include "bit_packing.h"
#include "converters.h"

#include <cupsfilters/colormanager.h>

namespace {

constexpr const char *kFormatNotSupported = "deduzevavaz: Specified color format is not supported.";
constexpr const char *kSpaceNotSupported = "deduzevavaz: Specified ColorSpace is not supported.";

// Colour temperature of the D65 white point, and the gamma of the built-in
// profiles' tone curves.
constexpr double kD65Temperature = 6504;
constexpr double kBuiltInGamma = 2.2;

// lcms2 format word of the rendered pixels: RGB, 3 channels of 1 byte.
constexpr cmsUInt32Number kRenderedFormat = COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | BYTES_SH(1);

// Most colours a raster pixel may carry (the ICC1 .. ICCF and DEVICE spaces)
// and the channels of the CIE Lab and XYZ converters.
constexpr unsigned kMaxColours = 15;
constexpr unsigned kCieChannels = 3;

// The special cases: whole-row converters for the common raster formats.
const FuncTable specialCaseFuncs[] = {
    {CUPS_CSPACE_K, 8, 8, reverseLine, false, reverseLineSwapByte, true},
    {CUPS_CSPACE_K, 1, 1, reverseLine, false, reverseLineSwapBit, true},
    {CUPS_CSPACE_GOLD, 8, 8, reverseLine, false, reverseLineSwapByte, true},
    {CUPS_CSPACE_GOLD, 1, 1, reverseLine, false, reverseLineSwapBit, true},
    {CUPS_CSPACE_SILVER, 8, 8, reverseLine, false, reverseLineSwapByte, true},
    {CUPS_CSPACE_SILVER, 1, 1, reverseLine, false, reverseLineSwapBit, true},
    {CUPS_CSPACE_CMYK, 32, 8, rgbToCMYKLine, true, rgbToCMYKLineSwap, true},
    {CUPS_CSPACE_KCMY, 32, 8, rgbToKCMYLine, true, rgbToKCMYLineSwap, true},
    {CUPS_CSPACE_CMY, 24, 8, rgbToCMYLine, true, rgbToCMYLineSwap, true},
    {CUPS_CSPACE_RGB, 24, 8, lineNoop, false, lineSwap24, true},
    {CUPS_CSPACE_SRGB, 24, 8, lineNoop, false, lineSwap24, true},
    {CUPS_CSPACE_ADOBERGB, 24, 8, lineNoop, false, lineSwap24, true},
    {CUPS_CSPACE_W, 8, 8, lineNoop, false, lineSwapByte, true},
    {CUPS_CSPACE_W, 1, 1, lineNoop, false, lineSwapBit, true},
    {CUPS_CSPACE_SW, 8, 8, lineNoop, false, lineSwapByte, true},
    {CUPS_CSPACE_SW, 1, 1, lineNoop, false, lineSwapBit, true},
    {CUPS_CSPACE_WHITE, 8, 8, lineNoop, false, lineSwapByte, true},
    {CUPS_CSPACE_WHITE, 1, 1, lineNoop, false, lineSwapBit, true},
    {CUPS_CSPACE_RGB, 0, 0, nullptr, false, nullptr, false},
};

bool isOneComponentSpace(cups_cspace_t cs)
{
    switch (cs) {
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_K:
    case CUPS_CSPACE_WHITE:
    case CUPS_CSPACE_GOLD:
    case CUPS_CSPACE_SILVER:
    case CUPS_CSPACE_SW:
        return true;
    default:
        return false;
    }
}

bool isIccSpace(cups_cspace_t cs)
{
    return cs >= CUPS_CSPACE_ICC1 && cs <= CUPS_CSPACE_ICCF;
}

bool isCieOrIccSpace(cups_cspace_t cs)
{
    return cs == CUPS_CSPACE_CIEXYZ || cs == CUPS_CSPACE_CIELab || isIccSpace(cs);
}

bool isThreeComponentSpace(cups_cspace_t cs)
{
    return (cs >= CUPS_CSPACE_RGB && cs <= CUPS_CSPACE_GMCS && !isOneComponentSpace(cs)) ||
           cs == CUPS_CSPACE_RGBW || cs == CUPS_CSPACE_SRGB || cs == CUPS_CSPACE_ADOBERGB;
}

bool isSupportedDepth(unsigned bits)
{
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
}

bool isColourManagedDepth(unsigned bits)
{
    return bits == 8 || bits == 16;
}

// The converters write whole pixels of the header's colours and depth into
// rows of cupsBitsPerPixel bits a pixel, hold a pixel in kPixelBufSize bytes
// and, on the one-bit path, read packed rows only through the one-bit special
// cases: a header that breaks these limits would make them overrun a row.
bool convertersFitHeader(const cups_page_header2_t &h)
{
    cups_cspace_t cs = h.cupsColorSpace;
    if (h.cupsNumColors < 1 || h.cupsNumColors > kMaxColours)
        return false;
    if (isCieOrIccSpace(cs) && h.cupsNumColors != kCieChannels)
        return false;
    unsigned perPixel = h.cupsColorOrder == CUPS_ORDER_CHUNKED
                            ? chunkedPixelBits(h.cupsNumColors, h.cupsBitsPerColor)
                            : h.cupsBitsPerColor;
    if (h.cupsBitsPerPixel < perPixel)
        return false;
    return !(isOneComponentSpace(cs) && h.cupsBitsPerColor == 1 && h.cupsBitsPerPixel != 1);
}

void closeProfile(cmsHPROFILE *profile)
{
    if (*profile)
        cmsCloseProfile(*profile);
    *profile = nullptr;
}

void replaceProfile(cms_profile_t *cp, cmsHPROFILE builtIn)
{
    closeProfile(&cp->colorProfile);
    cp->colorProfile = builtIn;
}

cmsCIExyY d65WhitePoint()
{
    cmsCIExyY wp;
    cmsWhitePointFromTemp(&wp, kD65Temperature);
    return wp;
}

void useLabProfileWhenNone(cms_profile_t *cp)
{
    if (cp->colorProfile)
        return;
    cmsCIExyY wp = d65WhitePoint();
    cp->colorProfile = cmsCreateLab4Profile(&wp);
}

// A display profile of the given colour space, its tags written directly so
// that its white point and colorants are exactly libcupsfilters' values.
cmsHPROFILE displayProfile(cmsColorSpaceSignature space, const double *whiteXYZ)
{
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    if (!p)
        return nullptr;
    cmsSetProfileVersion(p, 2.1);
    cmsSetDeviceClass(p, cmsSigDisplayClass);
    cmsSetColorSpace(p, space);
    cmsSetPCS(p, cmsSigXYZData);
    cmsCIEXYZ wp = {whiteXYZ[0], whiteXYZ[1], whiteXYZ[2]};
    cmsWriteTag(p, cmsSigMediaWhitePointTag, &wp);
    return p;
}

// Writes the gamma 2.2 tone curve under each of the tags.
void writeToneCurves(cmsHPROFILE p, const cmsTagSignature *tags, int count)
{
    cmsToneCurve *curve = cmsBuildGamma(nullptr, kBuiltInGamma);
    for (int i = 0; curve && i < count; i++)
        cmsWriteTag(p, tags[i], curve);
    cmsFreeToneCurve(curve);
}

}  // namespace

// The built-in sGray profile: one gamma 2.2 curve, libcupsfilters' sGray
// white point. The caller owns it.
cmsHPROFILE sgray_profile()
{
    cmsHPROFILE p = displayProfile(cmsSigGrayData, cmWhitePointSGray());
    const cmsTagSignature trc[] = {cmsSigGrayTRCTag};
    if (p)
        writeToneCurves(p, trc, 1);
    return p;
}

// The built-in Adobe RGB profile: the columns of libcupsfilters' Adobe RGB
// matrix as colorants, one gamma 2.2 curve for all channels, its Adobe RGB
// white point. The caller owns it.
cmsHPROFILE adobergb_profile()
{
    cmsHPROFILE p = displayProfile(cmsSigRgbData, cmWhitePointAdobeRgb());
    if (!p)
        return nullptr;
    const double *m = cmMatrixAdobeRgb();  // row by row: X, Y, Z
    const cmsTagSignature colorants[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                         cmsSigBlueColorantTag};
    for (int c = 0; c < 3; c++) {
        cmsCIEXYZ xyz = {m[c], m[3 + c], m[6 + c]};
        cmsWriteTag(p, colorants[c], &xyz);
    }
    const cmsTagSignature trc[] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    writeToneCurves(p, trc, 3);
    return p;
}

// lcms2 pixel type of an ICC colour-space signature; RGB for any other.
unsigned int getCMSColorSpaceType(cmsColorSpaceSignature cs)
{
    switch (cs) {
    case cmsSigXYZData: return PT_XYZ;
    case cmsSigLabData: return PT_Lab;
    case cmsSigLuvData: return PT_YUV;
    case cmsSigYCbCrData: return PT_YCbCr;
    case cmsSigYxyData: return PT_Yxy;
    case cmsSigRgbData: return PT_RGB;
    case cmsSigGrayData: return PT_GRAY;
    case cmsSigHsvData: return PT_HSV;
    case cmsSigHlsData: return PT_HLS;
    case cmsSigCmykData: return PT_CMYK;
    case cmsSigCmyData: return PT_CMY;
    default: return PT_RGB;
    }
}

void lcmsErrorHandler(cmsContext, cmsUInt32Number, const char *)
{
}

int checkColorSetup(deduzevavaz_doc_t *doc, filter_logfunc_t log, void *ld)
{
    cups_page_header2_t &h = doc->header;
    cups_cspace_t cs = h.cupsColorSpace;
    if (!isSupportedDepth(h.cupsBitsPerColor)) {
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR, "%s", kFormatNotSupported);
        return 1;
    }
    doc->nplanes = h.cupsColorOrder == CUPS_ORDER_PLANAR ? h.cupsNumColors : 1;
    doc->nbands = h.cupsColorOrder == CUPS_ORDER_BANDED ? h.cupsNumColors : 1;
    if (isOneComponentSpace(cs)) {
        doc->popplerNumColors = 1;
    } else if (isThreeComponentSpace(cs)) {
        doc->popplerNumColors = 3;
    } else if (isCieOrIccSpace(cs)) {
        if (h.cupsColorOrder != CUPS_ORDER_CHUNKED || !isColourManagedDepth(h.cupsBitsPerColor)) {
            filterLog(log, ld, FILTER_LOGLEVEL_ERROR, "%s", kFormatNotSupported);
            return 1;
        }
        doc->popplerNumColors = 3;
    } else {
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR, "%s", kSpaceNotSupported);
        return 1;
    }
    if (!convertersFitHeader(h)) {
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR, "%s", kFormatNotSupported);
        return 1;
    }
    if (!isColourManagedDepth(h.cupsBitsPerColor)) {
        doc->colour_profile.cm_disabled = 1;
        closeProfile(&doc->colour_profile.colorProfile);
    }
    if (!doc->colour_profile.cm_disabled)
        setPopplerColorProfile(doc, log, ld);
    return 0;
}

int setPopplerColorProfile(deduzevavaz_doc_t *doc, filter_logfunc_t, void *)
{
    cms_profile_t *cp = &doc->colour_profile;
    cp->popplerColorProfile = nullptr;
    switch (doc->header.cupsColorSpace) {
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_K:
    case CUPS_CSPACE_WHITE:
    case CUPS_CSPACE_GOLD:
    case CUPS_CSPACE_SILVER:
        // The rendered pixels count as being in the printer's space already.
        cp->popplerColorProfile = cp->colorProfile;
        break;
    case CUPS_CSPACE_CIEXYZ: {
        cmsCIExyY wp = d65WhitePoint();
        cmsxyY2XYZ(&cp->D65WhitePoint, &wp);
        useLabProfileWhenNone(cp);
        break;
    }
    case CUPS_CSPACE_SW:
        replaceProfile(cp, sgray_profile());
        break;
    case CUPS_CSPACE_SRGB:
        replaceProfile(cp, cmsCreate_sRGBProfile());
        break;
    case CUPS_CSPACE_ADOBERGB:
        replaceProfile(cp, adobergb_profile());
        break;
    default:
        if (doc->header.cupsColorSpace == CUPS_CSPACE_CIELab || isIccSpace(doc->header.cupsColorSpace))
            useLabProfileWhenNone(cp);
        // The other colour spaces reach a printer profile from sRGB.
        break;
    }
    return 0;
}

// Installs the first special case that matches the page's colour space and
// depths; false, with nothing changed, when none does.
bool selectSpecialCase(deduzevavaz_doc_t *doc, conversion_function_t *convert)
{
    const cups_page_header2_t &h = doc->header;
    for (const FuncTable *row = specialCaseFuncs; row->bitsPerPixel != 0; row++) {
        if (row->cspace != h.cupsColorSpace || row->bitsPerPixel != h.cupsBitsPerPixel ||
            row->bitsPerColor != h.cupsBitsPerColor)
            continue;
        bool mirrorEven = h.Duplex && doc->swap_image_x;
        convert->convertLineOdd = row->convertLine;
        convert->convertLineEven = mirrorEven ? row->convertLineSwap : row->convertLine;
        doc->allocLineBuf = mirrorEven ? row->allocLineBufSwap : row->allocLineBuf;
        return true;
    }
    return false;
}

namespace {

ConvertCSpaceFunc plainColourConverter(const cups_page_header2_t &h)
{
    switch (h.cupsColorSpace) {
    case CUPS_CSPACE_RGBA: return RGB8toRGBA;
    case CUPS_CSPACE_K:
    case CUPS_CSPACE_GOLD:
    case CUPS_CSPACE_SILVER: return W8toK8;
    case CUPS_CSPACE_CMY: return RGB8toCMY;
    case CUPS_CSPACE_YMC: return RGB8toYMC;
    case CUPS_CSPACE_CMYK: return RGB8toCMYK;
    case CUPS_CSPACE_YMCK:
    case CUPS_CSPACE_GMCK:
    case CUPS_CSPACE_GMCS: return RGB8toYMCK;
    case CUPS_CSPACE_KCMY: return RGB8toKCMY;
    case CUPS_CSPACE_KCMYcm: return h.cupsBitsPerColor > 1 ? RGB8toKCMY : RGB8toKCMYcmTemp;
    case CUPS_CSPACE_RGBW: return RGB8toRGBW;
    default: return convertCSpaceNone;
    }
}

// Colour converter through the transform, and the bytes of each of its
// output channels (0: doubles).
ConvertCSpaceFunc transformColourConverter(const cups_page_header2_t &h, unsigned *channelBytes)
{
    bool eightBits = h.cupsBitsPerColor == 8;
    *channelBytes = 0;
    if (h.cupsColorSpace == CUPS_CSPACE_CIEXYZ)
        return eightBits ? convertCSpaceXYZ8 : convertCSpaceXYZ16;
    if (h.cupsColorSpace == CUPS_CSPACE_CIELab || isIccSpace(h.cupsColorSpace))
        return eightBits ? convertCSpaceLab8 : convertCSpaceLab16;
    *channelBytes = h.cupsBitsPerColor / 8;
    return convertCSpaceWithProfiles;
}

int makeColourTransform(deduzevavaz_doc_t *doc, conversion_function_t *convert,
                        filter_logfunc_t log, void *ld)
{
    cms_profile_t *cp = &doc->colour_profile;
    unsigned channelBytes;
    convert->convertCSpace = transformColourConverter(doc->header, &channelBytes);
    doc->bitspercolor = 0;
    if (!cp->popplerColorProfile)
        cp->popplerColorProfile = cmsCreate_sRGBProfile();
    cmsUInt32Number outFormat =
        COLORSPACE_SH(getCMSColorSpaceType(cmsGetColorSpace(cp->colorProfile))) |
        CHANNELS_SH(doc->header.cupsNumColors) | BYTES_SH(channelBytes);
    // lcms2 takes 0 bytes a channel for doubles only with the float flag.
    if (channelBytes == 0)
        outFormat |= FLOAT_SH(1);
    cp->colorTransform = cmsCreateTransform(cp->popplerColorProfile, kRenderedFormat,
                                            cp->colorProfile, outFormat,
                                            static_cast<cmsUInt32Number>(cp->renderingIntent), 0);
    if (!cp->colorTransform) {
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR, "deduzevavaz: Can't create color transform.");
        return 1;
    }
    return 0;
}

}  // namespace

int selectConvertFunc(cups_raster_t *, deduzevavaz_doc_t *doc, conversion_function_t *convert,
                      filter_logfunc_t log, void *ld)
{
    const cups_page_header2_t &h = doc->header;
    cms_profile_t *cp = &doc->colour_profile;
    doc->bitspercolor = h.cupsBitsPerColor;
    convert->convertCSpace = nullptr;
    convert->convertLineOdd = nullptr;
    bool needTransform = cp->colorProfile && cp->colorProfile != cp->popplerColorProfile;
    if (!needTransform && (h.cupsColorOrder == CUPS_ORDER_CHUNKED || h.cupsNumColors == 1) &&
        selectSpecialCase(doc, convert))
        return 0;

    bool planes = h.cupsColorOrder != CUPS_ORDER_CHUNKED && h.cupsNumColors > 1;
    ConvertLineFunc plain = planes ? convertLinePlane : convertLineChunked;
    ConvertLineFunc mirrored = planes ? convertLinePlaneSwap : convertLineChunkedSwap;
    convert->convertLineOdd = plain;
    convert->convertLineEven = h.Duplex && doc->swap_image_x ? mirrored : plain;
    doc->allocLineBuf = true;

    if (needTransform)
        return makeColourTransform(doc, convert, log, ld);
    convert->convertCSpace = plainColourConverter(h);
    if (h.cupsBitsPerColor == 1 && (h.cupsNumColors == 1 || h.cupsColorSpace == CUPS_CSPACE_KCMYcm))
        doc->bitspercolor = 0;
    return 0;
}
