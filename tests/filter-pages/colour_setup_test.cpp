// Colour checks, profile set-up and converter choice.
#include "colour_setup.h"

#include "bit_packing.h"
#include "converters.h"
#include "page_test_support.h"
#include "test_support.h"

#include <cupsfilters/colormanager.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// A test job: the document the checks read and fill in, the converter table the choice fills, and
// both return values, -1 until run, so the choice stays -1 when the checks refuse.
struct Job {
    deduzevavaz_doc_t doc{};
    conversion_function_t convert{};
    int checks = -1, choice = -1;
};

void header(Job *job, cups_cspace_t cs, unsigned bits, cups_order_t order, unsigned colours)
{
    cups_page_header2_t &h = job->doc.header;
    h.cupsColorSpace = cs;
    h.cupsBitsPerColor = bits;
    h.cupsColorOrder = order;
    h.cupsNumColors = colours;
    // Chunked pixels carry all colours, padded as chunkedPixelBits gives, so CMYK at 8 bits takes
    // 32; planar and banded rows hold one colour at a time, so a pixel there is `bits` wide.
    h.cupsBitsPerPixel = order == CUPS_ORDER_CHUNKED ? chunkedPixelBits(colours, bits) : bits;
}

// The filter function's order: checks, then (when they pass) the choice.
void setUp(Job *job)
{
    // Cleared first so each case compares only its own messages.
    capturedLog.clear();
    job->checks = checkColorSetup(&job->doc, captureLog, nullptr);
    // The choice runs only when the checks return 0; a refusal returns 1 with one message.
    if (job->checks == 0)
        job->choice = selectConvertFunc(nullptr, &job->doc, &job->convert, captureLog, nullptr);
}

void release(Job *job)
{
    // Frees the profiles and transform the choice made, once per case.
    releaseColourProfiles(&job->doc.colour_profile);
}

}  // namespace

TEST(ConverterChoice, OneBitPagesOfTheLabelPrinter)
{
    struct Case {
        cups_cspace_t cs;
        bool mirrored;
        ConvertLineFunc odd, even;
        bool allocLineBuf;
    } cases[] = {
        {CUPS_CSPACE_K, false, reverseLine, reverseLine, false},
        {CUPS_CSPACE_K, true, reverseLine, reverseLineSwapBit, true},
        {CUPS_CSPACE_GOLD, false, reverseLine, reverseLine, false},
        {CUPS_CSPACE_W, false, lineNoop, lineNoop, false},
        {CUPS_CSPACE_W, true, lineNoop, lineSwapBit, true},
        {CUPS_CSPACE_SW, true, lineNoop, lineSwapBit, true},
        {CUPS_CSPACE_WHITE, false, lineNoop, lineNoop, false},
    };
    // K and GOLD take reverseLine, while W, SW and WHITE take lineNoop; a mirrored back side swaps
    // bits on even pages (reverseLineSwapBit or lineSwapBit) and needs the line buffer, while odd
    // pages keep the plain converter.
    for (const Case &c : cases) {
        Job job;
        header(&job, c.cs, 1, CUPS_ORDER_CHUNKED, 1);
        // Mirroring is asked for through both Duplex and swap_image_x.
        job.doc.header.Duplex = c.mirrored ? CUPS_TRUE : CUPS_FALSE;
        job.doc.swap_image_x = c.mirrored;
        setUp(&job);
        ASSERT_EQ(job.checks, 0) << c.cs;
        EXPECT_EQ(job.choice, 0);
        EXPECT_EQ(job.convert.convertLineOdd, c.odd) << c.cs;
        EXPECT_EQ(job.convert.convertLineEven, c.even) << c.cs;
        EXPECT_EQ(job.doc.allocLineBuf, c.allocLineBuf) << c.cs;
        // One-bit pages take no colour conversion: one colour at one bit, in one plane and one
        // band.
        EXPECT_EQ(job.convert.convertCSpace, nullptr);
        EXPECT_EQ(job.doc.bitspercolor, 1u);
        EXPECT_EQ(job.doc.popplerNumColors, 1u);
        EXPECT_EQ(job.doc.nplanes, 1u);
        EXPECT_EQ(job.doc.nbands, 1u);
        release(&job);
    }
}

