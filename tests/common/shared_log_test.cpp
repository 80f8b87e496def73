#include "shared_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kLogPath = "/dev/shm/zr7print.log";
const char *const kVictim = "/dev/shm/victim";

std::string readFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const char *path, const char *text)
{
    FILE *fp = fopen(path, "w");
    ASSERT_NE(fp, nullptr);
    fputs(text, fp);
    fclose(fp);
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

TEST_F(NoFollowOpen, RegularFilesAreCreatedKeptOrTruncated)
{
    int fd = openRegularNoFollow(path, O_RDWR, 0666, true);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "old text", 8), 8);
    close(fd);

    fd = openRegularNoFollow(path, O_RDWR, 0666, false);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(readFile(path), "old text");

    fd = openRegularNoFollow(path, O_RDWR, 0666, true);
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
        EXPECT_EQ(openRegularNoFollow(path, O_RDWR, 0666, true), -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(fopenRegularNoFollow(path), nullptr);
        EXPECT_EQ(readFile(kVictim), "keep me");
    }
    rmdir(path);
}

TEST_F(NoFollowOpen, StreamTruncatesAndWrites)
{
    writeFile(path, "a longer old text");
    FILE *fp = fopenRegularNoFollow(path);
    ASSERT_NE(fp, nullptr);
    fputs("new", fp);
    fclose(fp);
    EXPECT_EQ(readFile(path), "new");
}

// Each case runs in a child, since the shared log takes over standard error.
class SharedLog : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

int logIntoSharedLog()
{
    writeFile(kLogPath, "lines of the program before\n");
    openSharedLog();
    fprintf(stderr, "korvid_backend: start,argc = 6\n");
    return readFile(kLogPath) == "korvid_backend: start,argc = 6\n" ? 0 : 1;
}

TEST_F(SharedLog, TruncatesTheLogAndTakesOverStandardError)
{
    EXPECT_EXIT(exit(logIntoSharedLog()), ::testing::ExitedWithCode(0), "");
}

// With a link planted at the log's name, standard error stays where it was
// and the link's target is untouched.
int logBesideAPlantedLink()
{
    writeFile(kVictim, "keep me");
    unlink(kLogPath);
    if (symlink(kVictim, kLogPath) != 0)
        return 2;
    openSharedLog();
    fprintf(stderr, "still on the old standard error\n");
    return readFile(kVictim) == "keep me" ? 0 : 1;
}

TEST_F(SharedLog, LinkPlantedAtTheLogIsNotFollowed)
{
    EXPECT_EXIT(exit(logBesideAPlantedLink()), ::testing::ExitedWithCode(0),
                "still on the old standard error");
}

}  // namespace
