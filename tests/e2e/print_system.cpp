// The private print system of the end-to-end tests: the scheduler harness,
// its queue and jobs, and what the stand-in printed.
#include "print_system.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

// The shell script behind every harness() command, found in the source tree whose path is fixed at
// build time.
const std::string kHarness = std::string(ZR7_SOURCE_DIR) + "/scripts/cupsd-private.sh";
// The sample label generator in the build tree; makeSamplePdf runs it with the output path as the
// first argument.
const std::string kSampleLabel = std::string(ZR7_BINARY_DIR) + "/samples/zr7-sample-label";
// Makes one shell word: the text goes inside single quotes and each embedded single quote becomes
// '\'' (close, escaped quote, reopen), so it's turns into 'it'\''s'; an empty word still yields ''
// and stays an argument.
std::string quote(const std::string &word)
{
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Each item is quoted and preceded by a space and `before`, so {"A=1","B=2"} with "-o " gives " -o
// 'A=1' -o 'B=2'"; an empty list gives "", so callers can append the result unconditionally.
std::string words(const std::vector<std::string> &list, const std::string &before = "")
{
    std::string s;
    for (const std::string &w : list)
        s += " " + before + quote(w);
    return s;
}

// Runs a shell command; its standard output (and error) in `output`.
int run(const std::string &cmd, std::string *output = nullptr)
{
    // The appended 2>&1 sends standard error into the same pipe, so error messages reach `output`
    // too.
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    // Reads to end of file before pclose, so a talkative command never blocks on a full pipe while
    // pclose waits for it.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int status = pclose(p);
    if (output)
        *output = text;
    // The command's exit code; a child ended by a signal gives -1, as a failed popen does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string harness(const PrintSystem &sys, const std::string &command)
{
    // Lays the command out as bash SCRIPT COMMAND ROOT; `command` goes in unquoted, and callers
    // add further quoted arguments after the root.
    return "bash " + quote(kHarness) + " " + command + " " + quote(sys.root);
}

std::string client(const PrintSystem &sys, const std::string &command)
{
    // Points the CUPS command-line tools at this system's own socket instead of the machine's
    // scheduler.
    return "CUPS_SERVER=" + quote(sys.root + "/run/cupsd.sock") + " " + command;
}

std::string readFile(const std::string &path)
{
    // A file that can't be opened yields an empty string, which the polling callers treat as
    // nothing having arrived yet.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The value of "key" in one flat JSON object line: a number or a string.
std::string jsonField(const std::string &line, const std::string &key)
{
    // The colon must follow the key's closing quote directly. For {"ev":"label","page":2} and key
    // "page", the match plus the key's size plus 3 (two quotes and the colon) lands on the 2, and
    // the value ends at the next comma or brace; a missing key gives "".
    size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos)
        return "";
    at += key.size() + 3;
    if (at < line.size() && line[at] == '"') {
        size_t end = line.find('"', at + 1);
        return line.substr(at + 1, end - at - 1);
    }
    size_t end = line.find_first_of(",}", at);
    return line.substr(at, end - at);
}

int jsonInt(const std::string &line, const std::string &key)
{
    // atoi turns a missing field or a non-number into 0.
    return atoi(jsonField(line, key).c_str());
}

// Polls until `done` holds, at most `seconds`.
bool waitUntil(const std::function<bool()> &done, int seconds)
{
    // `done` is tested before the deadline each round, so it runs at least once even for zero
    // seconds; rounds are 100 ms apart.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

} // namespace

const char *const kDeviceUri = "zr7Korvid:/";

bool startPrintSystem(PrintSystem *sys, const std::vector<std::string> &emulatorArgs,
                      std::string *why)
{
    // mkdtemp fills the X's in place, so `dir` then holds the new folder's path.
    char dir[] = "/tmp/zr7-e2e-XXXXXX";
    if (!mkdtemp(dir)) {
        *why = "mkdtemp failed";
        return false;
    }
    sys->root = dir;
    sys->out = sys->root + "/labels";
    // The harness stops what it started should this test die first.
    std::string cmd = "ZR7_OWNER_PID=" + std::to_string(getpid()) + " " +
                      harness(*sys, "start-emulated") + " " + quote(ZR7_BINARY_DIR) + " " +
                      quote(sys->out) + words(emulatorArgs);
    // The harness's output goes to `why` whether the start succeeds or not.
    return run(cmd, why) == 0;
}

void stopServices(const PrintSystem &sys)
{
    run(harness(sys, "stop"));
}

void stopPrintSystem(PrintSystem *sys, bool keep)
{
    // An empty root marks a system never started or already stopped; clearing it at the end makes
    // a second call, such as TearDown after an explicit stop, do nothing.
    if (sys->root.empty())
        return;
    stopServices(*sys);
    if (keep)
        fprintf(stderr, "e2e: the print system's files are kept in %s\n", sys->root.c_str());
    else
        run("rm -rf " + quote(sys->root));
    sys->root.clear();
}

bool addQueue(const PrintSystem &sys, const std::string &queue,
              const std::vector<std::string> &defaults, const std::string &uri)
{
    std::string cmd = harness(sys, "add-queue") + " " + quote(queue) + " " +
                      quote(sys.root + "/zr7.ppd") + " " + quote(uri) + words(defaults);
    return run(cmd) == 0;
}

bool setQueueDefaults(const PrintSystem &sys, const std::string &queue,
                      const std::vector<std::string> &defaults)
{
    return run(client(sys, "lpadmin -p " + quote(queue) + words(defaults, "-o "))) == 0;
}

int submitJob(const PrintSystem &sys, const std::string &queue, const std::string &file,
              const std::vector<std::string> &lpArgs)
{
    std::string output;
    // Every lp argument is quoted on its own, so {"-n", "2"} stays two words.
    if (run(client(sys, "lp -d " + quote(queue) + words(lpArgs) + " " + quote(file)), &output) != 0)
        return -1;
    // "request id is QUEUE-12 (1 file(s))"
    size_t dash = output.find(queue + "-");
    // Reads the number after "QUEUE-"; atoi stops at the following space, so "request id is ZR7-12
    // (1 file(s))" gives 12.
    return dash == std::string::npos ? -1 : atoi(output.c_str() + dash + queue.size() + 1);
}

bool cancelJob(const PrintSystem &sys, int job)
{
    return run(client(sys, "cancel " + std::to_string(job))) == 0;
}

std::string lpstat(const PrintSystem &sys, const std::string &args)
{
    std::string output;
    // The exit status is ignored: the caller gets whatever lpstat wrote, error messages included.
    run(client(sys, "lpstat " + args), &output);
    return output;
}

std::string waitJob(const PrintSystem &sys, int job, int seconds)
{
    std::string output;
    run(harness(sys, "wait-job") + " " + std::to_string(job) + " " + std::to_string(seconds),
        &output);
    // Trailing newlines are stripped so the result compares equal to words such as "completed".
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

std::vector<PrintedLabel> printedLabels(const PrintSystem &sys)
{
    std::vector<PrintedLabel> labels;
    std::istringstream trace(standInTrace(sys));
    std::string line;
    while (std::getline(trace, line)) {
        // The trace holds one JSON object a line; only "label" events become labels, in file
        // order.
        if (jsonField(line, "ev") != "label")
            continue;
        PrintedLabel label;
        label.file = sys.out + "/" + jsonField(line, "file");
        label.t = atol(jsonField(line, "t").c_str());
        label.page = jsonInt(line, "page");
        label.copy = jsonInt(line, "copy");
        label.rows = jsonInt(line, "rows");
        label.width = jsonInt(line, "width");
        // Complete only when the field is exactly 1; a missing field reads as 0.
        label.complete = jsonInt(line, "complete") == 1;
        labels.push_back(label);
    }
    return labels;
}

bool waitForLabels(const PrintSystem &sys, size_t count, int seconds)
{
    // Every poll re-reads and re-parses the whole trace.
    return waitUntil([&] { return printedLabels(sys).size() >= count; }, seconds);
}

std::string standInTrace(const PrintSystem &sys)
{
    return readFile(sys.out + "/trace.jsonl");
}

bool waitForBackendLine(const PrintSystem &sys, const std::string &text, int seconds)
{
    // The scheduler's children share this test's own /dev/shm.
    return waitUntil(
        [&] {
            return readFile("/dev/shm/zr7print.log").find(text) != std::string::npos ||
                   schedulerLog(sys).find(text) != std::string::npos;
        },
        seconds);
}

std::vector<std::string> handOffFilesLeft(const PrintSystem &sys)
{
    std::vector<std::string> left;
    std::string dir = sys.root + "/spool/tmp";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return left;
    while (dirent *e = readdir(d))
        if (strncmp(e->d_name, "ras-d", 5) == 0)
            left.push_back(dir + "/" + e->d_name);
    closedir(d);
    return left;
}

bool installBuild(const std::string &destdir)
{
    return run("DESTDIR=" + quote(destdir) + " cmake --install " + quote(ZR7_BINARY_DIR)) == 0;
}

bool makeSamplePdf(const std::string &path, const std::vector<std::string> &args)
{
    return run(quote(kSampleLabel) + " " + quote(path) + words(args)) == 0;
}

bool slowDownFilter(const PrintSystem &sys, const std::vector<std::string> &settings)
{
    std::string filter = sys.root + "/serverbin/filter/zr7RasterFilter";
    std::string preload = sys.root + "/serverbin/slow_handoff_write.so";
    char real[4096];
    // The filter must be a symbolic link whose target the wrapper will exec; for a plain file
    // readlink fails and the call returns false.
    ssize_t n = readlink(filter.c_str(), real, sizeof real - 1);
    if (n <= 0 || run("install -m 0644 " + quote(ZR7_SLOW_WRITE_LIB) + " " + quote(preload)) != 0)
        return false;
    // readlink does not terminate the text; reading one byte less than the buffer left room for
    // this terminator.
    real[n] = '\0';
    // A sanitized filter would refuse a library preloaded before its runtime.
    std::string script = "#!/bin/bash\nexport LD_PRELOAD=" + quote(preload) + words(settings) +
                         "\nexport ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                         "verify_asan_link_order=0\nexec -a \"$0\" " + quote(real) + " \"$@\"\n";
    // Removing the link first makes the next write create a new file instead of writing through
    // the link into the real filter.
    unlink(filter.c_str());
    std::ofstream(filter) << script;
    return chmod(filter.c_str(), 0755) == 0;
}

std::string schedulerLog(const PrintSystem &sys)
{
    return readFile(sys.root + "/log/error_log");
}

void PrintSystemTest::SetUp()
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the scheduler runs the backend as root";
}

void PrintSystemTest::TearDown()
{
    stopPrintSystem(&sys, HasFailure());
}

void PrintSystemTest::startWithQueue(const std::vector<std::string> &emulatorArgs,
                                     const std::vector<std::string> &queueDefaults)
{
    std::string why;
    // A fatal assertion here returns only from this helper, not from the test that called it.
    ASSERT_TRUE(startPrintSystem(&sys, emulatorArgs, &why)) << why;
    ASSERT_TRUE(addQueue(sys, kQueue, queueDefaults)) << schedulerLog(sys);
}

std::string PrintSystemTest::samplePdf(const std::string &name,
                                       const std::vector<std::string> &args)
{
    std::string path = sys.root + "/" + name;
    // A non-fatal check: the path comes back even when the PDF wasn't written.
    EXPECT_TRUE(makeSamplePdf(path, args));
    return path;
}