TEST(ConverterChoice, OneBitDropsTheColourManagersProfile)
{
    Job job;
    header(&job, CUPS_CSPACE_K, 1, CUPS_ORDER_CHUNKED, 1);
    // A profile as the colour manager would hand over; the one-bit path must drop it, turn colour
    // management off and build no transform.
    job.doc.colour_profile.colorProfile = cmsCreate_sRGBProfile();
    setUp(&job);
    EXPECT_EQ(job.doc.colour_profile.cm_disabled, 1);
    EXPECT_EQ(job.doc.colour_profile.colorProfile, nullptr);
    EXPECT_EQ(job.doc.colour_profile.colorTransform, nullptr);
    EXPECT_EQ(job.convert.convertLineOdd, reverseLine);
}

TEST(ColourChecks, RefusedFormatsAndSpaces)
{
    const char *format = "deduzevavaz: Specified color format is not supported.\n";
    const char *space = "deduzevavaz: Specified ColorSpace is not supported.\n";
    struct Case {
        const char *name;
        cups_cspace_t cs;
        unsigned bits;
        cups_order_t order;
        unsigned colours;
        unsigned bitsPerPixel;  // 0: what the colours and depth take
        const char *message;
    } cases[] = {
        {"3 bits", CUPS_CSPACE_K, 3, CUPS_ORDER_CHUNKED, 1, 0, format},
        {"12 bits", CUPS_CSPACE_RGB, 12, CUPS_ORDER_CHUNKED, 3, 0, format},
        {"32 bits", CUPS_CSPACE_W, 32, CUPS_ORDER_CHUNKED, 1, 0, format},
        {"planar Lab", CUPS_CSPACE_CIELab, 8, CUPS_ORDER_PLANAR, 3, 0, format},
        {"4-bit Lab", CUPS_CSPACE_CIELab, 4, CUPS_ORDER_CHUNKED, 3, 0, format},
        {"space 25", static_cast<cups_cspace_t>(25), 8, CUPS_ORDER_CHUNKED, 3, 0, space},
        {"space 47", static_cast<cups_cspace_t>(47), 8, CUPS_ORDER_CHUNKED, 3, 0, space},
        {"DEVICE1", CUPS_CSPACE_DEVICE1, 8, CUPS_ORDER_CHUNKED, 1, 0, space},
        // Rows too narrow for the pixels the converters would write into them.
        {"CMYK pixels in 8-bit rows", CUPS_CSPACE_CMYK, 8, CUPS_ORDER_CHUNKED, 4, 8, format},
        {"one-bit K in 2-bit rows", CUPS_CSPACE_K, 1, CUPS_ORDER_CHUNKED, 1, 2, format},
        {"no colours", CUPS_CSPACE_RGB, 8, CUPS_ORDER_CHUNKED, 0, 24, format},
        {"Lab with 15 colours", CUPS_CSPACE_CIELab, 16, CUPS_ORDER_CHUNKED, 15, 240, format},
    };
    // Unsupported depths, orders and row widths get the format message; spaces 25 and 47 and
    // DEVICE1 get the colour space one.
    for (const Case &c : cases) {
        Job job;
        header(&job, c.cs, c.bits, c.order, c.colours);
        // A non-zero override makes the row width disagree with the pixel: CMYK at 8 bits needs 32
        // bits a pixel, so a header claiming 8 is refused.
        if (c.bitsPerPixel)
            job.doc.header.cupsBitsPerPixel = c.bitsPerPixel;
        setUp(&job);
        EXPECT_EQ(job.checks, 1) << c.name;
        // The log must equal the one message, so nothing else may be logged.
        EXPECT_EQ(capturedLog, c.message) << c.name;
    }
}

