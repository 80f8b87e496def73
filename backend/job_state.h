// State of the one job a backend process serves: the job record, the
// print-head and settings globals, the cancel flag and the page work buffers.
// The pause that a cancel cuts short is in cancel_pause.h, the page buffer
// that logs its own failure in page_buffer.h.
#pragma once

#include "page_geometry.h"

#include <csignal>
#include <cstdint>

// The job record. The driver owns it; page preparation and printing get a
// pointer to it.
struct PrintData {
    int32_t w;              // page width in dots
    int32_t h;              // page height in rows
    int32_t copies;         // copies of every page
    int32_t rowBytes;       // bytes per row
    uint8_t blackness;      // low 5 bits go to the printer
    int8_t rotation;        // 1, 2, 3 turn the page; anything else does not
    uint8_t cutterSet;      // low 3 bits go to the printer
    int32_t templateCM;     // label length, whole cm; kNoTemplate: none
    int32_t templateMM;     // label length, mm added to templateCM
    int32_t xOffsetDir;     // 0: towards the row end, else towards its start
    int32_t yOffsetDir;     // 1: up, else down
    int8_t xOffset;         // horizontal shift in mm
    int8_t yOffset;         // vertical shift in mm
    unsigned char *data;    // the page's rows (the driver's read buffer)
    int32_t pageNumber;     // the page's place in the hand-off file, from 1
    int32_t xRes;           // the page's resolution (dpi) as rendered; 0: not known
    int32_t yRes;
};

// StpTemplateCM value that means "no label template".
constexpr int32_t kNoTemplate = 999;

// Any other templateCM, 0 included, sets a label template.
bool hasLabelTemplate(const PrintData *pd);

// The record's current page geometry, over `bytes`.
PageImage recordImage(const PrintData *pd, const unsigned char *bytes);

// Print head of the printer last opened (set by the head query).
extern int32_t xDpi;
extern int32_t yDpi;
extern int32_t zr7RowBytes;
extern int32_t zr7SplitRows;

// Printer settings from the PPD's default choices.
extern int32_t blackness;
extern int32_t cutterSet;
extern int32_t rotationAngle;
extern int32_t horizontalOffset;
extern int32_t verticalOffset;
extern int32_t horizontalOffsetValue;
extern int32_t verticalOffsetValue;
extern int32_t stpTemplateCM;
extern int32_t stpTemplateMM;

// Set by the SIGTERM handler; read afresh at every test.
extern volatile sig_atomic_t bSysCancel;

// The two fixed work buffers (kWorkBufferSize, printer_limits.h) and the
// fitted page.
extern unsigned char tmpData[kWorkBufferSize];  // the rotated page
extern unsigned char pdData[kWorkBufferSize];   // the working image
extern unsigned char *fnData;                   // always pdData after the offset step
extern unsigned char *dstData;                  // the page fitted to the print head
extern int32_t dstDataLen;                      // bytes held in dstData

// The raster read buffer: the job driver sizes it from a page's bytes and
// hands it to page preparation through the record's `data`.
extern unsigned char *pBuf;
extern int32_t pBufSize;

// Copies the settings globals into the record (low bytes where the record's
// field is narrower).
void copySettingsToRecord(PrintData *pd);
