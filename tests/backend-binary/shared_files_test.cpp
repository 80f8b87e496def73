// What the real backend leaves in /dev/shm and whose hand-off file it
// trusts: the shared log held to its bound and left for the filters, the
// dumps of one job only, names planted before the job, and the user that
// cups-files.conf in CUPS_SERVERROOT makes the filters' user.
#include "../common/busy_names.h"
#include "backend_harness.h"
#include "filter_user.h"
#include "printer_limits.h"
#include "raster_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <grp.h>
#include <pwd.h>
#include <set>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kLp = 7;
constexpr uid_t kDaemon = 1;
constexpr uid_t kNobody = 65534;
const char *const kVictim = "/dev/shm/victim";
const char *const kLog = "/dev/shm/zr7print.log";
// A back stop only: the tests wait for lines and exits.
constexpr int kEventLimitMs = 30000;

bool stripes(unsigned, unsigned y)
{
    return y % 3 == 0;
}

std::vector<TraceRec> labels(const std::vector<TraceRec> &trace)
{
    return records(trace, "label", "complete", "1");
}

bool exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

bool plantVictim()
{
    FILE *fp = fopen(kVictim, "w");
    return fp != nullptr && fputs("keep me", fp) >= 0 && fclose(fp) == 0;
}

// One job of one striped page that keeps the shared log as the backend
// leaves it: its result, its TMPDIR, and the labels the printer printed.
struct LogJob {
    BackendResult r = {};
    std::string tmpdir;
    size_t labels = 0;
};

LogJob runJobKeepingTheLog()
{
    LogJob run;
    Emulator e;
    if (!startEmulator(e, {}))
        return run;
    Job job = freshJob();
    job.keepSharedLog = true;
    run.tmpdir = job.tmpdir;
    const std::vector<uint8_t> bytes = rasterBytes({patternPage(384, 40, stripes)});
    if (writeFileBytes(handOffPath(job), bytes.data(), bytes.size()))
        run.r = runBackend(e, job, kEventLimitMs);
    run.labels = labels(readTrace(e)).size();
    stopEmulator(e);
    return run;
}

// A job of tall, narrow pages without copies: each page still logs a line
// for every row it centres, some 4 MiB a page, and the log stops at its
// bound with the notice as its last line.
TEST(SharedFiles, LogOfTallPagesStopsAtItsBound)
{
    const RasterPage tall = patternPage(8, 65535, stripes);
    PrintRun run = printJob({}, std::vector<RasterPage>(9, tall), "0");
    ASSERT_TRUE(run.r.exited);
    EXPECT_LE(static_cast<int64_t>(run.r.log.size()), kMaxSharedLogBytes);
    // The first pages' lines are kept as written, the last pages' dropped.
    const int pagesLogged =
        countOf(run.r.log, "korvid_backend: memcpy data->h = 65535, i=0, data->rowBytes=1\n");
    EXPECT_GE(pagesLogged, 1);
    EXPECT_LT(pagesLogged, 9);
    const std::string notice =
        "korvid_backend: shared log reached its limit of 32 MiB, further lines dropped\n";
    ASSERT_GE(run.r.log.size(), notice.size());
    EXPECT_EQ(run.r.log.substr(run.r.log.size() - notice.size()), notice);
    EXPECT_EQ(countOf(run.r.log, notice), 1);
}

// The raw dumps in /dev/shm, by name.
std::set<std::string> dumpsInShm()
{
    std::set<std::string> names;
    DIR *dir = opendir("/dev/shm");
    while (const struct dirent *entry = dir != nullptr ? readdir(dir) : nullptr) {
        const std::string name = entry->d_name;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".data") == 0)
            names.insert(name);
    }
    if (dir != nullptr)
        closedir(dir);
    return names;
}

// Every job leaves the dumps of its last page, and only those, however
// many page lengths the jobs before it had.
void expectDumpsOfTheLastJobOnly()
{
    for (unsigned rows : {40u, 61u, 77u}) {
        SCOPED_TRACE(rows);
        PrintRun run = printJob({}, {patternPage(384, rows, stripes)});
        ASSERT_EQ(labels(run.trace).size(), 1u);
        EXPECT_EQ(dumpsInShm(), std::set<std::string>{"384_" + std::to_string(rows) + "_48.data"});
        EXPECT_EQ(run.r.log.find("raw dumps not kept"), std::string::npos) << run.r.log;
    }
}

TEST(SharedFiles, DumpsOfTheLastJobOnly)
{
    expectDumpsOfTheLastJobOnly();
}

// As root in a container with the default capabilities, which lacks
// CAP_SYS_ADMIN: it leaves the bounding set of this test's process, and
// the inheritable set (the ambient set with it), so that no program the
// test starts from here on has it.
bool dropSysAdmin()
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0) != 0 ||
        syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_TO_INDEX(CAP_SYS_ADMIN)].inheritable &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
    return syscall(SYS_capset, &header, data) == 0 &&
           prctl(PR_CAPBSET_READ, CAP_SYS_ADMIN, 0, 0, 0) == 0;
}

