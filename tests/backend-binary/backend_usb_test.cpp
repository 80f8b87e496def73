// Finding, opening and claiming the printer, as the real backend does it
// with the real libusb against the stand-in's devices, and the lines it logs.
#include "backend_harness.h"
#include "raster_fixture.h"

#include <csignal>
#include <gtest/gtest.h>

namespace {

// Time limit for a printing run, or for the awaited log line of a case that never prints; after
// the SIGTERM the wait gets this plus kCancelLimitMs.
constexpr int kFailureLimitMs = 15000;
// The failure's 3-second retry pause ends early at the signal.
constexpr int kCancelLimitMs = 8000;
// The exact line, trailing space included, that the backend logs when its USB setup fails. Cases
// append it after the device lines to fix their order, or list it in logLacks where the failure
// must come from the claim instead.
const char *const kSetupFailed = "*** initial USB lib failed! \n";

// A dot in every third column, the same on every row; at the 384-dot width used below the 48-byte
// rows have no padding bits.
bool stripes(unsigned x, unsigned)
{
    return x % 3 == 0;
}

struct UsbCase {
    const char *name;
    std::vector<std::string> args;
    bool prints;                      // else it never opens and is cancelled
    std::string logHas;
    std::vector<std::string> logLacks;
    bool (*traceOk)(const std::vector<TraceRec> &trace);
    // The empty default passes for every run, since find("") returns 0.
    std::string outHas = "";
};

// gtest prints a failing parameter through this, so the report names the case.
void PrintTo(const UsbCase &c, std::ostream *os)
{
    *os << c.name;
}

// For cases where only the log lines matter.
bool anyTrace(const std::vector<TraceRec> &)
{
    return true;
}

// An empty record list gives false, so a run that never read or sent on any endpoint fails instead
// of passing.
bool onlyEndpoint(const std::vector<TraceRec> &recs, const char *ep)
{
    for (const TraceRec &r : recs)
        if (!r.is("ep", ep))
            return false;
    return !recs.empty();
}

class BackendUsb : public testing::TestWithParam<UsbCase> {};

TEST_P(BackendUsb, FindsAndClaims)
{
    const UsbCase &c = GetParam();
    Emulator e;
    ASSERT_TRUE(startEmulator(e, c.args));
    Job job;
    job.tmpdir = makeTempDir("job");
    // One page, 384 dots by 40 rows, written as the filter's user's hand-off file before the
    // backend starts.
    std::vector<uint8_t> bytes = rasterBytes({patternPage(384, 40, stripes)});
    writeFileBytes(handOffPath(job), bytes.data(), bytes.size());
    Backend b;
    ASSERT_TRUE(startBackend(b, e, job));
    BackendResult r;
    if (c.prints) {
        r = waitBackend(b, kFailureLimitMs);
    } else {
        EXPECT_TRUE(waitForLog(c.logHas, kFailureLimitMs));
        kill(b.pid, SIGTERM);
        r = waitBackend(b, kFailureLimitMs + kCancelLimitMs);
        EXPECT_NE(r.log.find("korvid_backend: cancel_job"), std::string::npos);
    }
    int emulatorExit = stopEmulator(e);
    std::vector<TraceRec> trace = readTrace(e);
    ASSERT_TRUE(r.exited) << r.log;
    EXPECT_EQ(endResult(r.log), 0) << r.log;
    EXPECT_NE(r.log.find(c.logHas), std::string::npos) << r.log;
    for (const std::string &lacks : c.logLacks)
        EXPECT_EQ(r.log.find(lacks), std::string::npos) << lacks << " in\n" << r.log;
    EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
    std::vector<TraceRec> labels = records(trace, "label", "complete", "1");
    // A printing case yields exactly one complete label, a cancelled one none.
    EXPECT_EQ(labels.size(), c.prints ? 1u : 0u);
    EXPECT_TRUE(c.traceOk(trace));
    if (c.prints) {
        EXPECT_EQ(emulatorExit, 0);
    }
}

// Each case is named by its own name field in the generated test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackendUsb,
    testing::Values(
        UsbCase{"ThirdOfFiveDevices", {"--others", "2", "--after", "2"}, true,
                "PID:0002 VID:1d6b\nPID:a4a7 VID:0525\nPID:a4b6 VID:0525\n",
                {"PID:c52b", "PID:5567"}, anyTrace},
        UsbCase{"KernelDriverIsDetached", {"--kernel-driver"}, true, "PID:a4b6 VID:0525\n", {"***"},
                [](const std::vector<TraceRec> &trace) {
                    // Exactly one successful detach of the kernel driver.
                    return records(trace, "disconnect", "result", "0").size() == 1;
                },
                "USB Kernel Driver Active \n"},
        UsbCase{"LastBulkInOfTheSettingIsRead", {"--interface", "three-endpoints"}, true,
                "PID:a4b6 VID:0525\n", {"***"},
                [](const std::vector<TraceRec> &trace) { return onlyEndpoint(records(trace, "read"), "131"); }},
        UsbCase{"FirstOfTwoPrinterInterfaces", {"--interface", "two-interfaces"}, true,
                "PID:a4b6 VID:0525\n", {"***"},
                [](const std::vector<TraceRec> &trace) {
                    // Frames go to endpoint 2 alone, reads come from 129 alone, and interface 1 is
                    // never claimed.
                    return onlyEndpoint(records(trace, "frame"), "2") &&
                           onlyEndpoint(records(trace, "read"), "129") &&
                           records(trace, "claim", "iface", "1").empty();
                }},
        UsbCase{"FirstOfTwinPrinters", {"--twins"}, true, "PID:a4b6 VID:0525\n",
                {"PID:a4b6 VID:0525\nPID:a4b6"},
                [](const std::vector<TraceRec> &trace) {
                    // The first of the twins, at 001/002, is opened, and the second, at 001/003,
                    // never is.
                    return records(trace, "open", "dev", "/dev/bus/usb/001/003").empty() &&
                           !records(trace, "open", "dev", "/dev/bus/usb/001/002").empty();
                }},
        // The queue shows why the job waits, and no longer once it is over.
        UsbCase{"AbsentAtTheFirstOpening", {"--absent", "1"}, true,
                std::string(kSetupFailed) +
                    "STATE: +connecting-to-device\n"
                    "INFO: The printer cannot be reached (not connected, switched off or not "
                    "answering), the job waits for it\n"
                    "PID:a4b6 VID:0525\n"
                    "STATE: -connecting-to-device\n"
                    "INFO: The printer is reached, printing goes on\n",
                {}, anyTrace},
        UsbCase{"NoDeviceWithBothIds", {"--no-printer", "--others", "2"}, false,
                std::string("PID:0002 VID:1d6b\nPID:a4a7 VID:0525\n") + kSetupFailed,
                {"libusb_get_config_descriptor failed"}, anyTrace},
        UsbCase{"NoDeviceAtAll", {"--no-printer"}, false, kSetupFailed, {"PID:"}, anyTrace},
        UsbCase{"InterruptInOnly", {"--interface", "interrupt-in"}, false,
                std::string("PID:a4b6 VID:0525\n") + kSetupFailed, {"libusb_claim"},
                [](const std::vector<TraceRec> &trace) { return records(trace, "open").empty(); }},
        UsbCase{"InterfaceHeldByAnotherProgram", {"--claimed"}, false,
                "*** libusb_claim_interface failed!\n", {kSetupFailed},
                [](const std::vector<TraceRec> &trace) { return records(trace, "frame").empty(); }},
        UsbCase{"NodeNotAccessible", {"--no-node"}, false,
                "*** Permission denied or Can not find the USB board (Maybe the USB driver has "
                "not been installed correctly), quit!\n",
                {}, anyTrace},
        // Alternate setting 1 wins and is selected after the claim, so the
        // printer answers on its endpoints and the label prints.
        UsbCase{"AlternateSettingOneWins", {"--interface", "altsettings"}, true,
                "PID:a4b6 VID:0525\n", {"***"},
                [](const std::vector<TraceRec> &trace) {
                    // No error records, exactly one successful setinterface, and interface 0
                    // claimed.
                    return records(trace, "error").empty() &&
                           records(trace, "setinterface", "result", "0").size() == 1 &&
                           !records(trace, "claim", "iface", "0").empty();
                }}),
    [](const testing::TestParamInfo<UsbCase> &p) { return std::string(p.param.name); });

}  // namespace
