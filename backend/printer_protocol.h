// The printer's packet protocol: frames and their checksum, the status
// query and its reply, the status polls, the print-head query, and opening
// and closing the printer around a page.
#pragma once

#include <cstdint>

// Frame layout shared by every message to the printer.
constexpr uint8_t kFrameStart = 0x66;
constexpr uint8_t kCmdStatus = 0x10;
constexpr uint8_t kCmdPrintData = 0x1B;
constexpr int kFrameLengthOffset = 1;
constexpr int kFrameCommandOffset = 3;
constexpr int kFramePayloadOffset = 4;

// Status reply fields.
constexpr int kReplyMax = 64;
constexpr int kReplyMin = 13;
constexpr int kStatusFlagsByte = 4;
constexpr int kHeadTypeByte = 6;
constexpr int kPrinterStateByte = 35;
constexpr uint8_t kStatusBusyErrorBits = 0x3F;
constexpr uint8_t kStatusSendAgainBit = 0x40;
constexpr uint8_t kStatusBusyBit = 0x80;
constexpr uint8_t kHeadTypeMask = 0x07;
constexpr uint8_t kPrinterStateMask = 0x60;
constexpr uint8_t kPrinterStateWait = 0x20;
constexpr uint8_t kPrinterStateStop = 0x60;

// waitZR7IsOK's result for a printer in the stop state.
constexpr int kPrinterStopped = -99;

constexpr int kSendBuffSize = 4096;

extern const unsigned char heartBeat[6];
extern unsigned char sendBuff[kSendBuffSize];
extern unsigned char *pHeader;
extern unsigned char *pData1b;
extern unsigned char recvBuff[kReplyMax];
extern unsigned char *replayData;
extern int recvedLen;

// frameExchange's failures.
constexpr int kNoFrameSent = -1;  // the frame did not go out whole
constexpr int kNoReply = -2;      // it went out, and no usable reply came

// Sends the frame and reads its reply into recvBuff (recvedLen bytes): 0,
// kNoFrameSent, or kNoReply when the read failed or brought fewer than
// kReplyMin bytes. A reply that comes after a read's time-out is waited for
// a while and then taken as the frame's own; one that comes later still is
// read away before the next frame, also when the printer was closed and
// opened again between, so that every reply answers its own frame.
int frameExchange(const unsigned char *frame, int32_t len);
// The status query's exchange: 0, or -1.
int statusExchange();

// 0 minus the sum of the first `len` bytes, modulo 256 (0 for len <= 0).
uint8_t GetCheckSum(const unsigned char *data, int len);
uint16_t bswap_16(uint16_t value);

// Polls until the printer is free, however long it is busy: 0, or -1 when a
// status exchange failed, or when the printer is still busy once a
// cancelled job's grace is over (cancel_grace.h: time enough to finish the
// label being sent). CUPS hears of a long busy spell.
int zr7IsFree();
// Polls until the printer is ready: 0, kPrinterStopped, or -1 when a status
// exchange failed or the job was cancelled while the printer was not ready.
// CUPS hears of a long busy spell.
int waitZR7IsOK();
// Sets the print-head globals from the printer's head type: 0, or -1.
int getDot_ZR7();

// Opens the printer for one page and learns its print head: 0, or 1 with
// nothing left open.
int init_zr7();
void close_zr7();
