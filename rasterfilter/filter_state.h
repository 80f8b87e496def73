// The filter function's state record, its colour-management part and the
// converter records that every page step shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cups/raster.h>
#include <cups/ppd.h>
#include <cupsfilters/colormanager.h>
#include <lcms2.h>
#include <poppler-document.h>

// Bytes of one rendered pixel: poppler's 24-bit RGB, as the converters take it.
constexpr unsigned kRgbBytes = 3;

struct cms_profile_t {
    cmsHPROFILE colorProfile;         // output colour space, or none
    cmsHPROFILE popplerColorProfile;  // rendered pixels, or none; may be colorProfile
    cmsHTRANSFORM colorTransform;     // popplerColorProfile -> colorProfile, or none
    cmsCIEXYZ D65WhitePoint;
    int renderingIntent;              // 0 perceptual .. 3 absolute colorimetric
    int cm_disabled;
    cm_calibration_t cm_calibrate;
};

// Room for what is wrong with a page, as CUPS is told it ("it is too large
// (WxH dots)", "in part: it could not be rendered whole, ...").
constexpr size_t kTroubleReasonSize = 128;

// The document's pages with one kind of trouble: CUPS hears of the first at
// once and of the rest only as a count at the end, so that a document of
// thousands of them does not flood the scheduler's log.
struct TroubledPages {
    int count;
    int first;                             // its page number, once count > 0
    char firstReason[kTroubleReasonSize];  // what is wrong with the first
};

struct deduzevavaz_doc_t {
    int pwgraster;
    int bi_level;
    bool allocLineBuf;
    unsigned int bitspercolor;
    unsigned int popplerNumColors;
    unsigned int bitmapoffset[2];
    ppd_file_t *ppd;
    poppler::document *poppler_doc;
    cups_page_header2_t header;
    bool swap_image_x;
    bool swap_image_y;
    bool swap_margin_x;
    bool swap_margin_y;
    unsigned int nplanes;
    unsigned int nbands;
    unsigned int bytesPerLine;
    // The page size the job asked for (the header's cupsPageSizeName after
    // the set-up): each page's size lookup prefers it, though the lookup of
    // an earlier page may have renamed the header's size.
    char requestedPageSize[sizeof(cups_page_header2_t::cupsPageSizeName)];
    // Bytes written into the hand-off file so far: the synchronisation word,
    // then every page's header and rows (PWG raster rows counted at their
    // uncompressed size), held under kMaxHandOffBytes.
    uint64_t handOffBytes;
    TroubledPages skipped;       // not printed: no area to print, too large, unreadable
    TroubledPages printedShort;  // printed blank or in part: not rendered whole
    cms_profile_t colour_profile;
};

// Converts one rendered pixel; returns src or pixelBuf.
typedef unsigned char *(*ConvertCSpaceFunc)(unsigned char *src, unsigned char *pixelBuf,
                                            unsigned int x, unsigned int y,
                                            deduzevavaz_doc_t *doc);

// Converts one row; returns src (converted in place or passed through) or dst.
typedef unsigned char *(*ConvertLineFunc)(unsigned char *src, unsigned char *dst,
                                          unsigned int row, unsigned int plane,
                                          unsigned int pixels, unsigned int size,
                                          deduzevavaz_doc_t *doc,
                                          ConvertCSpaceFunc convertCSpace);

struct conversion_function_t {
    ConvertCSpaceFunc convertCSpace;
    ConvertLineFunc convertLineOdd;
    ConvertLineFunc convertLineEven;
};

// One row of the special-case converter table.
struct FuncTable {
    cups_cspace_t cspace;
    unsigned int bitsPerPixel;   // 0 marks the end row
    unsigned int bitsPerColor;
    ConvertLineFunc convertLine;
    bool allocLineBuf;
    ConvertLineFunc convertLineSwap;
    bool allocLineBufSwap;
};
