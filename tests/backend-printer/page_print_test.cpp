// zr7_Print against a scripted printer: every print-data frame is decoded
// (length, checksum, header, LZO1X stream), its bands are swapped back and
// put together, and must give the prepared page.
#include <gtest/gtest.h>

#include <cstdio>
#include <libusb-1.0/libusb.h>
#include <lzo/lzo1x.h>
#include <string>

#include "../memory_limit.h"
#include "fake_usb.h"
#include "job_state.h"
#include "page_print.h"
#include "printer_protocol.h"
#include "rotation.h"

namespace {

struct BandFrame {
    uint8_t darkness = 0, cutter = 0, bandsRemaining = 0;
    unsigned totalCopies = 0, copyNumber = 0, totalRows = 0, bandRows = 0;
    Bytes rows;  // the band decompressed, still byte-swapped
};

// The print-data frame as the printer reads it, written out here rather than
// taken from the backend's constants, so that a slip in those shows.
constexpr uint8_t kStartByte = 0x66;
constexpr uint8_t kPrintDataCommand = 0x1B;
constexpr size_t kLengthAt = 1, kCommandAt = 3;
constexpr size_t kDarknessAt = 4, kCutterAt = 5, kTotalCopiesAt = 6, kCopyNumberAt = 8;
constexpr size_t kOneAt = 10, kTotalRowsAt = 11, kBandRowsAt = 13, kBandsRemainingAt = 15;
constexpr size_t kZeroAt = 16, kBandAt = 17;
constexpr size_t kBytesBesideBand = kBandAt + 1;  // the checksum follows the band

unsigned le16(const Bytes &f, size_t at)
{
    return f[at] | (f[at + 1] << 8);
}

// The frame's bytes sum to 0 modulo 256 when its checksum is right.
uint8_t byteSum(const Bytes &f)
{
    uint8_t sum = 0;
    for (uint8_t b : f)
        sum = static_cast<uint8_t>(sum + b);
    return sum;
}

// Checks the frame rules and decodes one print-data frame.
BandFrame decodeBand(const Bytes &f)
{
    BandFrame band;
    if (f.size() < kBytesBesideBand) {
        ADD_FAILURE() << "frame of " << f.size() << " bytes";
        return band;
    }
    EXPECT_EQ(f[0], kStartByte);
    EXPECT_EQ(le16(f, kLengthAt), f.size());
    EXPECT_EQ(f[kCommandAt], kPrintDataCommand);
    EXPECT_EQ(byteSum(f), 0) << "checksum";
    EXPECT_EQ(f[kOneAt], 1);
    EXPECT_EQ(f[kZeroAt], 0);
    band.darkness = f[kDarknessAt];
    band.cutter = f[kCutterAt];
    band.totalCopies = le16(f, kTotalCopiesAt);
    band.copyNumber = le16(f, kCopyNumberAt);
    band.totalRows = le16(f, kTotalRowsAt);
    band.bandRows = le16(f, kBandRowsAt);
    band.bandsRemaining = f[kBandsRemainingAt];
    band.rows.resize(static_cast<size_t>(band.bandRows) * zr7RowBytes + 64);
    lzo_uint len = band.rows.size();
    int r = lzo1x_decompress_safe(f.data() + kBandAt, f.size() - kBytesBesideBand,
                                  band.rows.data(), &len, nullptr);
    EXPECT_EQ(r, LZO_E_OK);
    EXPECT_EQ(len, static_cast<lzo_uint>(band.bandRows) * zr7RowBytes) << "band length";
    band.rows.resize(len);
    return band;
}

std::vector<BandFrame> sentBands()
{
    std::vector<BandFrame> bands;
    for (const Bytes &f : framesWithCommand(kPrintDataCommand))
        bands.push_back(decodeBand(f));
    return bands;
}

// The page the printer gets from these bands, with the byte swap undone.
Bytes assemble(const std::vector<BandFrame> &bands)
{
    Bytes page;
    for (const BandFrame &b : bands)
        page.insert(page.end(), b.rows.begin(), b.rows.end());
    for (size_t k = 0; k + 1 < page.size(); k += 2)
        std::swap(page[k], page[k + 1]);
    return page;
}

// The lines meant for CUPS among what the backend wrote on standard error.
std::vector<std::string> cupsLines(const std::string &log)
{
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = log.substr(at, end - at);
        if (line.rfind("ERROR: ", 0) == 0 || line.rfind("WARNING: ", 0) == 0 ||
            line.rfind("INFO: ", 0) == 0 || line.rfind("STATE: ", 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

// The line that tells CUPS how many copies of page 3 were lost, and why:
// `why` names the copies each reason cost ("copy 1: REASON") unless one
// reason cost them all.
std::string lostLine(int lost, int copies, const std::string &why)
{
    return "ERROR: Page 3: " + std::to_string(lost) + " of " + std::to_string(copies) +
           " copies not printed (" + why + ")";
}

const char kNoStatusReply[] = "no status reply from the printer before a copy";

// A stop is told as a state reason and an INFO message, both taken back once
// the printer is ready again, so that nothing of it outlives it.
const char kStopReason[] = "STATE: +other-warning";
const char kStoppedLine[] =
    "INFO: The printer has stopped (out of labels or cover open), page 3 waits until it is ready";
const char kStopOverReason[] = "STATE: -other-warning";
const char kGoesOnLine[] = "INFO: The printer is ready again, page 3 goes on";
const std::vector<std::string> kStopThenReady = {kStopReason, kStoppedLine, kStopOverReason,
                                                 kGoesOnLine};
// A wait that a cancel ends is closed too, so that its message goes.
const char kCancelledLine[] = "INFO: The job is cancelled, it no longer waits for the printer";

class PagePrint : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetFakePrinter();
        bSysCancel = 0;
    }
    void TearDown() override { bSysCancel = 0; }

    // The head the printer reports, set through the real head query.
    void useHead(uint8_t headType)
    {
        fakePrinter.statusReplies = {statusReply(0, 0, headType)};
        ASSERT_EQ(getDot_ZR7(), 0);
        fakePrinter.written.clear();
    }

    // A page as wide as the head, which preparation passes on unchanged.
    void makePage(int rows, int copies)
    {
        page.resize(static_cast<size_t>(rows) * zr7RowBytes);
        for (size_t i = 0; i < page.size(); i++)
            page[i] = static_cast<uint8_t>(i % 7 == 0 ? i / 7 : 0);
        rec = PrintData();
        rec.w = 8 * zr7RowBytes;
        rec.h = rows;
        rec.rowBytes = zr7RowBytes;
        rec.copies = copies;
        rec.templateCM = kNoTemplate;
        // Values whose bits tell a right mask from a wider or narrower one:
        // darkness keeps bit 4 and drops bits 6-7, the cutter keeps bit 2 and
        // drops bits 3-7.
        rec.blackness = 0xDA;  // low 5 bits: 0x1A
        rec.cutterSet = 0xFE;  // low 3 bits: 6
        rec.data = page.data();
        rec.pageNumber = 3;
    }

    // One copy of a page of another shape, every byte `fill`.
    void makeShapedPage(int32_t w, int32_t h, int32_t rowBytes, int8_t rotation, uint8_t fill)
    {
        makePage(1, 1);
        page.assign(static_cast<size_t>(h) * rowBytes, fill);
        rec.w = w;
        rec.h = h;
        rec.rowBytes = rowBytes;
        rec.rotation = rotation;
        rec.data = page.data();
    }

    Bytes page;
    PrintData rec;
};

TEST_F(PagePrint, BandsOfThe203DpiHead)
{
    useHead(0);
    makePage(100, 1);
    EXPECT_EQ(zr7_Print(rec.copies, &rec), kPrintOk);
    std::vector<BandFrame> bands = sentBands();
    ASSERT_EQ(bands.size(), 3u);
    const unsigned rows[] = {36, 36, 28};
    for (int j = 0; j < 3; j++) {
        EXPECT_EQ(bands[j].bandRows, rows[j]);
        EXPECT_EQ(bands[j].bandsRemaining, 2 - j);
        EXPECT_EQ(bands[j].totalRows, 100u);
        EXPECT_EQ(bands[j].totalCopies, 1u);
        EXPECT_EQ(bands[j].copyNumber, 1u);
        EXPECT_EQ(bands[j].darkness, 0xFA);
        EXPECT_EQ(bands[j].cutter, 0x06);
    }
    EXPECT_EQ(assemble(bands), page);
    // One status wait before the copy, nothing else.
    EXPECT_EQ(framesWithCommand(kCmdStatus).size(), 1u);
}

TEST_F(PagePrint, BandsRemainingWrapsInOneByte)
{
    useHead(1);
    makePage(6150, 1);  // 257 bands of 24 rows, the last of 6
    EXPECT_EQ(zr7_Print(rec.copies, &rec), kPrintOk);
    std::vector<BandFrame> bands = sentBands();
    ASSERT_EQ(bands.size(), 257u);
    EXPECT_EQ(bands[0].bandsRemaining, 0);
    EXPECT_EQ(bands[1].bandsRemaining, 255);
    EXPECT_EQ(bands[256].bandsRemaining, 0);
    EXPECT_EQ(bands[256].bandRows, 6u);
    EXPECT_EQ(bands[0].totalRows, 6150u);
    EXPECT_EQ(assemble(bands), page);
}

TEST_F(PagePrint, TheWireCarriesSwappedWords)
{
    useHead(1);
    makePage(24, 1);
    const uint8_t head[] = {0x12, 0x34, 0x56, 0x78};
    std::copy(head, head + 4, page.begin());
    EXPECT_EQ(zr7_Print(rec.copies, &rec), kPrintOk);
    std::vector<BandFrame> bands = sentBands();
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0].bandsRemaining, 0);
    EXPECT_EQ(Bytes(bands[0].rows.begin(), bands[0].rows.begin() + 4),
              Bytes({0x34, 0x12, 0x78, 0x56}));
}