TEST(ConverterChoice, GeneralConvertersAndTransforms)
{
    struct Case {
        const char *name;
        cups_cspace_t cs;
        unsigned bits;
        cups_order_t order;
        unsigned colours;
        bool printerProfile;  // the colour manager found an sRGB profile
        bool cmOff;
        ConvertLineFunc odd;
        ConvertCSpaceFunc colour;
        unsigned bitspercolor, nplanes, nbands;
        cmsUInt32Number outFormat;  // of the transform, 0 for none
    } cases[] = {
        {"W 8 banded", CUPS_CSPACE_W, 8, CUPS_ORDER_BANDED, 1, false, false, lineNoop, nullptr, 8, 1, 1, 0},
        {"CMYK 8 banded", CUPS_CSPACE_CMYK, 8, CUPS_ORDER_BANDED, 4, false, false, convertLinePlane, RGB8toCMYK, 8, 1, 4, 0},
        {"CMYK 8 planar", CUPS_CSPACE_CMYK, 8, CUPS_ORDER_PLANAR, 4, false, false, convertLinePlane, RGB8toCMYK, 8, 4, 1, 0},
        {"KCMYcm 1", CUPS_CSPACE_KCMYcm, 1, CUPS_ORDER_CHUNKED, 6, false, false, convertLineChunked, RGB8toKCMYcmTemp, 0, 1, 1, 0},
        {"KCMYcm 8", CUPS_CSPACE_KCMYcm, 8, CUPS_ORDER_CHUNKED, 4, false, false, convertLineChunked, RGB8toKCMY, 8, 1, 1, 0},
        {"K 16", CUPS_CSPACE_K, 16, CUPS_ORDER_CHUNKED, 1, false, false, convertLineChunked, W8toK8, 16, 1, 1, 0},
        {"K 2", CUPS_CSPACE_K, 2, CUPS_ORDER_CHUNKED, 1, false, false, convertLineChunked, W8toK8, 2, 1, 1, 0},
        {"RGB 8 with its profile", CUPS_CSPACE_RGB, 8, CUPS_ORDER_CHUNKED, 3, true, false, lineNoop, nullptr, 8, 1, 1, 0},
        {"CMY 8 with a profile", CUPS_CSPACE_CMY, 8, CUPS_ORDER_CHUNKED, 3, true, false, convertLineChunked,
         convertCSpaceWithProfiles, 0, 1, 1, TYPE_RGB_8},
        {"SRGB 8", CUPS_CSPACE_SRGB, 8, CUPS_ORDER_CHUNKED, 3, false, false, convertLineChunked,
         convertCSpaceWithProfiles, 0, 1, 1, TYPE_RGB_8},
        {"SRGB 8, cm-calibration", CUPS_CSPACE_SRGB, 8, CUPS_ORDER_CHUNKED, 3, false, true, lineNoop, nullptr, 8, 1, 1, 0},
        {"ADOBERGB 16", CUPS_CSPACE_ADOBERGB, 16, CUPS_ORDER_CHUNKED, 3, false, false, convertLineChunked,
         convertCSpaceWithProfiles, 0, 1, 1, TYPE_RGB_16},
        {"SW 8", CUPS_CSPACE_SW, 8, CUPS_ORDER_CHUNKED, 1, false, false, convertLineChunked,
         convertCSpaceWithProfiles, 0, 1, 1, TYPE_GRAY_8},
        {"CIEXYZ 16", CUPS_CSPACE_CIEXYZ, 16, CUPS_ORDER_CHUNKED, 3, false, false, convertLineChunked,
         convertCSpaceXYZ16, 0, 1, 1, TYPE_Lab_DBL},
        {"CIELab 8", CUPS_CSPACE_CIELab, 8, CUPS_ORDER_CHUNKED, 3, false, false, convertLineChunked,
         convertCSpaceLab8, 0, 1, 1, TYPE_Lab_DBL},
        {"ICC1 16", CUPS_CSPACE_ICC1, 16, CUPS_ORDER_CHUNKED, 3, false, false, convertLineChunked,
         convertCSpaceLab16, 0, 1, 1, TYPE_Lab_DBL},
    };
    // Rows with a transform expect bitspercolor 0 and a profile-based or Lab/XYZ converter; rows
    // with lineNoop and no converter pass pixels through unchanged.
    for (const Case &c : cases) {
        Job job;
        header(&job, c.cs, c.bits, c.order, c.colours);
        cms_profile_t &cp = job.doc.colour_profile;
        cp.cm_disabled = c.cmOff;
        // Stands for a profile the colour manager found; null means the job has none.
        cmsHPROFILE managers = c.printerProfile ? cmsCreate_sRGBProfile() : nullptr;
        cp.colorProfile = managers;
        setUp(&job);
        ASSERT_EQ(job.checks, 0) << c.name << ": " << capturedLog;
        ASSERT_EQ(job.choice, 0) << c.name << ": " << capturedLog;
        EXPECT_EQ(job.convert.convertLineOdd, c.odd) << c.name;
        // Not duplex, so even pages use the odd-page converter.
        EXPECT_EQ(job.convert.convertLineEven, c.odd) << c.name << " (simplex)";
        EXPECT_EQ(job.convert.convertCSpace, c.colour) << c.name;
        EXPECT_EQ(job.doc.bitspercolor, c.bitspercolor) << c.name;
        EXPECT_EQ(job.doc.nplanes, c.nplanes) << c.name;
        EXPECT_EQ(job.doc.nbands, c.nbands) << c.name;
        if (c.outFormat) {
            ASSERT_TRUE(cp.colorTransform) << c.name;
            // Every transform reads 8-bit RGB; only the output format follows the space, such as
            // 16-bit RGB for ADOBERGB 16 and double Lab for CIEXYZ, CIELab and ICC1.
            EXPECT_EQ(cmsGetTransformInputFormat(cp.colorTransform), static_cast<cmsUInt32Number>(TYPE_RGB_8));
            EXPECT_EQ(cmsGetTransformOutputFormat(cp.colorTransform), c.outFormat) << c.name;
            // With a transform, poppler renders into a profile other than the output one.
            EXPECT_NE(cp.popplerColorProfile, cp.colorProfile) << c.name;
        } else {
            EXPECT_EQ(cp.colorTransform, nullptr) << c.name;
        }
        if (c.printerProfile && !c.outFormat) {
            // Without a transform, poppler renders straight into the manager's profile.
            EXPECT_EQ(cp.popplerColorProfile, managers) << c.name;
        }
        release(&job);
    }
}

