// The emulated printer's model: frame checks, bands put together into
// copies and labels, the trace records and the replies it answers with.
#include "printer_model.h"

#include "frame_decoder.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kReplyCmdBit = 0x80;
constexpr uint8_t kSendAgainBit = 0x40;
constexpr uint8_t kStopStateMask = 0x60;
constexpr uint8_t kStopState = 0x60;
// After this many transmissions the backend may give a band up.
constexpr int kMaxTransmissions = 10;

struct HeadGeometry { int rowBytes; int bandRows; };
const HeadGeometry kHeads[] = {{48, 36}, {72, 24}};

void traceError(PrinterState &s, int n, int conn, const std::string &what)
{
    s.errors++;
    fprintf(stderr, "zr7-printer-emulator: frame %d: %s\n", n, what.c_str());
    TraceRecord rec = traceRecord(*s.trace, "error");
    traceInt(rec, "n", n);
    traceInt(rec, "conn", conn);
    traceText(rec, "what", what);
    traceWrite(*s.trace, rec);
}

void writeLabel(PrinterState &s)
{
    CopyInProgress &c = s.copy;
    char name[32];
    snprintf(name, sizeof name, "label-%03d.png", ++s.labels);
    std::string path = s.config.outDir + "/" + name;
    if (writeLabelPng(path.c_str(), c.image) != 0)
        traceError(s, 0, s.lastDataConn, "cannot write " + path);
    TraceRecord rec = traceRecord(*s.trace, "label");
    traceText(rec, "file", name);
    traceInt(rec, "page", c.page);
    traceInt(rec, "copy", c.copyNumber);
    traceInt(rec, "totalCopies", c.totalCopies);
    traceInt(rec, "rows", c.totalRows);
    traceInt(rec, "width", c.image.rowBytes * 8);
    traceInt(rec, "received", c.rowsReceived < c.totalRows ? c.rowsReceived : c.totalRows);
    traceInt(rec, "complete", c.rowsReceived >= c.totalRows);
    traceWrite(*s.trace, rec);
    c.active = false;
}

// A copy cut short (the printer stopped, or the backend gave up) is no
// malformed frame: its label shows as incomplete.
void endCopy(PrinterState &s)
{
    if (s.copy.active)
        writeLabel(s);
}

void startCopy(PrinterState &s, const Data1bHeader &h, int rowBytes)
{
    endCopy(s);
    CopyInProgress &c = s.copy;
    c = CopyInProgress{};
    c.active = true;
    c.page = s.pages;
    c.copyNumber = h.copyNumber;
    c.totalCopies = h.totalCopies;
    c.totalRows = h.totalRows;
    c.image.rowBytes = rowBytes;
    c.image.rows = h.totalRows;
    c.image.bits.assign(static_cast<size_t>(rowBytes) * h.totalRows, 0);
}

// Whether the frame belongs to the copy in progress or opens the next one.
bool continuesCopy(const PrinterState &s, const Data1bHeader &h)
{
    const CopyInProgress &c = s.copy;
    return c.active && c.page == s.pages && c.copyNumber == h.copyNumber &&
           c.rowsPlaced < c.totalRows;
}

// The band's place in its copy must be what the page's geometry gives.
void checkBandPlace(PrinterState &s, int n, int conn, const Data1bHeader &h, int splitRows)
{
    const CopyInProgress &c = s.copy;
    if (h.totalRows != c.totalRows || h.totalCopies != c.totalCopies)
        traceError(s, n, conn, describe("band says %d rows and %d copies, its copy %d rows and %d",
                                        h.totalRows, h.totalCopies, c.totalRows, c.totalCopies));
    int bandsInCopy = (c.totalRows + splitRows - 1) / splitRows;
    int left = c.totalRows - c.rowsPlaced;
    int wantRows = left < splitRows ? left : splitRows;
    int number = c.bands + 1;
    if (h.bandRows != wantRows)
        traceError(s, n, conn, describe("band %d has %d rows, expected %d", number, h.bandRows,
                                        wantRows));
    int wantRemaining = (bandsInCopy - number) & 0xFF;
    if (h.bandsRemaining != wantRemaining)
        traceError(s, n, conn, describe("band %d says %d bands remaining, expected %d", number,
                                        h.bandsRemaining, wantRemaining));
}

// Done with the pending band: its rows go into the label when the printer
// took it, and stay white when the backend went on without it. The copy's
// label is written once its last band is done with.
void settleBand(PrinterState &s, bool taken)
{
    CopyInProgress &c = s.copy;
    PendingBand &b = c.pending;
    if (!c.active || !b.waiting)
        return;
    int fit = c.totalRows - c.rowsPlaced;
    if (fit > b.rows)
        fit = b.rows;
    size_t rowBytes = static_cast<size_t>(c.image.rowBytes);
    if (taken && b.decoded && fit > 0) {
        memcpy(&c.image.bits[static_cast<size_t>(c.rowsPlaced) * rowBytes], b.bits.data(),
               static_cast<size_t>(fit) * rowBytes);
        c.rowsReceived += b.rows;
    }
    c.rowsPlaced += b.rows;
    c.bands++;
    b = PendingBand{};
    if (c.rowsPlaced >= c.totalRows)
        writeLabel(s);
}

