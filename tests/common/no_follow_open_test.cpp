// Opening fixed-name files: created 0600, never through a link or into a
// file that is not a regular one, untrusted files replaced or refused.
#include "no_follow_open.h"

#include "busy_names.h"
#include "file_text.h"
#include "hidden_proc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *const kVictim = "/dev/shm/victim";
// Owners that are neither root, the filter's user nor the test's.
constexpr uid_t kNobody = 65534;
constexpr uid_t kStranger = 4242;

struct stat statOf(const char *path)
{
    struct stat st = {};
    lstat(path, &st);
    return st;
}

int openForPrintSystem(const char *path, bool truncate, UntrustedFile *untrusted = nullptr)
{
    return openRegularNoFollow(path, O_RDWR, truncate, FileOwners::kPrintSystem, untrusted);
}

class NoFollowOpen : public ::testing::Test {
protected:
    const char *path = "/dev/shm/picture";
    void SetUp() override
    {
        unlink(path);
        writeFile(kVictim, "keep me");
    }
};

TEST_F(NoFollowOpen, RegularFilesAreCreated0600KeptOrTruncated)
{
    int fd = openForPrintSystem(path, true);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "old text", 8), 8);
    close(fd);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0600u);

    fd = openForPrintSystem(path, false);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(readFile(path), "old text");

    fd = openForPrintSystem(path, true);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(readFile(path), "");
}

TEST_F(NoFollowOpen, StreamTruncatesAndWrites)
{
    writeFile(path, "a longer old text");
    FILE *fp = fopenRegularNoFollow(path, nullptr);
    ASSERT_NE(fp, nullptr);
    fputs("new", fp);
    fclose(fp);
    EXPECT_EQ(readFile(path), "new");
}

// What someone may have put at the name first.
bool plantLink(const char *path)
{
    return symlink(kVictim, path) == 0;
}
bool plantFifo(const char *path)
{
    return mkfifo(path, 0666) == 0;
}
bool plantFolder(const char *path)
{
    return mkdir(path, 0777) == 0;
}
bool plantSocket(const char *path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}
// A process that a plant leaves holding the name busy, ended after the case.
pid_t busyHolder = -1;
bool plantFifoWithBlockedReader(const char *path)
{
    return plantFifo(path) && (busyHolder = busy_names::startBlockedReader(path)) > 0;
}
bool plantLeasedFile(const char *path)
{
    writeFile(path, "leased");
    return chown(path, filterUserId(), filterUserId()) == 0 &&
           (busyHolder = busy_names::startLeaseHolder(path)) > 0;
}
bool plantRunningProgram(const char *path)
{
    return (busyHolder = busy_names::startProgramAt(path)) > 0;
}

// The victim itself, given to `owner`, moved to the name or linked there.
bool plantFileOf(const char *path, uid_t owner, bool secondName)
{
    if (chown(kVictim, owner, owner) != 0)
        return false;
    return secondName ? link(kVictim, path) == 0 : rename(kVictim, path) == 0;
}

// Nothing but a regular file of a trusted owner with one link is written,
// and nothing is followed or truncated: a file that someone else made
// first, a second name of another file, a file that cannot be opened at
// once (leased, being run), a link, a FIFO (which is never opened: a reader
// blocked on it stays blocked) or a socket gives its name up to a new file
// of our own, while the file it named keeps its bytes; a folder is refused.
// All of it holds without /proc as well (hidden while the name is opened).
void checkWhatIsPlanted(const char *path, bool withoutProc)
{
    struct {
        const char *what;
        bool (*plant)(const char *path);
        FileOwners owners;
        bool found;
        bool opened;
        mode_t type;
        uid_t owner;
        const char *why = nullptr;
    } const cases[] = {
        {"link", plantLink, FileOwners::kPrintSystem, true, true, S_IFLNK, 0},
        {"fifo", plantFifo, FileOwners::kPrintSystem, true, true, S_IFIFO, 0},
        {"fifo with a reader blocked in its open", plantFifoWithBlockedReader,
         FileOwners::kPrintSystem, true, true, S_IFIFO, 0},
        {"socket", plantSocket, FileOwners::kPrintSystem, true, true, S_IFSOCK, 0},
        {"folder", plantFolder, FileOwners::kPrintSystem, true, false, S_IFDIR, 0},
        {"someone else's file", [](const char *p) { return plantFileOf(p, kNobody, false); },
         FileOwners::kPrintSystem, true, true, S_IFREG, kNobody},
        {"the filter's user's file", [](const char *p) { return plantFileOf(p, filterUserId(), false); },
         FileOwners::kPrintSystem, false, true, S_IFREG, filterUserId()},
        {"the filter's user's file, for root only",
         [](const char *p) { return plantFileOf(p, filterUserId(), false); }, FileOwners::kThisUser,
         true, true, S_IFREG, filterUserId()},
        {"root's file with two links", [](const char *p) { return plantFileOf(p, 0, true); },
         FileOwners::kPrintSystem, true, true, S_IFREG, 0},
        {"root's file that others may read, for root only",
         [](const char *p) { return plantFileOf(p, 0, false) && chmod(p, 0644) == 0; },
         FileOwners::kThisUser, true, true, S_IFREG, 0},
        {"the filter's user's file under a lease", plantLeasedFile, FileOwners::kPrintSystem, true,
         true, S_IFREG, filterUserId(), "held under a lease"},
        {"root's program being run", plantRunningProgram, FileOwners::kPrintSystem, true, true,
         S_IFREG, 0, "being executed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(path);
        rmdir(path);
        writeFile(kVictim, "keep me");
        busyHolder = -1;
        ASSERT_TRUE(c.plant(path));
        const struct stat planted = statOf(path);
        UntrustedFile untrusted;
        int fd, openErrno;
        {
            hidden_proc::Scope noProc(withoutProc);
            ASSERT_EQ(noProc.hidden(), withoutProc);
            errno = 0;
            fd = openRegularNoFollow(path, O_RDWR, true, c.owners, &untrusted);
            openErrno = errno;
        }
        if (busyHolder > 0) {
            EXPECT_TRUE(busy_names::stillBlockedThenEnd(busyHolder)) << "released or ended";
        }
        EXPECT_EQ(untrusted.found, c.found);
        EXPECT_STREQ(untrusted.why, c.why);
        EXPECT_EQ(untrusted.replaced, c.found && c.opened);
        if (c.found) {
            EXPECT_EQ(untrusted.type, c.type);
            EXPECT_EQ(untrusted.owner, c.owner);
        }
        if (!c.opened) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(openErrno, EISDIR);
            EXPECT_TRUE(S_ISDIR(statOf(path).st_mode)) << "left as it is";
            continue;
        }
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "ours", 4), 4);
        close(fd);
        const struct stat now = statOf(path);
        EXPECT_EQ(readFile(path), "ours");
        EXPECT_TRUE(S_ISREG(now.st_mode));
        EXPECT_EQ(now.st_ino != planted.st_ino, c.found);
        if (c.found) {
            EXPECT_EQ(now.st_uid, geteuid());
            EXPECT_EQ(now.st_mode & 07777, 0600u);
        }
        if (access(kVictim, F_OK) == 0) {
            EXPECT_EQ(readFile(kVictim), "keep me");
        }
    }
    rmdir(path);
}

