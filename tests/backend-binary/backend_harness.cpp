// The real backend under the printer stand-in: starting both, the stand-in's
// trace read back, scratch folders and the job's files.
#include "backend_harness.h"

#include "../common/hidden_proc.h"
#include "filter_user.h"
#include "raster_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// These paths are fixed at build time from ZR7_BINARY_DIR. startBackend runs kWrapper in place of
// kBackendBinary when Job::viaWrapper is set.
const std::string kEmulatorBinary = ZR7_BINARY_DIR "/printer-emulator/zr7-printer-emulator";
const std::string kWrapper = ZR7_BINARY_DIR "/printer-emulator/zr7Korvid-emulated";
const std::string kBackendBinary = ZR7_BINARY_DIR "/backend/zr7Korvid";
// The backend writes this log and the tests read it. startBackend deletes it first unless
// keepSharedLog is set; waitBackend and waitForLog read it back.
const char *const kSharedLog = "/dev/shm/zr7print.log";
// Every wait loop here sleeps this long between checks. kStartLimitMs bounds both the emulator
// start and the heal.
constexpr int kPollMs = 20;
constexpr int kStartLimitMs = 10000;

void sleepMs(int ms)
{
    usleep(static_cast<useconds_t>(ms) * 1000);
}

// The pointers point into the strings of v, so v must outlive the result and stay unchanged. The
// trailing nullptr ends the list, as execv and execve expect.
std::vector<char *> cStrings(std::vector<std::string> &v)
{
    std::vector<char *> p;
    for (std::string &s : v)
        p.push_back(&s[0]);
    p.push_back(nullptr);
    return p;
}

// Reads KEY=VALUE lines.
std::string stateValue(const std::string &state, const std::string &key)
{
    // The state file is read afresh on each call and the first matching line wins. An absent key
    // gives an empty string, which startEmulator treats as failure.
    std::istringstream in(readFile(state));
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
    return "";
}

// Parsing starts at index 1, past the opening brace, and stops at the first character after a
// field that is not a quote, such as the closing brace. For example, {"ev":"label","rows":40}
// gives ev=label and rows=40.
TraceRec parseRecord(const std::string &line)
{
    // Flat objects of numbers and strings without commas or colons in keys.
    TraceRec r;
    size_t i = 1;
    while (i < line.size() && line[i] == '"') {
        size_t keyEnd = line.find('"', i + 1);
        std::string key = line.substr(i + 1, keyEnd - i - 1);
        // Skips the closing quote and the colon, so no space may stand between key and value.
        i = keyEnd + 2;
        std::string value;
        if (line[i] == '"') {
            for (i++; i < line.size() && line[i] != '"'; i++) {
                // The character after a backslash is kept as it is, without its backslash: \"
                // gives " and \n gives n.
                if (line[i] == '\\')
                    i++;
                value += line[i];
            }
            i++;
        } else {
            // An unquoted value runs to the next comma or closing brace and is stored as text;
            // TraceRec::num converts it later.
            size_t end = line.find_first_of(",}", i);
            value = line.substr(i, end - i);
            i = end;
        }
        r.f[key] = value;
        // After either kind of value, i stands on the comma or the closing brace. Stepping past a
        // brace ends the loop.
        i++;  // the comma
    }
    return r;
}

}  // namespace

// A monotonic clock keeps time limits unaffected by changes to the wall clock.
long long nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

std::vector<std::string> &tempDirs()
{
    // Being function-local, the list is built on first use, before makeTempDir registers the exit
    // handler that walks it.
    static std::vector<std::string> dirs;
    return dirs;
}

void removeTempDirs()
{
    // The variable is checked at exit time, not when the directories are made.
    if (getenv("ZR7_KEEP_TEST_DIRS"))
        return;
    for (const std::string &dir : tempDirs())
        std::filesystem::remove_all(dir);
}

}  // namespace

std::string makeTempDir(const char *name)
{
    std::string templ = std::string("/tmp/zr7-") + name + "-XXXXXX";
    // mkdtemp fills in the XXXXXX in place. On failure an empty string is returned and nothing is
    // recorded.
    char *dir = mkdtemp(&templ[0]);
    if (!dir)
        return "";
    // The cleanup is registered only once, with the first directory.
    if (tempDirs().empty())
        atexit(removeTempDirs);
    tempDirs().push_back(dir);
    return dir;
}

