// The emulated label printer without its USB side: it takes one frame at a
// time, checks it, assembles the bands of every copy into the label that
// would print, writes labels and the trace, and says how to answer.
#pragma once

#include "label_png.h"
#include "printer_script.h"
#include "trace_log.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kMaxReply = 64;
constexpr int kMinReply = 13;
constexpr int kReplyFlagsByte = 4;
constexpr int kReplyHeadByte = 6;
constexpr int kReplyStateByte = 35;

struct PrinterConfig {
    int headType;                   // reply byte 6 unless a rule says otherwise
    int replyLen;                   // length of an ordinary reply
    std::vector<ReplyRule> rules;
    std::string outDir;             // where the labels go
};

// A band received and not yet taken: the printer takes it only with a reply
// that accepts it, and keeps it while it asks for it again.
struct PendingBand {
    bool waiting;
    int rows;                       // bandRows of its header
    bool decoded;                   // its rows decompressed without a fault
    std::vector<uint8_t> bits;      // its rows, the byte swap undone
};

// The copy whose bands are coming in.
struct CopyInProgress {
    bool active;
    int page;
    int copyNumber;
    int totalCopies;
    int totalRows;
    int rowsPlaced;                 // rows of the bands done with, taken or not:
                                    // where the next band belongs
    int rowsReceived;               // rows of the bands taken
    int bands;                      // bands done with
    int transmissions;              // of the last band
    PendingBand pending;
    LabelImage image;
};

struct PrinterState {
    PrinterConfig config;
    TraceLog *trace;
    int frames;                     // all frames of the run
    int statusFrames, dataFrames;
    int pages;
    int lastDataConn;               // connection of the last print-data frame
    int knownHead;                  // last head type reported that has a geometry
    bool resendAsked;               // the last print-data reply set the send-again bit
    std::vector<uint8_t> lastData;  // the last print-data frame, to recognise a resend
    CopyInProgress copy;
    int labels;
    int errors;
};

// What the USB side does with the frame's reply.
struct PrinterReply {
    uint8_t bytes[kMaxReply];
    int len;
    bool none;                      // give no reply
    bool unplug;                    // pull the printer out: no reply either
    int lateMs;                     // give the reply this long after the frame
};

void printerInit(PrinterState &s, const PrinterConfig &config, TraceLog *trace);
// A new USB connection: a resend never crosses one.
void printerConnected(PrinterState &s, int conn);
PrinterReply printerTakeFrame(PrinterState &s, int conn, int endpoint, const uint8_t *bytes,
                              size_t len);
// Records a fault that no frame carries (n 0) in the trace and the counts.
void printerError(PrinterState &s, int conn, const std::string &what);
// Ends the run: a copy still in progress is written as incomplete.
void printerFinish(PrinterState &s);

// Print-head geometry of a head type: false for a type the printer has not.
bool headGeometry(int headType, int &rowBytes, int &bandRows);
