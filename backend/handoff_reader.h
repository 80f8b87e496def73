// Reading the raster hand-off file that the filter of the same job writes:
// the wait for it, the libcups raster reader on it, page headers and rows.
#pragma once

#include <cstdint>
#include <ctime>
#include <cups/raster.h>

#include "handoff_file.h"
#include "no_follow_open.h"

// One job's reading of the hand-off file. The folder is opened once, and
// the file once in it: nothing that is put at its name later is ever read.
struct HandOffReader {
    int jobId;
    time_t runStart;        // this run's start (jobRunStart), or 0
    char rasterPath[kHandOffPathSize];
    const char *fileName;   // the last part of rasterPath
    int dirFd;              // the folder of rasterPath, for lookups only, or -1
    int fd;                 // what the open returned; -1 before the file is taken
    bool fdOpen;            // fd is open, and it is the job's own hand-off file
    UntrustedFile refused;  // what the last look found at the name instead of the
                            // file (found is false when nothing stood there)
    bool refusalLogged;     // the one line about a refused file at the name is out
    cups_raster_t *ras;     // the raster reader on fd, or null
    int pageIndex;          // pages of the file met so far
};

// openHandOff results besides 0 and -1.
constexpr int kHandOffCancelled = 1;  // the job was cancelled while the file was awaited

// readPage results.
constexpr int kPageRead = 0;        // the page's rows are in pBuf
constexpr int kPageIncomplete = 1;  // the file ended inside the page's rows (logged)
constexpr int kPageNoBuffer = 2;    // the read buffer could not be allocated (logged)
constexpr int kPageCancelled = 3;   // the job was cancelled while the rows were awaited

// The file is ready when it is open and holds this much.
constexpr int kHandOffMinSize = 16;
// The wait for the file: this many waits of kHandOffWaitUs.
constexpr int kHandOffWaits = 200;
constexpr unsigned kHandOffWaitUs = 100000;
// Attaching the raster reader: this many tries in all, kHandOffWaitUs apart.
constexpr int kRasterOpenTries = 6;
// The read buffer holds this many times the page that sized it.
constexpr double kReadBufferFactor = 1.2;

// `runStart` is jobRunStart of the job's options.
void initHandOffReader(HandOffReader *rd, int jobId, time_t runStart);

// Size in bytes (logged) of the file open on `fd`, or -1 when it has none.
int32_t file_size(int fd);

// Waits for the file and opens it, then attaches the raster reader: 0, -1
// (logged), or kHandOffCancelled. Only a regular file with one link, owned
// by the user CUPS runs filters as and of this run (made in it, see
// madeInThisRun, or still being written), is taken; anything else at the
// name counts as "not there yet" (logged once). The wait ends early once
// the filter is gone: what the file holds then is all it will ever hold.
// When it ends with no file taken, CUPS is told that nothing prints, and
// why.
int openHandOff(HandOffReader *rd);
// Releases the read buffer and the raster reader.
void closeHandOffStream(HandOffReader *rd);
// Removes the job's hand-off file, whatever the job's outcome, when the
// name still holds the file that was taken. A job cancelled before it took
// the file takes it first, when it is one it would have taken.
void removeHandOffFile(HandOffReader *rd);
// Closes the file when it is open and its folder; fd keeps its number for
// the end line.
void closeHandOffFile(HandOffReader *rd);

// Why the driver cannot take a page with this header, or null when it can:
// bytes per line must follow from the width and the bits per pixel (one
// colour plane), and the page must be within the printer's limits.
const char *pageHeaderProblem(const cups_page_header2_t *header);
// Reads the rows of a page whose header passed pageHeaderProblem into the
// read buffer pBuf (job_state.h), growing it when the page does not fit:
// kPageRead, kPageIncomplete or kPageNoBuffer (logged), or kPageCancelled.
int readPage(HandOffReader *rd, const cups_page_header2_t *header);

// Mask that keeps the first width % 8 dots of a row's last byte (0xFF when
// every bit of it is a dot).
uint8_t paddingMask(uint32_t width);
// Clears the bits after the last dot of every row.
void clearPadding(unsigned char *rows, uint32_t bytesPerLine, uint32_t height, uint32_t width);