// A new band of the copy it belongs to, pending until the printer's reply.
void receiveBand(PrinterState &s, int n, int conn, const DecodedFrame &f)
{
    const Data1bHeader &h = f.header;
    int rowBytes, splitRows;
    if (!headGeometry(s.knownHead, rowBytes, splitRows)) {
        traceError(s, n, conn, "print data before the printer reported a known print head");
        return;
    }
    if (!continuesCopy(s, h))
        startCopy(s, h, rowBytes);
    CopyInProgress &c = s.copy;
    c.transmissions = 1;
    checkBandPlace(s, n, conn, h, splitRows);
    PendingBand &b = c.pending;
    b.waiting = true;
    b.rows = h.bandRows;
    std::string err =
        decompressBand(f.lzo, f.lzoLen, static_cast<size_t>(h.bandRows) * rowBytes, b.bits);
    b.decoded = err.empty();
    if (b.decoded)
        swapWordBytes(b.bits.data(), b.bits.size());
    else
        traceError(s, n, conn, err);
}

void traceDataFields(TraceRecord &rec, const Data1bHeader &h, size_t lzoLen)
{
    traceInt(rec, "b4", h.b4);
    traceInt(rec, "blackness", h.b4 & 0x1F);
    traceInt(rec, "b5", h.b5);
    traceInt(rec, "cutter", h.b5 & 0x07);
    traceInt(rec, "totalCopies", h.totalCopies);
    traceInt(rec, "copyNumber", h.copyNumber);
    traceInt(rec, "b10", h.b10);
    traceInt(rec, "totalRows", h.totalRows);
    traceInt(rec, "bandRows", h.bandRows);
    traceInt(rec, "bandsRemaining", h.bandsRemaining);
    traceInt(rec, "b16", h.b16);
    traceInt(rec, "lzoLen", static_cast<long long>(lzoLen));
}

// Takes a well-formed print-data frame: resend or new band. Fills the event.
void takeData(PrinterState &s, int n, int conn, const uint8_t *bytes, size_t len,
              const DecodedFrame &f, TraceRecord &rec, ReplyEvent &event)
{
    bool same = s.lastData.size() == len && memcmp(s.lastData.data(), bytes, len) == 0;
    // Only a send-again reply lets the same frame come again, and then it is
    // a resend, also of the band that completed a copy.
    bool resend = s.resendAsked && same;
    if (same && !s.resendAsked)
        traceError(s, n, conn, "frame sent again without a send-again request");
    if (s.resendAsked && !same && s.copy.transmissions < kMaxTransmissions)
        traceError(s, n, conn, describe("band given up after %d transmissions, the printer asked "
                                        "for it again", s.copy.transmissions));
    // A band refused (or not answered) that the backend does not send again
    // is never taken: its rows stay white.
    if (!resend)
        settleBand(s, false);
    if (conn != s.lastDataConn) {
        s.pages++;
        s.lastDataConn = conn;
    }
    if (resend)
        s.copy.transmissions++;
    else
        receiveBand(s, n, conn, f);
    s.lastData.assign(bytes, bytes + len);
    traceDataFields(rec, f.header, f.lzoLen);
    event.page = s.pages;
    event.copy = f.header.copyNumber;
    event.band = s.copy.bands + 1;
    traceInt(rec, "page", event.page);
    traceInt(rec, "copy", event.copy);
    traceInt(rec, "band", event.band);
    traceInt(rec, "resend", resend);
}

PrinterReply buildReply(PrinterState &s, const ReplyEvent &event, uint8_t cmd)
{
    PrinterReply r{};
    r.len = s.config.replyLen;
    int flags = 0, state = 0, head = s.config.headType;
    for (ReplyRule &rule : s.config.rules) {
        if (!ruleApplies(rule, event))
            continue;
        if (rule.flags >= 0) flags = rule.flags;
        if (rule.state >= 0) state = rule.state;
        if (rule.head >= 0) head = rule.head;
        if (rule.len >= 0) r.len = rule.len;
        r.none = r.none || rule.none;
        r.unplug = r.unplug || rule.unplug;
        if (rule.lateMs >= 0) r.lateMs = rule.lateMs;
    }
    // The printer's own reply layout: a frame like the backend's, with the
    // fields the backend reads at their fixed places.
    uint8_t *b = r.bytes;
    b[0] = kFrameStart;
    b[1] = static_cast<uint8_t>(r.len);
    b[3] = static_cast<uint8_t>(cmd | kReplyCmdBit);
    b[kReplyFlagsByte] = static_cast<uint8_t>(flags);
    b[kReplyHeadByte] = static_cast<uint8_t>(head);
    b[kReplyStateByte] = static_cast<uint8_t>(state);
    if (r.len > 0)
        b[r.len - 1] = static_cast<uint8_t>(-frameByteSum(b, r.len - 1));
    if (event.isStatus && r.len >= kMinReply && !r.none && !r.unplug)
        s.knownHead = head & 0x07;
    return r;
}