// The mirrored back side on the general path: odd pages stay convertLineChunked, even pages take
// convertLineChunkedSwap with a line buffer.
TEST(ConverterChoice, MirroredBackSidesOfTheGeneralPath)
{
    Job job;
    header(&job, CUPS_CSPACE_CMYK, 8, CUPS_ORDER_CHUNKED, 4);
    job.doc.colour_profile.colorProfile = cmsCreate_sRGBProfile();
    job.doc.header.Duplex = CUPS_TRUE;
    job.doc.swap_image_x = true;
    setUp(&job);
    EXPECT_EQ(job.convert.convertLineOdd, convertLineChunked);
    EXPECT_EQ(job.convert.convertLineEven, convertLineChunkedSwap);
    EXPECT_TRUE(job.doc.allocLineBuf);
    release(&job);
}

TEST(ConverterChoice, CieXyzUsesTheD65WhitePoint)
{
    Job job;
    header(&job, CUPS_CSPACE_CIEXYZ, 16, CUPS_ORDER_CHUNKED, 3);
    setUp(&job);
    // The white point the choice stores for XYZ: close to D65, with Y exactly 1.
    const cmsCIEXYZ &wp = job.doc.colour_profile.D65WhitePoint;
    EXPECT_NEAR(wp.X, 0.9505, 0.001);
    EXPECT_NEAR(wp.Y, 1.0, 1e-9);
    EXPECT_NEAR(wp.Z, 1.089, 0.001);
    // XYZ goes through a Lab output profile.
    EXPECT_EQ(cmsGetColorSpace(job.doc.colour_profile.colorProfile), cmsSigLabData);
    release(&job);
}

TEST(ConverterChoice, TransformThatCannotBeMadeFails)
{
    Job job;
    header(&job, CUPS_CSPACE_CMYK, 8, CUPS_ORDER_CHUNKED, 4);
    // An output profile without a single tag: lcms2 cannot build a transform.
    cmsHPROFILE empty = cmsCreateProfilePlaceholder(nullptr);
    cmsSetColorSpace(empty, cmsSigCmykData);
    cmsSetPCS(empty, cmsSigLabData);
    cmsSetDeviceClass(empty, cmsSigOutputClass);
    job.doc.colour_profile.colorProfile = empty;
    cmsSetLogErrorHandler(lcmsErrorHandler);
    setUp(&job);
    // The checks pass; only the transform step fails, logging just the one message.
    EXPECT_EQ(job.checks, 0);
    EXPECT_NE(job.choice, 0);
    EXPECT_EQ(capturedLog, "deduzevavaz: Can't create color transform.\n");
    release(&job);
}