TEST_F(PagePrint, TheFittedPictureShowsThePageBeforeTheSwap)
{
    useHead(1);
    makePage(30, 1);
    page[0] = 0x12;
    page[1] = 0x34;
    EXPECT_EQ(zr7_Print(rec.copies, &rec), kPrintOk);
    // Raw dump of the fitted page, named from w, h and the BMP stride.
    FILE *f = fopen("/dev/shm/576_30_72.data", "rb");
    ASSERT_NE(f, nullptr);
    Bytes dump(page.size() + 1);
    dump.resize(fread(dump.data(), 1, dump.size(), f));
    fclose(f);
    EXPECT_EQ(dump, page);
}

TEST_F(PagePrint, EveryCopySendsTheSameBands)
{
    useHead(0);
    makePage(40, 2);
    EXPECT_EQ(zr7_Print(rec.copies, &rec), kPrintOk);
    std::vector<BandFrame> bands = sentBands();
    ASSERT_EQ(bands.size(), 4u);
    for (int j = 0; j < 4; j++) {
        EXPECT_EQ(bands[j].copyNumber, j < 2 ? 1u : 2u);
        EXPECT_EQ(bands[j].totalCopies, 2u);
    }
    EXPECT_EQ(assemble({bands[0], bands[1]}), page);
    EXPECT_EQ(assemble({bands[2], bands[3]}), page);
    EXPECT_EQ(framesWithCommand(kCmdStatus).size(), 2u);
}