TEST_F(NoFollowOpen, WhatIsPlantedAtTheNameIsReplacedOrRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant files of other owners";
    checkWhatIsPlanted(path, false);
}

TEST_F(NoFollowOpen, WhatIsPlantedAtTheNameIsReplacedOrRefusedWithoutProc)
{
    if (geteuid() != 0 || getenv("ZR7_ISOLATED") == nullptr)
        GTEST_SKIP() << "needs root in a mount namespace of the test's own (isolate.sh)";
    checkWhatIsPlanted(path, true);
}

// Where the folder does not let the name be removed (a sticky one, for a
// user who does not own the file), the untrusted file is refused as it is.
int openAsNobodyInAStickyFolder()
{
    const char *folder = "/dev/shm/sticky";
    const char *file = "/dev/shm/sticky/zr7print.log";
    if (mkdir(folder, 01777) != 0 || chmod(folder, 01777) != 0)
        return 2;
    FILE *fp = fopen(file, "w");
    if (!fp)
        return 2;
    fputs("planted", fp);
    fclose(fp);
    if (chown(file, kStranger, kStranger) != 0 || chmod(file, 0666) != 0 ||
        setgid(kNobody) != 0 || setuid(kNobody) != 0)
        return 2;
    UntrustedFile untrusted;
    errno = 0;
    int fd = openRegularNoFollow(file, O_RDWR, true, FileOwners::kPrintSystem, &untrusted);
    bool refused = fd == -1 && errno == EPERM && untrusted.found && !untrusted.replaced &&
                   untrusted.owner == kStranger && untrusted.links == 1;
    return refused && readFile(file) == "planted" ? 0 : 1;
}

TEST_F(NoFollowOpen, UntrustedFileThatCannotBeRemovedIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant files of other owners";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(openAsNobodyInAStickyFolder()), ::testing::ExitedWithCode(0), "");
}

TEST(UntrustedFileLine, SaysWhatWasFoundAndWhatWasDone)
{
    testing::internal::CaptureStderr();
    logUntrustedFile("korvid_backend", "/dev/shm/b.bmp", UntrustedFile{});
    logUntrustedFile("korvid_backend", "/dev/shm/b.bmp", UntrustedFile{true, true, kNobody, 1});
    logUntrustedFile("korvid_rasterFilterPDF", "/tmp/ras-d00042-001",
                     UntrustedFile{true, false, kStranger, 2});
    logUntrustedFile("korvid_backend", "/dev/shm/c.bmp", UntrustedFile{true, true, kNobody, 1, S_IFLNK});
    logUntrustedFile("korvid_backend", "/dev/shm/zr7print.log",
                     UntrustedFile{true, false, kNobody, 2, S_IFDIR});
    logUntrustedFile("korvid_backend", "/tmp/ras-d00007-001",
                     UntrustedFile{true, false, 7, 1, S_IFREG, "made before this run of the job"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvid_backend: replaced untrusted file /dev/shm/b.bmp (owner uid 65534, 1 links)\n"
              "korvid_rasterFilterPDF: refused untrusted file /tmp/ras-d00042-001 "
              "(owner uid 4242, 2 links)\n"
              "korvid_backend: replaced untrusted link /dev/shm/c.bmp (owner uid 65534, 1 links)\n"
              "korvid_backend: refused untrusted folder /dev/shm/zr7print.log "
              "(owner uid 65534, 2 links)\n"
              "korvid_backend: refused untrusted file /tmp/ras-d00007-001 "
              "(owner uid 7, 1 links, made before this run of the job)\n");
}

}  // namespace