bool startEmulator(Emulator &e, const std::vector<std::string> &args)
{
    e.dir = makeTempDir("emulator");
    e.out = e.dir + "/out";
    e.state = e.dir + "/state";
    std::vector<std::string> argv = {kEmulatorBinary, "--out", e.out, "--state", e.state};
    argv.insert(argv.end(), args.begin(), args.end());
    // The child becomes the emulator. The parent polls until the emulator's state file can be
    // read, which marks it ready.
    e.pid = fork();
    if (e.pid == 0) {
        std::vector<char *> a = cStrings(argv);
        execv(a[0], a.data());
        // _exit keeps the child from running atexit handlers, such as removeTempDirs, on the
        // parent's directories when exec fails.
        _exit(127);
    }
    for (long long end = nowMs() + kStartLimitMs; nowMs() < end; sleepMs(kPollMs)) {
        if (access(e.state.c_str(), R_OK) == 0) {
            e.testbed = stateValue(e.state, "UMOCKDEV_DIR");
            return !e.testbed.empty();
        }
        // If the emulator died before becoming ready, it is reaped here. On a plain time-out, pid
        // stays set.
        if (waitpid(e.pid, nullptr, WNOHANG) == e.pid) {
            e.pid = -1;
            return false;
        }
    }
    return false;
}

bool healEmulator(const Emulator &e)
{
    // Returns only once a "healed" record appears in the trace, or false after kStartLimitMs.
    kill(e.pid, SIGUSR1);
    return waitForTrace(e, "healed", kStartLimitMs);
}