// A status wait that fails is asked again, three times in all, before its
// copy is skipped; once one copy is skipped, a later one tries once.
TEST_F(PagePrint, ACopyWhoseStatusWaitFailsIsSkipped)
{
    struct Case {
        const char *name;
        int failures;  // status waits that fail, from the first on
        std::vector<unsigned> copiesSent;
        size_t queries;
        int lost;
        const char *which;  // the copies lost
    };
    const Case cases[] = {
        {"fails twice, then answers", 2, {1, 2, 3}, 5, 0, ""},
        {"fails three times: copy 1 skipped", 3, {2, 3}, 5, 1, "copy 1: "},
        {"copy 1 skipped, copy 2 fails once: skipped too", 4, {3}, 5, 2, "copies 1-2: "},
    };
    for (const Case &c : cases) {
        resetFakePrinter();
        useHead(1);
        makePage(24, 3);
        fakePrinter.statusReplies.assign(c.failures, statusReply(0, 0, 1, 12));
        testing::internal::CaptureStderr();
        EXPECT_EQ(zr7_Print(rec.copies, &rec), kPrintOk) << c.name;
        std::vector<std::string> wanted;
        if (c.lost)
            wanted.push_back(lostLine(c.lost, 3, c.which + std::string(kNoStatusReply)));
        EXPECT_EQ(cupsLines(testing::internal::GetCapturedStderr()), wanted) << c.name;
        std::vector<unsigned> sent;
        for (const BandFrame &band : sentBands())
            sent.push_back(band.copyNumber);
        EXPECT_EQ(sent, c.copiesSent) << c.name;
        EXPECT_EQ(framesWithCommand(kCmdStatus).size(), c.queries) << c.name;
    }
}