TEST(ConverterChoice, SGrayTransformTakesGreyBytesAsGreyRGB)
{
    Job job;
    header(&job, CUPS_CSPACE_SW, 8, CUPS_ORDER_CHUNKED, 1);
    setUp(&job);
    ASSERT_EQ(job.choice, 0);
    unsigned char pixelBuf[kPixelBufSize], prev = 0;
    for (unsigned g : {0u, 64u, 128u, 200u, 255u}) {
        unsigned char grey = static_cast<unsigned char>(g);
        // Each grey byte passes through the SW transform; the result must stay near its input.
        unsigned char out = *convertCSpaceWithProfiles(&grey, pixelBuf, 0, 0, &job.doc);
        EXPECT_NEAR(out, g, 6) << g;  // sRGB and sGray tone curves are close
        // The output must not fall as the grey rises through 0, 64, 128, 200 and 255.
        EXPECT_GE(out, prev);
        prev = out;
    }
    release(&job);
}

TEST(BuiltInProfiles, WhitePointsColorantsAndCurves)
{
    cmsHPROFILE gray = sgray_profile();
    ASSERT_TRUE(gray);
    const double *sgrayWhite = cmWhitePointSGray();
    auto *wp = static_cast<cmsCIEXYZ *>(cmsReadTag(gray, cmsSigMediaWhitePointTag));
    ASSERT_TRUE(wp);
    // Only X and Z of the white point are compared with the table.
    EXPECT_NEAR(wp->X, sgrayWhite[0], 1e-4);
    EXPECT_NEAR(wp->Z, sgrayWhite[2], 1e-4);
    auto *trc = static_cast<cmsToneCurve *>(cmsReadTag(gray, cmsSigGrayTRCTag));
    ASSERT_TRUE(trc);
    // The grey tone curve's estimated gamma must be 2.2 within 0.01.
    EXPECT_NEAR(cmsEstimateGamma(trc, 0.01), 2.2, 0.01);
    cmsCloseProfile(gray);

    cmsHPROFILE adobe = adobergb_profile();
    ASSERT_TRUE(adobe);
    // m is a row-major 3 x 3 with rows X, Y and Z, so colorant c reads column c: red's X, Y and Z
    // are m[0], m[3] and m[6].
    const double *m = cmMatrixAdobeRgb();
    const cmsTagSignature colorants[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                         cmsSigBlueColorantTag};
    for (int c = 0; c < 3; c++) {
        auto *xyz = static_cast<cmsCIEXYZ *>(cmsReadTag(adobe, colorants[c]));
        ASSERT_TRUE(xyz);
        EXPECT_NEAR(xyz->X, m[c], 1e-4);
        EXPECT_NEAR(xyz->Y, m[3 + c], 1e-4);
        EXPECT_NEAR(xyz->Z, m[6 + c], 1e-4);
    }
    wp = static_cast<cmsCIEXYZ *>(cmsReadTag(adobe, cmsSigMediaWhitePointTag));
    ASSERT_TRUE(wp);
    EXPECT_NEAR(wp->X, cmWhitePointAdobeRgb()[0], 1e-4);
    cmsCloseProfile(adobe);
}

TEST(GetCMSColorSpaceType, SignatureTable)
{
    // The table as expected here maps Luv to PT_YUV and MCH6 to PT_RGB.
    struct Case { cmsColorSpaceSignature sig; unsigned pt; } cases[] = {
        {cmsSigXYZData, PT_XYZ}, {cmsSigLabData, PT_Lab}, {cmsSigLuvData, PT_YUV},
        {cmsSigYCbCrData, PT_YCbCr}, {cmsSigYxyData, PT_Yxy}, {cmsSigRgbData, PT_RGB},
        {cmsSigGrayData, PT_GRAY}, {cmsSigHsvData, PT_HSV}, {cmsSigHlsData, PT_HLS},
        {cmsSigCmykData, PT_CMYK}, {cmsSigCmyData, PT_CMY}, {cmsSigMCH6Data, PT_RGB},
    };
    for (const Case &c : cases)
        EXPECT_EQ(getCMSColorSpaceType(c.sig), c.pt) << std::hex << c.sig;
}