// What a reply to a print-data frame says of its band, as the backend reads
// it: the stop state first, then the send-again bit.
enum BandVerdict { kBandTaken, kBandAskedAgain, kBandCutOff, kBandUnanswered };

BandVerdict verdictOf(const PrinterReply &r)
{
    if (r.none || r.unplug)
        return kBandUnanswered;
    if (r.len > kReplyStateByte && (r.bytes[kReplyStateByte] & kStopStateMask) == kStopState)
        return kBandCutOff;
    if (r.len >= kMinReply && (r.bytes[kReplyFlagsByte] & kSendAgainBit))
        return kBandAskedAgain;
    return kBandTaken;
}

void traceReply(PrinterState &s, int n, int conn, const PrinterReply &r)
{
    TraceRecord rec = traceRecord(*s.trace, r.unplug ? "unplug" : "reply");
    traceInt(rec, "n", n);
    traceInt(rec, "conn", conn);
    if (r.none || r.unplug) {
        traceInt(rec, "none", 1);
    } else {
        traceInt(rec, "len", r.len);
        traceInt(rec, "flags", r.bytes[kReplyFlagsByte]);
        traceInt(rec, "head", r.bytes[kReplyHeadByte]);
        traceInt(rec, "state", r.bytes[kReplyStateByte]);
        if (r.lateMs > 0)
            traceInt(rec, "late", r.lateMs);
    }
    traceWrite(*s.trace, rec);
}

}  // namespace

bool headGeometry(int headType, int &rowBytes, int &bandRows)
{
    if (headType < 0 || headType >= static_cast<int>(sizeof kHeads / sizeof kHeads[0]))
        return false;
    rowBytes = kHeads[headType].rowBytes;
    bandRows = kHeads[headType].bandRows;
    return true;
}

void printerInit(PrinterState &s, const PrinterConfig &config, TraceLog *trace)
{
    s = PrinterState{};
    s.config = config;
    s.trace = trace;
    s.knownHead = -1;
}

void printerConnected(PrinterState &s, int)
{
    s.resendAsked = false;
    s.lastData.clear();
}

PrinterReply printerTakeFrame(PrinterState &s, int conn, int endpoint, const uint8_t *bytes,
                              size_t len)
{
    int n = ++s.frames;
    DecodedFrame f = decodeFrame(bytes, len);
    TraceRecord rec = traceRecord(*s.trace, "frame");
    traceInt(rec, "n", n);
    traceInt(rec, "conn", conn);
    traceInt(rec, "ep", endpoint);
    traceInt(rec, "len", static_cast<long long>(len));
    traceInt(rec, "cmd", f.cmd);
    ReplyEvent event{};
    event.isStatus = f.cmd != kCmdPrintData;
    event.ms = traceClockMs(*s.trace);
    event.number = event.isStatus ? ++s.statusFrames : ++s.dataFrames;
    traceText(rec, "kind", f.cmd == kCmdStatus ? "status" : f.cmd == kCmdPrintData ? "data" : "unknown");
    for (const std::string &e : f.errors)
        traceError(s, n, conn, e);
    bool isBand = f.cmd == kCmdPrintData && f.errors.empty();
    if (isBand)
        takeData(s, n, conn, bytes, len, f, rec, event);
    traceWrite(*s.trace, rec);
    PrinterReply r = buildReply(s, event, f.cmd);
    traceReply(s, n, conn, r);
    if (!isBand)
        return r;
    // The printer takes a band with a reply that accepts it, also one given
    // late; one it asks for again waits for its resend.
    BandVerdict verdict = verdictOf(r);
    s.resendAsked = verdict == kBandAskedAgain;
    if (verdict == kBandTaken)
        settleBand(s, true);
    // A printer that stops during a label cuts it off there: the next band
    // of that copy can only begin it anew.
    if (verdict == kBandCutOff) {
        endCopy(s);
        s.lastData.clear();
    }
    return r;
}

void printerError(PrinterState &s, int conn, const std::string &what)
{
    traceError(s, 0, conn, what);
}

void printerFinish(PrinterState &s)
{
    endCopy(s);
    TraceRecord rec = traceRecord(*s.trace, "end");
    traceInt(rec, "frames", s.frames);
    traceInt(rec, "labels", s.labels);
    traceInt(rec, "errors", s.errors);
    traceWrite(*s.trace, rec);
}