int stopEmulator(Emulator &e)
{
    if (e.pid <= 0)
        return -1;
    kill(e.pid, SIGTERM);
    int status = 0;
    waitpid(e.pid, &status, 0);
    e.pid = -1;
    // A death by signal also gives -1, the same as never having started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Job freshJob()
{
    Job job;
    job.tmpdir = makeTempDir("job");
    return job;
}

std::string handOffPath(const Job &job)
{
    char name[32];
    // With jobId 7, this gives tmpdir + "/ras-d00007-001".
    snprintf(name, sizeof name, "/ras-d%05d-001", job.jobId);
    return job.tmpdir + name;
}

bool startBackend(Backend &b, const Emulator &e, const Job &job)
{
    if (!job.keepSharedLog)
        unlink(kSharedLog);
    b.stdoutPath = job.tmpdir + "/backend.stdout";
    b.stderrPath = job.tmpdir + "/backend.stderr";
    // As cupsd does: the device URI in argv[0], then JOB USER TITLE COPIES OPTIONS.
    const std::string &program = job.viaWrapper ? kWrapper : kBackendBinary;
    // argv[0] carries the device URI, not the program path; execve is given the path separately.
    std::vector<std::string> argv = {"zr7Korvid:/", std::to_string(job.jobId), "tester", "label",
                                     job.copies, job.options};
    // What cupsd hands a backend, plus the preload or the wrapper's state.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "PPD=" + job.ppd,
                                    "TMPDIR=" + job.tmpdir, "CONTENT_TYPE=" + job.contentType};
    if (!job.serverRoot.empty())
        env.push_back("CUPS_SERVERROOT=" + job.serverRoot);
    if (job.viaWrapper) {
        env.push_back("ZR7_EMULATOR_STATE=" + e.state);
    } else {
        env.push_back("UMOCKDEV_DIR=" + e.testbed);
        env.push_back("LD_PRELOAD=libumockdev-preload.so.0");
    }
    b.startMs = nowMs();
    // Looked up before the fork: the child only calls what is safe there.
    const struct passwd *filterUser = job.asFilterUser ? getpwuid(filterUserId()) : nullptr;
    if (job.asFilterUser && filterUser == nullptr)
        return false;
    const uid_t uid = filterUser ? filterUser->pw_uid : 0;
    const gid_t gid = filterUser ? filterUser->pw_gid : 0;
    b.pid = fork();
    if (b.pid == 0) {
        int fd = open(b.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        int err = open(b.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int gone[2];
        // With the read end closed, every write to standard error fails with EPIPE or raises
        // SIGPIPE.
        if (job.cupsStderrGone && pipe(gone) == 0) {
            close(gone[0]);
            err = gone[1];
        }
        dup2(err, STDERR_FILENO);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        // The exit codes 125, 126 and 127 tell apart the namespace setup, the user switch and the
        // exec failing.
        if (job.withoutProc && !hidden_proc::hideInNewNamespace())
            _exit(125);
        // setgroups and setgid come before setuid, because after setuid the process may no longer
        // change its groups.
        if (job.asFilterUser && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(126);
        std::vector<char *> a = cStrings(argv), en = cStrings(env);
        execve(program.c_str(), a.data(), en.data());
        _exit(127);
    }
    return b.pid > 0;
}

BackendResult waitBackend(Backend &b, int limitMs)
{
    BackendResult r{};
    int status = 0;
    // The limit counts from b.startMs, not from this call, so a test that resets startMs measures
    // from the cancel instead.
    long long end = b.startMs + limitMs;
    // The assignment sets r.exited on each pass.
    while (!(r.exited = waitpid(b.pid, &status, WNOHANG) == b.pid) && nowMs() < end)
        sleepMs(kPollMs);
    if (!r.exited) {
        // A backend still running at the limit is killed and reaped; its status then gives -1.
        kill(b.pid, SIGKILL);
        waitpid(b.pid, &status, 0);
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.ms = nowMs() - b.startMs;
    // All three files are read even after a kill, so a test can show what happened before the
    // hang.
    r.log = readFile(kSharedLog);
    r.out = readFile(b.stdoutPath);
    r.err = readFile(b.stderrPath);
    return r;
}

BackendResult runBackend(const Emulator &e, const Job &job, int limitMs)
{
    Backend b;
    if (!startBackend(b, e, job))
        return BackendResult{};
    return waitBackend(b, limitMs);
}

bool waitForLog(const std::string &text, int limitMs)
{
    for (long long end = nowMs() + limitMs; nowMs() < end; sleepMs(kPollMs))
        if (readFile(kSharedLog).find(text) != std::string::npos)
            return true;
    return false;
}

long long TraceRec::num(const std::string &key) const
{
    auto it = f.find(key);
    // A missing key gives -1; non-numeric text gives 0 from atoll.
    return it == f.end() ? -1 : atoll(it->second.c_str());
}

bool TraceRec::is(const std::string &key, const std::string &value) const
{
    auto it = f.find(key);
    return it != f.end() && it->second == value;
}

std::vector<TraceRec> readTrace(const Emulator &e)
{
    std::vector<TraceRec> trace;
    // The whole trace file is reparsed on each call, and blank lines are skipped.
    std::istringstream in(readFile(e.out + "/trace.jsonl"));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            trace.push_back(parseRecord(line));
    return trace;
}

std::vector<TraceRec> records(const std::vector<TraceRec> &trace, const std::string &ev,
                              const std::string &key, const std::string &value)
{
    std::vector<TraceRec> out;
    for (const TraceRec &r : trace)
        if (r.is("ev", ev) && (key.empty() || r.is(key, value)))
            out.push_back(r);
    return out;
}

bool waitForTrace(const Emulator &e, const std::string &ev, int limitMs)
{
    for (long long end = nowMs() + limitMs; nowMs() < end; sleepMs(kPollMs))
        if (!records(readTrace(e), ev).empty())
            return true;
    return false;
}

std::vector<long long> completeLabels(const std::vector<TraceRec> &trace)
{
    std::vector<long long> rows;
    for (const TraceRec &l : records(trace, "label", "complete", "1"))
        rows.push_back(l.num("rows"));
    return rows;
}

int endResult(const std::string &log)
{
    const char *key = "korvid_backend: end, return = ";
    // rfind takes the last end line. From "return = 4, fd = 3", atoi stops at the comma and gives
    // 4.
    size_t at = log.rfind(key);
    return at == std::string::npos ? kNoEndLine : atoi(log.c_str() + at + strlen(key));
}

int countOf(const std::string &text, const std::string &what)
{
    int n = 0;
    // The search resumes one character after each match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

PrintRun printJob(const std::vector<std::string> &emulatorArgs,
                  const std::vector<RasterPage> &pages, const std::string &copies)
{
    PrintRun run{};
    run.job.tmpdir = makeTempDir("job");
    run.job.copies = copies;
    std::vector<uint8_t> bytes = rasterBytes(pages);
    // The hand-off file is written before the backend starts, so the backend never has to wait for
    // it.
    writeFileBytes(handOffPath(run.job), bytes.data(), bytes.size());
    if (!startEmulator(run.e, emulatorArgs)) {
        run.emulatorExit = -1;
        // Here r stays value-initialised, with exited false.
        return run;
    }
    run.r = runBackend(run.e, run.job);
    run.emulatorExit = stopEmulator(run.e);
    // The trace is read after the stop, so it holds everything the emulator wrote.
    run.trace = readTrace(run.e);
    return run;
}

std::vector<TraceRec> dataFrames(const PrintRun &run)
{
    return records(run.trace, "frame", "kind", "data");
}
