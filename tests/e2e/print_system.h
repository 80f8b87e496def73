// One private print system for an end-to-end test: a CUPS scheduler of its
// own (scripts/cupsd-private.sh) whose queues print through the installed
// filter and backend to the printer stand-in. Each test starts its own, so
// tests run side by side.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct PrintSystem {
    std::string root; // the scheduler's folder (configuration, spool, logs, install)
    std::string out;  // the stand-in's labels and trace
};

// A label the stand-in received, from its trace.
struct PrintedLabel {
    std::string file;
    long t = 0; // milliseconds since the stand-in started
    int page = 0;
    int copy = 0;
    int rows = 0;
    int width = 0;
    bool complete = false;
};

// Makes a fresh folder and starts the stand-in (with `emulatorArgs`) and
// the scheduler in it; false (with the reason in `why`) when either fails.
bool startPrintSystem(PrintSystem *sys, const std::vector<std::string> &emulatorArgs,
                      std::string *why);
// Stops both; removes the folder unless `keep` is set.
void stopPrintSystem(PrintSystem *sys, bool keep);
// Stops both and keeps the folder for reading: the stand-in then writes the
// label of a copy still in progress, as incomplete.
void stopServices(const PrintSystem &sys);

// The device URI that the README documents.
extern const char *const kDeviceUri;

// Adds an enabled queue with the installed PPD and the device URI;
// `defaults` are NAME=VALUE settings of the PPD's defaults.
bool addQueue(const PrintSystem &sys, const std::string &queue,
              const std::vector<std::string> &defaults, const std::string &uri = kDeviceUri);
// Changes the queue's PPD defaults (lpadmin -o NAME=VALUE).
bool setQueueDefaults(const PrintSystem &sys, const std::string &queue,
                      const std::vector<std::string> &defaults);

// Submits a file with lp; the job id, or -1.
int submitJob(const PrintSystem &sys, const std::string &queue, const std::string &file,
              const std::vector<std::string> &lpArgs);
bool cancelJob(const PrintSystem &sys, int job);
// What `lpstat ARGS` prints (the scheduler's view of its queues and jobs).
std::string lpstat(const PrintSystem &sys, const std::string &args);
// Waits until the job has ended and its programs have exited: "completed",
// "canceled", "aborted", "stopped", "held" or "timeout".
std::string waitJob(const PrintSystem &sys, int job, int seconds);

// The labels the stand-in has finished so far, in arrival order.
std::vector<PrintedLabel> printedLabels(const PrintSystem &sys);
// Waits until at least `count` labels have come, at most `seconds`.
bool waitForLabels(const PrintSystem &sys, size_t count, int seconds);
// The stand-in's trace, every frame and reply (printer-emulator/README.md).
std::string standInTrace(const PrintSystem &sys);

// Waits, at most `seconds`, until the backend has logged `text`: in the
// shared log, or in the scheduler's log when the shared log was not its.
bool waitForBackendLine(const PrintSystem &sys, const std::string &text, int seconds);
// The raster hand-off files left in the scheduler's folder for job files.
std::vector<std::string> handOffFilesLeft(const PrintSystem &sys);

// Installs the build under `destdir` as `cmake --install` does.
bool installBuild(const std::string &destdir);

// Writes the project's sample label PDF (zr7-sample-label with `args`).
bool makeSamplePdf(const std::string &path, const std::vector<std::string> &args);

// Puts a wrapper in place of the queue's filter that preloads the slow
// hand-off writer with the given environment settings (NAME=VALUE).
bool slowDownFilter(const PrintSystem &sys, const std::vector<std::string> &settings);

// The scheduler's log, for failure messages.
std::string schedulerLog(const PrintSystem &sys);

// The fixture of the end-to-end tests: a print system of the test's own,
// whose files are kept for a look when the test failed. Skips unless root,
// as the scheduler runs the backend as root.
class PrintSystemTest : public ::testing::Test {
protected:
    static constexpr const char *kQueue = "ZR7";
    PrintSystem sys;

    void SetUp() override;
    void TearDown() override;
    // Starts the stand-in (with `emulatorArgs`) and the scheduler, and adds
    // the queue kQueue with the PPD defaults `queueDefaults` (NAME=VALUE).
    void startWithQueue(const std::vector<std::string> &emulatorArgs,
                        const std::vector<std::string> &queueDefaults);
    // Writes the sample label PDF `name` (zr7-sample-label with `args`) into
    // the print system's folder; its path.
    std::string samplePdf(const std::string &name, const std::vector<std::string> &args);
};
