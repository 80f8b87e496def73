// Runs the real zr7Korvid against the printer stand-in, started the way
// CUPS starts a backend, and reads what both left behind.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// A running zr7-printer-emulator with its own directory.
struct Emulator {
    pid_t pid;
    std::string dir;       // holds out/ and the state file
    std::string out;       // labels and trace
    std::string state;
    std::string testbed;   // UMOCKDEV_DIR
};

// Starts it with these extra arguments and waits until it is ready.
bool startEmulator(Emulator &e, const std::vector<std::string> &args);
// SIGUSR1: the scripted faults end; returns once the trace shows it.
bool healEmulator(const Emulator &e);
// Stops it; its exit status (0: every frame well-formed), -1 when it died.
int stopEmulator(Emulator &e);

struct Job {
    std::string tmpdir;                   // TMPDIR, holding the hand-off file
    int jobId = 7;
    std::string copies = "1";
    std::string ppd = ZR7_PPD;
    std::string contentType = "application/pdf";
    bool viaWrapper = false;              // run zr7Korvid-emulated instead
    std::string serverRoot;               // CUPS_SERVERROOT; unset when empty
    bool asFilterUser = false;            // run as the user CUPS runs filters as, not root
    std::string options;                  // the job options (argv[5])
    bool keepSharedLog = false;           // leave what stands at the log's name
    bool cupsStderrGone = false;          // its standard error a pipe nobody reads any more
    bool withoutProc = false;             // in a mount namespace of its own without /proc
};

// A fresh directory under /tmp, removed when the test program ends (kept
// when ZR7_KEEP_TEST_DIRS is set).
std::string makeTempDir(const char *name);
// A job with the defaults and a fresh TMPDIR of its own.
Job freshJob();
std::string handOffPath(const Job &job);

struct Backend {
    pid_t pid;
    std::string stdoutPath;
    std::string stderrPath;  // the standard error CUPS would read
    long long startMs;   // waitBackend's time limit counts from here
};

struct BackendResult {
    bool exited;         // false: it was still running at the time limit
    int status;          // exit status
    std::string log;     // the shared log afterwards
    std::string out;     // its standard output
    std::string err;     // what reached the standard error CUPS gave it
    long long ms;        // how long it ran
};

// Monotonic milliseconds, the clock of Backend::startMs.
long long nowMs();
bool startBackend(Backend &b, const Emulator &e, const Job &job);
BackendResult waitBackend(Backend &b, int limitMs);
BackendResult runBackend(const Emulator &e, const Job &job, int limitMs = 30000);

// Waits until the shared log holds `text`; false at the time limit.
bool waitForLog(const std::string &text, int limitMs);
std::string readFile(const std::string &path);

// One trace record: its fields as text.
struct TraceRec {
    std::map<std::string, std::string> f;
    long long num(const std::string &key) const;
    bool is(const std::string &key, const std::string &value) const;
};
std::vector<TraceRec> readTrace(const Emulator &e);
// The records of one event, optionally with one field's value.
std::vector<TraceRec> records(const std::vector<TraceRec> &trace, const std::string &ev,
                              const std::string &key = "", const std::string &value = "");
bool waitForTrace(const Emulator &e, const std::string &ev, int limitMs);
// The rows of every complete label, in order.
std::vector<long long> completeLabels(const std::vector<TraceRec> &trace);

// The result of the backend's end line, or a sentinel when there is none.
constexpr int kNoEndLine = -1000;
int endResult(const std::string &log);
int countOf(const std::string &text, const std::string &what);

struct RasterPage;

// One job of these pages through the backend to a fresh stand-in started
// with these arguments; the stand-in is stopped afterwards.
struct PrintRun {
    Emulator e;
    Job job;
    BackendResult r;
    std::vector<TraceRec> trace;
    int emulatorExit;     // 0: every frame was well-formed
};
PrintRun printJob(const std::vector<std::string> &emulatorArgs,
                  const std::vector<RasterPage> &pages, const std::string &copies = "1");
// The print-data frames of a run, in order.
std::vector<TraceRec> dataFrames(const PrintRun &run);