TEST(SharedFiles, DumpsOfTheLastJobOnlyWithoutSysAdmin)
{
    ASSERT_TRUE(dropSysAdmin());
    expectDumpsOfTheLastJobOnly();
}

// A process that a plant leaves holding the name busy, or -1.
pid_t busyHolder = -1;

// What someone put at a picture's name before the job: a link, a FIFO
// (never opened: a reader blocked on it stays blocked) or a file that is
// not root's own private one, the filter's user's included, gives the name
// up to the backend's picture (the link's target and the planted file are
// untouched), a folder is refused; one line says which, and the label
// prints either way.
TEST(SharedFiles, WhatIsPlantedAtAPicturesNameIsReplacedOrRefused)
{
    const char *const picture = "/dev/shm/c.bmp";
    const std::string lp = std::to_string(filterUserId());
    struct {
        std::string line;
        bool (*plant)(const char *path);
        bool replaced;
    } const cases[] = {
        {"replaced untrusted link /dev/shm/c.bmp (owner uid 0, 1 links)",
         [](const char *p) { return symlink(kVictim, p) == 0; }, true},
        {"replaced untrusted FIFO /dev/shm/c.bmp (owner uid 0, 1 links)",
         [](const char *p) { return mkfifo(p, 0666) == 0; }, true},
        {"replaced untrusted FIFO /dev/shm/c.bmp (owner uid 0, 1 links)",
         [](const char *p) {
             return mkfifo(p, 0666) == 0 && (busyHolder = busy_names::startBlockedReader(p)) > 0;
         },
         true},
        {"replaced untrusted file /dev/shm/c.bmp (owner uid 65534, 1 links)",
         [](const char *p) { return rename(kVictim, p) == 0 && chown(p, kNobody, kNobody) == 0; },
         true},
        {"replaced untrusted file /dev/shm/c.bmp (owner uid " + lp + ", 1 links)",
         [](const char *p) {
             return rename(kVictim, p) == 0 && chown(p, filterUserId(), filterUserId()) == 0 &&
                    chmod(p, 0666) == 0;
         },
         true},
        {"replaced untrusted file /dev/shm/c.bmp (owner uid 0, 1 links)",
         [](const char *p) { return rename(kVictim, p) == 0 && chmod(p, 0644) == 0; }, true},
        {"refused untrusted folder /dev/shm/c.bmp (owner uid 0, 2 links)",
         [](const char *p) { return mkdir(p, 0777) == 0; }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        unlink(picture);
        rmdir(picture);
        ASSERT_TRUE(plantVictim());
        busyHolder = -1;
        ASSERT_TRUE(c.plant(picture));
        // Whoever planted a file may read it still.
        FILE *planted = fopen(exists(kVictim) ? kVictim : picture, "r");
        PrintRun run = printJob({}, {patternPage(384, 40, stripes)});
        if (busyHolder > 0) {
            EXPECT_TRUE(busy_names::stillBlockedThenEnd(busyHolder)) << "released";
        }
        EXPECT_EQ(labels(run.trace).size(), 1u);
        EXPECT_EQ(countOf(run.r.log, "korvid_backend: " + c.line + "\n"), 1) << run.r.log;
        char text[16] = {};
        EXPECT_TRUE(planted != nullptr && fgets(text, sizeof text, planted) != nullptr &&
                    std::string(text) == "keep me" && fgetc(planted) == EOF);
        if (planted != nullptr)
            fclose(planted);
        struct stat st = {};
        ASSERT_EQ(lstat(picture, &st), 0);
        if (!c.replaced) {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            continue;
        }
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_size, 62 + 48 * 40);
    }
}

// A file at the log's name that cannot be opened at once, the filter's
// user's under its read lease, gives the name up to a log of the backend's
// own, with one line on the standard error CUPS gave it: the log is not
// switched off, and the leased file gets none of the lines.
TEST(SharedFiles, ALeasedFileAtTheLogsNameGivesItsNameUp)
{
    unlink(kLog);
    ASSERT_TRUE(plantVictim());
    ASSERT_EQ(rename(kVictim, kLog), 0);
    ASSERT_EQ(chown(kLog, filterUserId(), filterUserId()), 0);
    const pid_t holder = busy_names::startLeaseHolder(kLog);
    ASSERT_GT(holder, 0);
    FILE *leased = fopen(kLog, "r");
    ASSERT_NE(leased, nullptr);
    const LogJob run = runJobKeepingTheLog();
    const BackendResult &r = run.r;
    EXPECT_TRUE(busy_names::stillBlockedThenEnd(holder));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(countOf(r.err, "korvid_backend: replaced untrusted file /dev/shm/zr7print.log "
                             "(owner uid " + std::to_string(filterUserId()) +
                                 ", 1 links, held under a lease)\n"),
              1)
        << r.err;
    EXPECT_EQ(run.labels, 1u);
    EXPECT_EQ(endResult(r.log), 0) << r.log;
    struct stat st = {};
    ASSERT_EQ(stat(kLog, &st), 0);
    EXPECT_EQ(st.st_uid, filterUserId());
    char text[16] = {};
    EXPECT_TRUE(fgets(text, sizeof text, leased) != nullptr && std::string(text) == "keep me" &&
                fgetc(leased) == EOF);
    fclose(leased);
}

