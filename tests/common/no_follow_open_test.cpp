// Opening fixed-name files: created 0600, never through a link or into a
// file that is not a regular one, untrusted files replaced or refused.
#include "no_follow_open.h"

#include "file_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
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

// Whatever is planted at the name, nothing but a regular file is opened and
// nothing else is truncated; a FIFO must not hang the open.
TEST_F(NoFollowOpen, AnythingButARegularFileIsRefused)
{
    struct {
        const char *what;
        int (*plant)(const char *path);
        int error;
    } const cases[] = {
        {"link", [](const char *p) { return symlink(kVictim, p); }, ELOOP},
        {"fifo", [](const char *p) { return mkfifo(p, 0666); }, EINVAL},
        {"directory", [](const char *p) { return mkdir(p, 0777); }, EISDIR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(path);
        rmdir(path);
        ASSERT_EQ(c.plant(path), 0);
        errno = 0;
        EXPECT_EQ(openForPrintSystem(path, true), -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(fopenRegularNoFollow(path, nullptr), nullptr);
        EXPECT_EQ(readFile(kVictim), "keep me");
    }
    rmdir(path);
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

// A file that someone else made first, or a second name of another file,
// is never written: a new file of our own takes its name, and the planted
// file keeps its bytes.
TEST_F(NoFollowOpen, UntrustedFilesAreReplacedNotWritten)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant files of other owners";
    struct {
        const char *what;
        uid_t owner;
        bool secondName;  // the name is a hard link of the victim
        FileOwners owners;
        bool replaced;
    } const cases[] = {
        {"someone else's", kNobody, false, FileOwners::kPrintSystem, true},
        {"the filter's user's", filterUserId(), false, FileOwners::kPrintSystem, false},
        {"the filter's user's, for root only", filterUserId(), false, FileOwners::kThisUser, true},
        {"root's with two links", 0, true, FileOwners::kPrintSystem, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(path);
        writeFile(kVictim, "keep me");
        ASSERT_EQ(chown(kVictim, c.owner, c.owner), 0);
        if (c.secondName)
            ASSERT_EQ(link(kVictim, path), 0);
        else
            ASSERT_EQ(rename(kVictim, path), 0);
        const struct stat planted = statOf(path);
        UntrustedFile untrusted;
        int fd = openRegularNoFollow(path, O_RDWR, true, c.owners, &untrusted);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "ours", 4), 4);
        close(fd);
        const struct stat now = statOf(path);
        EXPECT_EQ(readFile(path), "ours");
        EXPECT_EQ(untrusted.found, c.replaced);
        EXPECT_EQ(untrusted.replaced, c.replaced);
        EXPECT_EQ(now.st_ino != planted.st_ino, c.replaced);
        if (c.replaced) {
            EXPECT_EQ(untrusted.owner, c.owner);
            EXPECT_EQ(now.st_uid, geteuid());
            EXPECT_EQ(now.st_mode & 07777, 0600u);
        }
        if (c.secondName) {
            EXPECT_EQ(readFile(kVictim), "keep me");
        }
    }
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
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvid_backend: replaced untrusted file /dev/shm/b.bmp (owner uid 65534, 1 links)\n"
              "korvid_rasterFilterPDF: refused untrusted file /tmp/ras-d00042-001 "
              "(owner uid 4242, 2 links)\n");
}

}  // namespace
