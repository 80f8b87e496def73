// Line converters (one rendered row into one raster row) and colour
// converters (one rendered pixel into the page's colour space). The colour
// set-up picks one of each per job; the row output calls them.
#pragma once

#include "filter_state.h"

// Bytes of the pixel buffers a general line converter hands to the colour
// converter and the bit packer: the most a converted pixel may take.
constexpr unsigned int kPixelBufSize = 32;

// Line converters of the special cases: whole rows, no colour converter.
unsigned char *reverseLine(unsigned char *src, unsigned char *dst, unsigned int row,
                           unsigned int plane, unsigned int pixels, unsigned int size,
                           deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace);
unsigned char *reverseLineSwapByte(unsigned char *src, unsigned char *dst, unsigned int row,
                                   unsigned int plane, unsigned int pixels, unsigned int size,
                                   deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace);
unsigned char *reverseLineSwapBit(unsigned char *src, unsigned char *dst, unsigned int row,
                                  unsigned int plane, unsigned int pixels, unsigned int size,
                                  deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace);
unsigned char *lineNoop(unsigned char *src, unsigned char *dst, unsigned int row,
                        unsigned int plane, unsigned int pixels, unsigned int size,
                        deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace);
unsigned char *lineSwapByte(unsigned char *src, unsigned char *dst, unsigned int row,
                            unsigned int plane, unsigned int pixels, unsigned int size,
                            deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace);
unsigned char *lineSwapBit(unsigned char *src, unsigned char *dst, unsigned int row,
                           unsigned int plane, unsigned int pixels, unsigned int size,
                           deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace);
unsigned char *lineSwap24(unsigned char *src, unsigned char *dst, unsigned int row,
                          unsigned int plane, unsigned int pixels, unsigned int size,
                          deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace);
unsigned char *rgbToCMYKLine(unsigned char *src, unsigned char *dst, unsigned int row,
                             unsigned int plane, unsigned int pixels, unsigned int size,
                             deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace);
unsigned char *rgbToCMYKLineSwap(unsigned char *src, unsigned char *dst, unsigned int row,
                                 unsigned int plane, unsigned int pixels, unsigned int size,
                                 deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace);
unsigned char *rgbToKCMYLine(unsigned char *src, unsigned char *dst, unsigned int row,
                             unsigned int plane, unsigned int pixels, unsigned int size,
                             deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace);
unsigned char *rgbToKCMYLineSwap(unsigned char *src, unsigned char *dst, unsigned int row,
                                 unsigned int plane, unsigned int pixels, unsigned int size,
                                 deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace);
unsigned char *rgbToCMYLine(unsigned char *src, unsigned char *dst, unsigned int row,
                            unsigned int plane, unsigned int pixels, unsigned int size,
                            deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace);
unsigned char *rgbToCMYLineSwap(unsigned char *src, unsigned char *dst, unsigned int row,
                                unsigned int plane, unsigned int pixels, unsigned int size,
                                deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace);

// General line converters: every pixel through convertCSpace, packed to the
// state record's bitspercolor and stored at the header's depth and order.
// The Swap ones mirror the row; the Plane ones store only colour `plane`.
unsigned char *convertLineChunked(unsigned char *src, unsigned char *dst, unsigned int row,
                                  unsigned int plane, unsigned int pixels, unsigned int size,
                                  deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace);
unsigned char *convertLineChunkedSwap(unsigned char *src, unsigned char *dst, unsigned int row,
                                      unsigned int plane, unsigned int pixels, unsigned int size,
                                      deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace);
unsigned char *convertLinePlane(unsigned char *src, unsigned char *dst, unsigned int row,
                                unsigned int plane, unsigned int pixels, unsigned int size,
                                deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace);
unsigned char *convertLinePlaneSwap(unsigned char *src, unsigned char *dst, unsigned int row,
                                    unsigned int plane, unsigned int pixels, unsigned int size,
                                    deduzevavaz_doc_t *doc, ConvertCSpaceFunc convertCSpace);

// Colour converters.
unsigned char *convertCSpaceNone(unsigned char *src, unsigned char *pixelBuf, unsigned int x,
                                 unsigned int y, deduzevavaz_doc_t *doc);
unsigned char *RGB8toRGBA(unsigned char *src, unsigned char *pixelBuf, unsigned int x,
                          unsigned int y, deduzevavaz_doc_t *doc);
unsigned char *W8toK8(unsigned char *src, unsigned char *pixelBuf, unsigned int x,
                      unsigned int y, deduzevavaz_doc_t *doc);
unsigned char *RGB8toCMY(unsigned char *src, unsigned char *pixelBuf, unsigned int x,
                         unsigned int y, deduzevavaz_doc_t *doc);
unsigned char *RGB8toYMC(unsigned char *src, unsigned char *pixelBuf, unsigned int x,
                         unsigned int y, deduzevavaz_doc_t *doc);
unsigned char *RGB8toCMYK(unsigned char *src, unsigned char *pixelBuf, unsigned int x,
                          unsigned int y, deduzevavaz_doc_t *doc);
unsigned char *RGB8toYMCK(unsigned char *src, unsigned char *pixelBuf, unsigned int x,
                          unsigned int y, deduzevavaz_doc_t *doc);
unsigned char *RGB8toKCMY(unsigned char *src, unsigned char *pixelBuf, unsigned int x,
                          unsigned int y, deduzevavaz_doc_t *doc);
unsigned char *RGB8toRGBW(unsigned char *src, unsigned char *pixelBuf, unsigned int x,
                          unsigned int y, deduzevavaz_doc_t *doc);
unsigned char *RGB8toKCMYcmTemp(unsigned char *src, unsigned char *pixelBuf, unsigned int x,
                                unsigned int y, deduzevavaz_doc_t *doc);
// Through the colour transform; a grey source byte enters it as grey RGB.
unsigned char *convertCSpaceWithProfiles(unsigned char *src, unsigned char *pixelBuf,
                                         unsigned int x, unsigned int y, deduzevavaz_doc_t *doc);
// Through the colour transform into CIE Lab doubles, then stored as bytes or
// host-order 16-bit words of Lab or (relative to D65WhitePoint) XYZ.
unsigned char *convertCSpaceLab8(unsigned char *src, unsigned char *pixelBuf, unsigned int x,
                                 unsigned int y, deduzevavaz_doc_t *doc);
unsigned char *convertCSpaceLab16(unsigned char *src, unsigned char *pixelBuf, unsigned int x,
                                  unsigned int y, deduzevavaz_doc_t *doc);
unsigned char *convertCSpaceXYZ8(unsigned char *src, unsigned char *pixelBuf, unsigned int x,
                                 unsigned int y, deduzevavaz_doc_t *doc);
unsigned char *convertCSpaceXYZ16(unsigned char *src, unsigned char *pixelBuf, unsigned int x,
                                  unsigned int y, deduzevavaz_doc_t *doc);