const char *const kFilterProgram = ZR7_BINARY_DIR "/rasterfilter/zr7RasterFilter";

// The filter program run as the scheduler runs it, as the filter user, but
// with no arguments: it opens the shared log, writes its first lines there
// and ends. What reached the standard error that CUPS would read.
std::string runFilterWithoutArguments(const std::string &dir)
{
    const struct passwd *filterUser = getpwuid(filterUserId());
    if (filterUser == nullptr)
        return "no filter user";
    const uid_t uid = filterUser->pw_uid;
    const gid_t gid = filterUser->pw_gid;
    const std::string errPath = dir + "/filter.stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(126);
        execl(kFilterProgram, kFilterProgram, static_cast<char *>(nullptr));
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
    return readFile(errPath);
}

// Whatever stood at the log's name before the job, the log that the
// backend leaves is the filter user's, mode 0600 with one link, as a filter
// makes it: the next filter writes its lines into it, not into the
// scheduler's log.
TEST(SharedFiles, TheLogTheBackendLeavesIsTheNextFiltersToo)
{
    struct {
        const char *what;
        bool (*plant)();
    } const cases[] = {
        {"nothing", [] { return true; }},
        {"a link", [] { return symlink(kVictim, kLog) == 0; }},
        {"a file of another user",
         [] { return rename(kVictim, kLog) == 0 && chown(kLog, kNobody, kNobody) == 0; }},
        {"root's own log, as an older backend left it",
         [] { return rename(kVictim, kLog) == 0 && chmod(kLog, 0600) == 0; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(kLog);
        ASSERT_TRUE(plantVictim());
        ASSERT_TRUE(c.plant());
        const LogJob run = runJobKeepingTheLog();
        const BackendResult &r = run.r;
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(endResult(r.log), 0) << r.log;
        struct stat st = {};
        ASSERT_EQ(lstat(kLog, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, filterUserId());
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_nlink, 1u);
        const std::string filterErr = runFilterWithoutArguments(run.tmpdir);
        EXPECT_EQ(filterErr.find("untrusted"), std::string::npos) << filterErr;
        EXPECT_EQ(readFile(kLog).rfind("korvid_rasterFilterPDF:start\n", 0), 0u) << readFile(kLog);
    }
}

// CUPS runs filters as the User of its cups-files.conf, lp when it names
// none: the hand-off file of that user prints, another's is refused (and
// waited on until the job is cancelled, as a file the filter has yet to
// replace).
TEST(SharedFiles, HandOffFileOfTheUserCupsRunsFiltersAs)
{
    struct {
        const char *config;  // nullptr: no cups-files.conf
        uid_t owner;
        bool printed;
    } const cases[] = {
        {"# the spool's owner\nUser daemon\n", kDaemon, true},
        {"User daemon\n", kLp, false},
        {nullptr, kLp, true},
        {nullptr, kDaemon, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.config ? c.config : "no cups-files.conf") + ", owner " +
                     std::to_string(c.owner));
        Job job;
        job.tmpdir = makeTempDir("job");
        job.serverRoot = makeTempDir("serverroot");
        if (c.config) {
            FILE *fp = fopen((job.serverRoot + "/cups-files.conf").c_str(), "w");
            ASSERT_NE(fp, nullptr);
            fputs(c.config, fp);
            fclose(fp);
        }
        const std::vector<uint8_t> bytes = rasterBytes({patternPage(384, 40, stripes)});
        ASSERT_TRUE(writeFileBytes(handOffPath(job), bytes.data(), bytes.size()));
        ASSERT_EQ(chown(handOffPath(job).c_str(), c.owner, c.owner), 0);
        Emulator e;
        ASSERT_TRUE(startEmulator(e, {}));
        Backend b;
        ASSERT_TRUE(startBackend(b, e, job));
        const std::string refusal = "korvid_backend: refused untrusted file " + handOffPath(job);
        if (!c.printed) {
            EXPECT_TRUE(waitForLog(refusal, kEventLimitMs));
            kill(b.pid, SIGTERM);
        }
        BackendResult r = waitBackend(b, kEventLimitMs);
        stopEmulator(e);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(labels(readTrace(e)).size(), c.printed ? 1u : 0u) << r.log;
        EXPECT_EQ(r.log.find(refusal) != std::string::npos, !c.printed) << r.log;
    }
}

}  // namespace
