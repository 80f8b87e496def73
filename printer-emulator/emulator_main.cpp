// zr7-printer-emulator: the label printer on an emulated USB bus, for the
// real backend and libusb under the umockdev preload library.
#include "printer_model.h"
#include "usbfs_device.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ZR7_DEFAULT_BACKEND
#define ZR7_DEFAULT_BACKEND "zr7Korvid"
#endif

namespace {

constexpr const char *kDefaultState = "/tmp/zr7-printer-emulator.state";
// How soon a device node that its program closed shows in the trace.
constexpr int kClosePollMs = 100;
constexpr long long kCloseGraceMs = 1000;
constexpr int kExitMalformed = 1, kExitUsage = 2;

struct Options {
    std::string out = ".";
    std::string state = kDefaultState;
    std::string backend = ZR7_DEFAULT_BACKEND;
    PrinterConfig printer;
    EmulatorSetup usb;
};

void usage()
{
    fprintf(stderr,
            "usage: zr7-printer-emulator [--out DIR] [--state FILE] [--backend PATH] [--share]\n"
            "  [--head N] [--reply-len N] [--others N] [--after N] [--twins] [--no-printer]\n"
            "  [--interface printer|interrupt-in|altsettings|three-endpoints|two-interfaces]\n"
            "  [--kernel-driver] [--claimed] [--no-node] [--absent N] [--at EVENT=EFFECT,...]...\n"
            "see printer-emulator/README.md\n");
}

bool number(const char *text, int min, int max, int &value)
{
    char *end;
    errno = 0;
    long v = strtol(text, &end, 0);
    if (*text == '\0' || *end != '\0' || errno || v < min || v > max)
        return false;
    value = static_cast<int>(v);
    return true;
}

bool parseOptions(int argc, char **argv, Options &o)
{
    enum { kOut = 256, kState, kBackend, kShare, kHead, kReplyLen, kOthers, kAfter, kTwins,
           kNoPrinter, kInterface, kKernelDriver, kClaimed, kNoNode, kAbsent, kAt };
    static const option longOptions[] = {
        {"out", required_argument, nullptr, kOut}, {"state", required_argument, nullptr, kState},
        {"backend", required_argument, nullptr, kBackend}, {"share", no_argument, nullptr, kShare},
        {"head", required_argument, nullptr, kHead},
        {"reply-len", required_argument, nullptr, kReplyLen},
        {"others", required_argument, nullptr, kOthers}, {"after", required_argument, nullptr, kAfter},
        {"twins", no_argument, nullptr, kTwins}, {"no-printer", no_argument, nullptr, kNoPrinter},
        {"interface", required_argument, nullptr, kInterface},
        {"kernel-driver", no_argument, nullptr, kKernelDriver},
        {"claimed", no_argument, nullptr, kClaimed}, {"no-node", no_argument, nullptr, kNoNode},
        {"absent", required_argument, nullptr, kAbsent}, {"at", required_argument, nullptr, kAt},
        {nullptr, 0, nullptr, 0}};
    o.printer.replyLen = kMaxReply;
    o.usb.layout = "printer";
    int opt;
    while ((opt = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        bool ok = true;
        switch (opt) {
        case kOut: o.out = optarg; break;
        case kState: o.state = optarg; break;
        case kBackend: o.backend = optarg; break;
        case kShare: o.usb.share = true; break;
        case kHead: ok = number(optarg, 0, 255, o.printer.headType); break;
        case kReplyLen: ok = number(optarg, kMinReply, kMaxReply, o.printer.replyLen); break;
        case kOthers: ok = number(optarg, 0, 50, o.usb.others); break;
        case kAfter: ok = number(optarg, 0, 50, o.usb.after); break;
        case kTwins: o.usb.twins = true; break;
        case kNoPrinter: o.usb.noPrinter = true; break;
        case kInterface: o.usb.layout = optarg; break;
        case kKernelDriver: o.usb.kernelDriver = true; break;
        case kClaimed: o.usb.claimed = true; break;
        case kNoNode: o.usb.noNode = true; break;
        case kAbsent: ok = number(optarg, 0, INT_MAX, o.usb.absent); break;
        case kAt: {
            ReplyRule rule;
            std::string err = parseReplyRule(optarg, rule);
            if (!err.empty())
                fprintf(stderr, "zr7-printer-emulator: %s\n", err.c_str());
            ok = err.empty();
            o.printer.rules.push_back(rule);
            break;
        }
        default: ok = false;
        }
        if (!ok) {
            if (opt != '?')
                fprintf(stderr, "zr7-printer-emulator: bad value for --%s: %s\n",
                        longOptions[opt - kOut].name, optarg);
            usage();
            return false;
        }
    }
    if (optind != argc) {
        usage();
        return false;
    }
    return true;
}

// Written to a temporary name and renamed, so a reader never sees half.
bool writeState(const Options &o, const std::string &outDir)
{
    std::string tmp = o.state + ".tmp";
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        perror(tmp.c_str());
        return false;
    }
    fprintf(f, "UMOCKDEV_DIR=%s\nZR7_BACKEND=%s\nZR7_EMULATOR_PID=%d\nZR7_EMULATOR_OUT=%s\n",
            usbTestbedDir().c_str(), o.backend.c_str(), static_cast<int>(getpid()),
            outDir.c_str());
    bool ok = fclose(f) == 0 && rename(tmp.c_str(), o.state.c_str()) == 0;
    if (!ok)
        perror(o.state.c_str());
    return ok;
}

long long nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Watches the testbed's USB device directory for the openings and closings
// of device listings; -1 when it cannot.
int watchListings(const std::string &root)
{
    std::string dir = root + "/sys/bus/usb/devices";
    for (size_t i = root.size() + 1; i <= dir.size(); i++)
        if (i == dir.size() || dir[i] == '/')
            mkdir(dir.substr(0, i).c_str(), 0755);
    int fd = inotify_init1(IN_CLOEXEC);
    if (fd >= 0 && inotify_add_watch(fd, dir.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) < 0) {
        perror(dir.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

// A device listing opens the USB device directory, reads it and closes it.
// Counts the listings that have ended in a batch of directory events; open
// counts the directory's openings not yet closed.
int endedListings(const char *events, ssize_t size, int &open)
{
    int ended = 0;
    for (const char *p = events; p < events + size;) {
        const auto *ev = reinterpret_cast<const inotify_event *>(p);
        p += sizeof *ev + ev->len;
        if (ev->len != 0)
            continue;  // a file in the directory, not the directory itself
        if (ev->mask & IN_OPEN)
            open++;
        else if ((ev->mask & IN_CLOSE_NOWRITE) && open > 0 && --open == 0)
            ended++;
    }
    return ended;
}

// Runs until SIGTERM or SIGINT, ending the faults at SIGUSR1. An absent
// printer is plugged in once the Nth listing has closed the directory, so
// that listing never sees it however slowly it runs, and the next one does.
void serve(int signalFd, int absent)
{
    int watch = absent > 0 ? watchListings(usbTestbedDir()) : -1;
    int listings = 0, open = 0;
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {watch, POLLIN, 0}};
        int ready = poll(fds, watch >= 0 ? 2 : 1, kClosePollMs);
        if (ready < 0 && errno != EINTR)
            return;
        usbNoteClosedNodes();
        if (fds[0].revents) {
            signalfd_siginfo info;
            if (read(signalFd, &info, sizeof info) == sizeof info && info.ssi_signo == SIGUSR1) {
                usbEndFaults();
                continue;
            }
            return;
        }
        if (watch >= 0 && fds[1].revents) {
            alignas(inotify_event) char events[4096];
            ssize_t size = read(watch, events, sizeof events);
            if (size > 0 && (listings += endedListings(events, size, open)) >= absent) {
                usbPlugInPrinter();
                close(watch);
                watch = -1;
            }
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parseOptions(argc, argv, o))
        return kExitUsage;
    mkdir(o.out.c_str(), 0755);
    char outDir[PATH_MAX];
    if (!realpath(o.out.c_str(), outDir)) {
        perror(o.out.c_str());
        return kExitUsage;
    }
    o.printer.outDir = outDir;
    TraceLog trace{};
    std::string tracePath = std::string(outDir) + "/trace.jsonl";
    if (!traceOpen(trace, tracePath.c_str())) {
        perror(tracePath.c_str());
        return kExitUsage;
    }
    // Blocked before umockdev starts its thread, so that only sigwait sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGUSR1);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    int signalFd = signalfd(-1, &stop, SFD_CLOEXEC);
    static PrinterState printer;
    printerInit(printer, o.printer, &trace);
    if (!usbStart(o.usb, &printer) || !writeState(o, outDir)) {
        usbStop();
        return kExitUsage;
    }
    serve(signalFd, o.usb.absent);
    unlink(o.state.c_str());
    // umockdev may take a moment to see the last close of a program that
    // has just ended.
    for (long long end = nowMs() + kCloseGraceMs; usbNoteClosedNodes() > 0 && nowMs() < end;)
        usleep(kClosePollMs * 1000);
    usbLock();
    printerFinish(printer);
    int errors = printer.errors;
    usbUnlock();
    usbStop();
    traceClose(trace);
    return errors ? kExitMalformed : 0;
}
