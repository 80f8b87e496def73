// Printing one prepared page: byte swap, bands, LZO1X-1 compression,
// print-data frames, the printer's replies, copies.
#pragma once

#include <cstdint>

#include "job_state.h"
#include "printer_protocol.h"

// zr7_Print results.
constexpr int kPrintOk = 0;                      // sent, or no copies
// The page given up after a copy the printer stopped in again and again:
// 0, as for any page whose printing the printer's stop ended, which the
// end line's readers know.
constexpr int kPrintStoppedTooOften = 0;
constexpr int kPrintTransferFailed = 1;          // a frame or its reply did not get through
constexpr int kPrintFreeWaitFailed = 2;          // the wait for a free printer failed
constexpr int kPrintCompressFailed = 3;          // the compressor reported an error
constexpr int kPrintCancelledWhileStopped = -3;  // cancelled while the printer was stopped
constexpr int kPrintOutsideLimits = 4;           // the page could not be prepared: nothing sent

// Offsets within the print-data header Data1b, the payload of the frame.
constexpr int kData1bDarkness = 0;
constexpr int kData1bCutter = 1;
constexpr int kData1bTotalCopies = 2;
constexpr int kData1bCopyNumber = 4;
constexpr int kData1bConstOne = 6;
constexpr int kData1bTotalRows = 7;
constexpr int kData1bBandRows = 9;
constexpr int kData1bBandsRemaining = 11;
constexpr int kData1bConstZero = 12;
constexpr int kData1bSize = 13;
// Frame offset of the compressed band, and the frame's bytes besides it.
constexpr int kBandDataOffset = kFramePayloadOffset + kData1bSize;
constexpr int kPrintFrameOverhead = kBandDataOffset + 1;
// The printer takes a frame at most this many times for one band.
constexpr int kMaxTransmissions = 10;

// Prepares the page held in the record, then sends it `copies` times. A
// cancel ends it after the copy being sent (within the cancel's grace); a
// stopped printer is waited for before a copy, and a copy it stopped in is
// sent again from its first band once it is ready (the stop shows on the
// queue while it lasts), until the copy has had kMaxStopsInACopy stops.
// Copies lost, printed short or perhaps not printed are told to CUPS in one
// line; a wrong resolution and a page wider than the head in a WARNING line
// once a document.
int zr7_Print(int copies, PrintData *pd);

// Bands of a page of `rows` rows with the current print head.
int32_t bandCount(int32_t rows);
// Exchanges the two bytes of every 16-bit word of the first `len` bytes.
void swapWords(unsigned char *page, int32_t len);
// Builds in sendBuff the frame of band `band` (of `bands`) of copy
// `copyNumber` of the page in dstData: kPrintOk with its length in
// `frameLen`, or kPrintCompressFailed.
int buildBandFrame(const PrintData *pd, int copyNumber, int32_t band, int32_t bands,
                   int32_t *frameLen);