// The printer's reply to each band decides what comes next; what became of
// copies that did not all come out whole is told to CUPS in one line.
TEST_F(PagePrint, RepliesDecideResendsWaitsAndTheEnd)
{
    struct Case {
        const char *name;
        std::vector<FakeReply> printReplies;
        std::vector<FakeReply> statusReplies;  // after the wait before copy 1
        int copies;
        int result;
        size_t frames;    // print-data frames sent
        size_t queries;   // status queries sent, the waits before copies included
        std::vector<std::string> lines;  // for CUPS
    };
    const FakeReply ok = statusReply(0x00);
    const FakeReply stop = statusReply(0x00, 0x60);
    const std::vector<FakeReply> resendAlways(20, statusReply(0x40));
    const std::string noTransfer = "a band or its reply did not get through";
    const std::string busySilent = "no status reply from the printer while it was busy";
    const std::string unconfirmed = " may not have printed (its last band was not confirmed)";
    std::vector<std::string> stopsAgainAndAgain;
    for (int stops = 1; stops <= 5; stops++)
        stopsAgainAndAgain.insert(stopsAgainAndAgain.end(), kStopThenReady.begin(),
                                  kStopThenReady.end());
    stopsAgainAndAgain.push_back(
        lostLine(2, 2, "the printer stopped during a label again and again"));
    const Case cases[] = {
        {"all taken", {}, {}, 1, kPrintOk, 2, 1, {}},
        // The band is given up after ten sends, and the label comes out short.
        {"send again each time: ten sends a band", resendAlways, {}, 1, kPrintOk, 20, 21,
         {"ERROR: Page 3: copy 1 of 1 not printed whole (the printer refused a band 10 times)"}},
        {"send again once", {statusReply(0x40)}, {}, 1, kPrintOk, 3, 2, {}},
        {"error bits: wait until free, no resend", {statusReply(0x03)}, {statusReply(0x01)}, 1,
         kPrintOk, 2, 3, {}},
        {"busy bit alone: no wait", {statusReply(0x80)}, {}, 1, kPrintOk, 2, 1, {}},
        // The label cut short is lost; copy 2 is sent again from its first
        // band once the printer is ready, then copy 3.
        {"stop in the middle of copy 2, then ready", {ok, ok, ok, stop}, {}, 3, kPrintOk, 8, 4,
         kStopThenReady},
        // Ready at each status wait, stopped at each first band: the sixth
        // stop in one copy gives the page up.
        {"stop in every copy, again and again", std::vector<FakeReply>(20, stop), {}, 2, kPrintOk,
         6, 6, stopsAgainAndAgain},
        {"short reply to a band", {statusReply(0x00, 0, 1, 12)}, {}, 1, kPrintTransferFailed, 1,
         1, {lostLine(1, 1, noTransfer)}},
        {"failed reply to a band", {failedReply()}, {}, 1, kPrintTransferFailed, 1, 1,
         {lostLine(1, 1, noTransfer)}},
        {"free wait fails", {statusReply(0x02)}, {failedReply()}, 1, kPrintFreeWaitFailed, 1, 2,
         {lostLine(1, 1, busySilent)}},
        {"free wait after send-again fails", {statusReply(0x40)}, {failedReply()}, 1,
         kPrintFreeWaitFailed, 1, 2, {lostLine(1, 1, busySilent)}},
        // Every band of copy 1 went out, only its end is unknown: the copies
        // after it are surely lost, copy 1 only maybe.
        {"no reply to the last band", {ok, failedReply()}, {}, 3, kPrintTransferFailed, 2, 1,
         {lostLine(2, 3, "copies 2-3: " + noTransfer) + "; copy 1 of 3" + unconfirmed}},
        {"free wait after the last band fails", {ok, statusReply(0x02)}, {failedReply()}, 1,
         kPrintFreeWaitFailed, 2, 2, {"ERROR: Page 3: copy 1 of 1" + unconfirmed}},
    };
    for (const Case &c : cases) {
        resetFakePrinter();
        useHead(1);
        makePage(48, c.copies);  // two bands
        fakePrinter.statusReplies = {ok};
        for (const FakeReply &r : c.statusReplies)
            fakePrinter.statusReplies.push_back(r);
        for (const FakeReply &r : c.printReplies)
            fakePrinter.printReplies.push_back(r);
        testing::internal::CaptureStderr();
        EXPECT_EQ(zr7_Print(c.copies, &rec), c.result) << c.name;
        std::vector<std::string> lines = cupsLines(testing::internal::GetCapturedStderr());
        EXPECT_EQ(framesWithCommand(kCmdPrintData).size(), c.frames) << c.name;
        EXPECT_EQ(framesWithCommand(kCmdStatus).size(), c.queries) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

// What one copy meets is its own: the stops counted in a copy end with it,
// however it ends, and the lost-copies line names each reason with the
// copies it cost.
TEST_F(PagePrint, EachCopyMeetsItsOwnFaultsAndTheLineNamesThem)
{
    struct Case {
        const char *name;
        int copies;
        std::vector<FakeReply> statusReplies;  // from the wait before copy 1 on
        std::vector<FakeReply> printReplies;
        int result;
        size_t frames;  // print-data frames sent
        std::vector<std::string> lines;
    };
    const FakeReply ok = statusReply(0x00);
    const FakeReply stop = statusReply(0x00, 0x60);
    const FakeReply shortReply = statusReply(0x00, 0, 1, 12);
    auto times = [](int n, const FakeReply &r) { return std::vector<FakeReply>(n, r); };
    auto concat = [](std::vector<FakeReply> a, const std::vector<FakeReply> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    auto stopsThenReady = [](int n, std::vector<std::string> after) {
        std::vector<std::string> lines;
        for (int i = 0; i < n; i++)
            lines.insert(lines.end(), kStopThenReady.begin(), kStopThenReady.end());
        lines.insert(lines.end(), after.begin(), after.end());
        return lines;
    };
    const Case cases[] = {
        // Five stops in copy 1, then no status reply: copy 1 is skipped, and
        // copy 2 starts with no stop counted, so one stop does not cost it.
        {"stops in a skipped copy do not count in the next", 2,
         concat(times(5, ok), concat(times(3, shortReply), times(2, ok))),
         concat(times(6, stop), times(2, ok)), kPrintOk, 8,
         stopsThenReady(6, {lostLine(1, 2, "copy 1: " + std::string(kNoStatusReply))})},
        // The sixth stop in copy 2 gives it up with the copy after it.
        {"the sixth stop in a copy ends the page", 3, times(7, ok),
         concat(times(2, ok), times(6, stop)), kPrintStoppedTooOften, 8,
         stopsThenReady(5, {lostLine(2, 3, "copies 2-3: the printer stopped during a label again"
                                           " and again")})},
        {"no status reply, then a band that does not get through", 3,
         concat(times(3, shortReply), {ok}), {failedReply()}, kPrintTransferFailed, 1,
         {lostLine(3, 3, "copy 1: " + std::string(kNoStatusReply) +
                             "; copies 2-3: a band or its reply did not get through")}},
        {"copies skipped with one printed between them", 4,
         concat(times(3, shortReply), {ok, shortReply, ok, failedReply()}),
         {ok, ok, statusReply(0x02)}, kPrintFreeWaitFailed, 3,
         {lostLine(3, 4, "2 copies from copy 1 to copy 3: " + std::string(kNoStatusReply) +
                             "; copy 4: no status reply from the printer while it was busy")}},
        // A stop that a silent printer ends is taken back all the same.
        {"stopped, then silent", 1, concat({ok}, times(3, shortReply)), {stop}, kPrintOk, 1,
         {kStopReason, kStoppedLine, kStopOverReason,
          "INFO: The printer does not answer, the job no longer waits for it",
          lostLine(1, 1, kNoStatusReply)}},
    };
    for (const Case &c : cases) {
        resetFakePrinter();
        useHead(1);
        makePage(48, c.copies);  // two bands
        fakePrinter.statusReplies.assign(c.statusReplies.begin(), c.statusReplies.end());
        fakePrinter.printReplies.assign(c.printReplies.begin(), c.printReplies.end());
        testing::internal::CaptureStderr();
        EXPECT_EQ(zr7_Print(c.copies, &rec), c.result) << c.name;
        EXPECT_EQ(cupsLines(testing::internal::GetCapturedStderr()), c.lines) << c.name;
        EXPECT_EQ(framesWithCommand(kCmdPrintData).size(), c.frames) << c.name;
        EXPECT_TRUE(fakePrinter.statusReplies.empty() && fakePrinter.printReplies.empty())
            << c.name << ": every scripted reply was asked for";
    }
}

TEST_F(PagePrint, AResentFrameIsTheSameFrame)
{
    useHead(1);
    makePage(24, 1);
    fakePrinter.printReplies = {statusReply(0x40), statusReply(0x40)};
    EXPECT_EQ(zr7_Print(rec.copies, &rec), kPrintOk);
    std::vector<Bytes> frames = framesWithCommand(kCmdPrintData);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], frames[1]);
    EXPECT_EQ(frames[0], frames[2]);
}

TEST_F(PagePrint, AFrameTheTransportDoesNotTakeWholeFailsThePage)
{
    useHead(1);
    makePage(48, 1);
    fakePrinter.writeShortBy = 1;
    EXPECT_EQ(zr7_Print(rec.copies, &rec), kPrintTransferFailed);
    EXPECT_EQ(framesWithCommand(kCmdPrintData).size(), 1u);

    resetFakePrinter();
    useHead(1);
    makePage(48, 1);
    fakePrinter.writeResult = LIBUSB_ERROR_IO;
    EXPECT_EQ(zr7_Print(rec.copies, &rec), kPrintOk);  // the status wait fails: copy skipped
    EXPECT_TRUE(framesWithCommand(kCmdPrintData).empty());
}

TEST_F(PagePrint, NoCopiesOrNoRowsSendNoBand)
{
    useHead(1);
    makePage(24, 0);
    EXPECT_EQ(zr7_Print(0, &rec), kPrintOk);
    EXPECT_TRUE(fakePrinter.written.empty());
    EXPECT_EQ(zr7_Print(-2, &rec), kPrintOk);
    EXPECT_TRUE(fakePrinter.written.empty());

    // A label template of 0 cm 0 mm leaves no row: each copy only waits.
    makePage(24, 2);
    rec.templateCM = 0;
    rec.templateMM = 0;
    EXPECT_EQ(zr7_Print(2, &rec), kPrintOk);
    EXPECT_TRUE(framesWithCommand(kCmdPrintData).empty());
    EXPECT_EQ(framesWithCommand(kCmdStatus).size(), 2u);
}

TEST_F(PagePrint, APageOutsideTheLimitsSendsNothing)
{
    useHead(1);
    makePage(30000, 1);  // 30000 rows of 72 bytes exceed the 2 MiB work buffer
    EXPECT_EQ(zr7_Print(rec.copies, &rec), kPrintOutsideLimits);
    EXPECT_TRUE(fakePrinter.written.empty());
}

// A page whose fitted label cannot be allocated is told as what it is.
// One byte a row on a label of 800 cm: 63937 rows, whose 3 MB on the
// 203 dpi head do not fit the memory left; nothing is sent.
TEST_F(PagePrint, APageWithoutMemoryToPrepareItSaysSo)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizer's shadow memory needs more than the limit leaves";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    useHead(0);
    makePage(10, 1);
    rec.w = 8;
    rec.rowBytes = 1;
    rec.templateCM = 800;
    rec.templateMM = 0;
    EXPECT_EXIT(
        {
            limitData(1024 * 1024);
            int result = zr7_Print(rec.copies, &rec);
            exit(result == kPrintOutsideLimits && fakePrinter.written.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "ERROR: Page 3: 1 of 1 copies not printed \\(not enough memory to prepare the page\\)");
}

TEST_F(PagePrint, ALabelOverTheRowCountSendsNothing)
{
    struct Case {
        const char *name;
        int32_t w, h, rowBytes, templateCM, templateMM;
        int8_t rotation;
        int result;
        unsigned rows;  // the label's rows, sent or refused
    };
    const Case cases[] = {
        // One byte a row keeps such pages within the work buffer.
        {"page of 65535 rows", 8, 65535, 1, kNoTemplate, 0, 0, kPrintOk, 65535},
        // Refused before preparation, which would log a line a row.
        {"page of 65536 rows", 8, 65536, 1, kNoTemplate, 0, 0, kPrintOutsideLimits, 65536},
        {"template of 65539 rows", 576, 24, 72, 554, 9, 0, kPrintOutsideLimits, 65539},
        {"quarter turn of a page 65536 dots wide", 65536, 1, 8192, kNoTemplate, 0,
         kRotateQuarterClockwise, kPrintOutsideLimits, 65536},
    };
    for (const Case &c : cases) {
        resetFakePrinter();
        useHead(1);
        makeShapedPage(c.w, c.h, c.rowBytes, c.rotation, 0x55);
        rec.templateCM = c.templateCM;
        rec.templateMM = c.templateMM;
        testing::internal::CaptureStderr();
        EXPECT_EQ(zr7_Print(rec.copies, &rec), c.result) << c.name;
        std::string log = testing::internal::GetCapturedStderr();
        std::string line = "korvid_backend: label of " + std::to_string(c.rows) +
                           " rows exceeds the printer's 65535 rows, page not printed\n" +
                           lostLine(1, 1, "the page is outside the printer's limits") + "\n";
        if (c.result == kPrintOk) {
            std::vector<Bytes> frames = framesWithCommand(kCmdPrintData);
            ASSERT_FALSE(frames.empty()) << c.name;
            EXPECT_EQ(decodeBand(frames[0]).totalRows, c.rows) << c.name;
            EXPECT_EQ(log.find("exceeds the printer's"), std::string::npos) << c.name;
        } else {
            EXPECT_TRUE(fakePrinter.written.empty()) << c.name;
            EXPECT_EQ(log, line) << c.name;
        }
    }
}

// A page wider than the head prints only its middle: CUPS hears so once a
// document, of the width that meets the head, after any quarter turn. Each
// case runs in a process of its own, as a document does.
TEST_F(PagePrint, APageWiderThanTheHeadIsWarnedOfOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *name;
        int32_t w, h, rowBytes;
        int8_t rotation;
        const char *warning;  // null: none
    };
    const Case cases[] = {
        {"US Letter", 1726, 30, 216, 0,
         "WARNING: Page 3 is 216 mm wide, wider than the printer's 48 mm head, so only the middle"
         " 48 mm of it print; a PDF of the label's size, or cropped to it, prints whole"},
        {"a 40x60 mm page turned a quarter", 320, 480, 40, kRotateQuarterClockwise,
         "WARNING: Page 3 is 60 mm wide, wider than the printer's 48 mm head, so only the middle"
         " 48 mm of it print; a PDF of the label's size, or cropped to it, prints whole"},
        {"a wide page turned a quarter to fit", 1726, 240, 216, kRotateQuarterCounterClockwise,
         nullptr},
        {"a 40 mm page", 320, 30, 40, 0, nullptr},
    };
    for (const Case &c : cases) {
        useHead(0);
        EXPECT_EXIT(
            {
                testing::internal::CaptureStderr();
                for (int32_t number : {3, 4}) {
                    makeShapedPage(c.w, c.h, c.rowBytes, c.rotation, 0x81);
                    rec.xRes = rec.yRes = 203;
                    rec.pageNumber = number;
                    zr7_Print(rec.copies, &rec);
                }
                std::vector<std::string> lines = cupsLines(testing::internal::GetCapturedStderr());
                std::vector<std::string> wanted;
                if (c.warning)
                    wanted.push_back(c.warning);
                for (const std::string &line : lines)
                    fprintf(stderr, "%s\n", line.c_str());
                exit(lines == wanted ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.name;
    }
}

TEST_F(PagePrint, CopiesAreHeldToWhatThePrinterCounts)
{
    useHead(1);
    makePage(24, 70000);
    // A cancel at the first band of each page ends it after that copy: one
    // frame shows the count.
    fakePrinter.cancelAtFrame = 2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(zr7_Print(rec.copies, &rec), kPrintOk);
    bSysCancel = 0;
    fakePrinter.cancelAtFrame = 4;
    EXPECT_EQ(zr7_Print(rec.copies, &rec), kPrintOk);
    std::string log = testing::internal::GetCapturedStderr();
    std::vector<BandFrame> bands = sentBands();
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_EQ(bands[0].totalCopies, 65535u);
    EXPECT_EQ(bands[1].totalCopies, 65535u);
    EXPECT_EQ(rec.copies, 65535);
    EXPECT_NE(log.find("korvid_backend: copies = 70000, held to 65535\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("held to", log.find("held to") + 1), std::string::npos) << "logged once a job";
}

// A cancel ends the page after the copy being sent, never inside a label, and
// asks the printer nothing more. Copy k of a two-band page is frames
// 3k - 2 (its status wait), 3k - 1 and 3k, unless the printer is busy.
TEST_F(PagePrint, ACancelEndsThePageAfterTheCopyBeingSent)
{
    struct Case {
        const char *name;
        size_t cancelAtFrame;
        bool silentPrinter;  // every status exchange fails
        bool busyInCopy3;    // the reply to its first band has an error bit, then two busy polls
        size_t copiesSent;
        size_t frames;
    };
    const Case cases[] = {
        {"during the status wait before copy 3", 7, false, false, 2, 7},
        {"during the first band of copy 3", 8, false, false, 3, 9},
        {"during the last band of copy 3", 9, false, false, 3, 9},
        // The label being printed is finished once the printer is free.
        {"during copy 3, the printer busy for a while", 8, false, true, 3, 12},
        // A silent printer would otherwise cost every copy left its time-out.
        {"during the first wait, the printer silent", 1, true, false, 0, 1},
    };
    for (const Case &c : cases) {
        resetFakePrinter();
        bSysCancel = 0;
        useHead(1);
        makePage(48, 300);
        fakePrinter.cancelAtFrame = c.cancelAtFrame;
        if (c.silentPrinter)
            fakePrinter.defaultReply = failedReply();
        if (c.busyInCopy3) {
            const FakeReply ok = statusReply(0x00), busy = statusReply(0x80);
            fakePrinter.printReplies = {ok, ok, ok, ok, statusReply(0x01)};
            fakePrinter.statusReplies = {ok, ok, ok, busy, busy};
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(zr7_Print(rec.copies, &rec), kPrintOk) << c.name;
        EXPECT_EQ(cupsLines(testing::internal::GetCapturedStderr()), std::vector<std::string>{})
            << c.name << ": a cancel is no loss to report";
        std::vector<BandFrame> bands = sentBands();
        EXPECT_EQ(bands.size(), 2 * c.copiesSent) << c.name;
        if (!bands.empty()) {
            EXPECT_EQ(bands.back().copyNumber, c.copiesSent) << c.name;
        }
        EXPECT_EQ(fakePrinter.written.size(), c.frames) << c.name;
    }
}

// After a cancel, the label being sent has one grace of 20 s for all its
// waits, counted from the cancel: a printer busy for 12 s after band 1 and
// then for good after band 2 ends the page 20 s after the cancel, not 20 s
// after each wait began. Each frame takes a second here.
TEST_F(PagePrint, ACancelledCopyHasOneGraceForAllItsWaits)
{
    useHead(1);
    makePage(72, 2);  // three bands
    const FakeReply ok = statusReply(0x00), busy = statusReply(0x80), errorBit = statusReply(0x01);
    fakePrinter.msPerFrame = 1000;
    fakePrinter.cancelAtFrame = 2;  // the first band, 2 s on the clock
    fakePrinter.printReplies = {errorBit, errorBit};
    fakePrinter.statusReplies.assign(1, ok);  // the wait before copy 1
    fakePrinter.statusReplies.insert(fakePrinter.statusReplies.end(), 12, busy);
    fakePrinter.statusReplies.push_back(ok);
    fakePrinter.defaultReply = busy;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(zr7_Print(rec.copies, &rec), kPrintFreeWaitFailed);
    testing::internal::GetCapturedStdout();
    std::string log = testing::internal::GetCapturedStderr();
    // Band 2 went out at 16 s; its free poll asked until 22 s.
    EXPECT_EQ(framesWithCommand(kCmdPrintData).size(), 2u);
    EXPECT_EQ(fakePrinter.written.size(), 22u);
    EXPECT_EQ(fakePrinter.clockMs, 22000);
    EXPECT_EQ(cupsLines(log),
              (std::vector<std::string>{"INFO: The printer is busy, the job waits for it",
                                        "INFO: The printer is free again, printing goes on",
                                        "INFO: The printer is busy, the job waits for it",
                                        kCancelledLine}));
}

// The stop state at the wait before a copy: nothing of the copy has gone
// out, so the page waits, asking again, and then prints every copy once.
TEST_F(PagePrint, AStoppedPrinterIsWaitedForBeforeACopy)
{
    useHead(1);
    makePage(48, 2);
    const FakeReply stop = statusReply(0x00, 0x60);
    fakePrinter.statusReplies = {statusReply(0x00), stop, stop, statusReply(0x00)};
    testing::internal::CaptureStderr();
    EXPECT_EQ(zr7_Print(rec.copies, &rec), kPrintOk);
    EXPECT_EQ(cupsLines(testing::internal::GetCapturedStderr()),
              kStopThenReady)
        << "each said once";
    std::vector<BandFrame> bands = sentBands();
    ASSERT_EQ(bands.size(), 4u);
    EXPECT_EQ(bands[1].copyNumber, 1u);
    EXPECT_EQ(bands[2].copyNumber, 2u);
    EXPECT_EQ(assemble({bands[2], bands[3]}), page);
    EXPECT_EQ(framesWithCommand(kCmdStatus).size(), 4u);
}

TEST_F(PagePrint, ACancelEndsTheWaitForAStoppedPrinter)
{
    useHead(1);
    makePage(48, 2);
    fakePrinter.defaultReply = statusReply(0x00, 0x60);  // stopped after copy 1
    fakePrinter.statusReplies = {statusReply(0x00)};
    fakePrinter.printReplies = {statusReply(0x00), statusReply(0x00)};
    fakePrinter.cancelAtFrame = 4;  // the wait before copy 2
    testing::internal::CaptureStderr();
    EXPECT_EQ(zr7_Print(rec.copies, &rec), kPrintCancelledWhileStopped);
    EXPECT_EQ(cupsLines(testing::internal::GetCapturedStderr()),
              (std::vector<std::string>{kStopReason, kStoppedLine, kStopOverReason,
                                        kCancelledLine}));
    EXPECT_EQ(sentBands().size(), 2u);
    EXPECT_EQ(fakePrinter.written.size(), 4u);
}

}  // namespace
