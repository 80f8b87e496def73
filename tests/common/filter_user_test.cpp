// The user CUPS runs filters as, read from cups-files.conf as cupsd reads
// it.
#include "filter_user.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

uid_t fakeLookUp(const char *name)
{
    static const struct {
        const char *name;
        uid_t uid;
    } users[] = {{"lp", 7}, {"daemon", 1}, {"nobody", 65534}, {"root", 0}, {"print#2", 42}};
    for (const auto &u : users)
        if (strcmp(u.name, name) == 0)
            return u.uid;
    return kNoUser;
}

// The user of a cups-files.conf of this text, read from a file as the
// scheduler reads it.
uid_t userOf(const std::string &config)
{
    if (config.empty())
        return filterUserFromConfig(nullptr, fakeLookUp);
    char path[] = "/tmp/cups-files.conf.XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, config.data(), config.size()), static_cast<ssize_t>(config.size()));
    close(fd);
    cups_file_t *fp = cupsFileOpen(path, "r");
    unlink(path);
    EXPECT_NE(fp, nullptr);
    uid_t user = filterUserFromConfig(fp, fakeLookUp);
    cupsFileClose(fp);
    return user;
}

TEST(FilterUser, TakenFromTheLastUserLineCupsdAccepts)
{
    struct {
        const char *config;
        uid_t user;
    } const cases[] = {
        {"", 7},
        {"LogLevel warn\nGroup daemon\nSystemGroup daemon\n", 7},
        {"User daemon\n", 1},
        {"user daemon", 1},
        {"  USER\tnobody  \r\n", 65534},
        {"User daemon # the spool's owner\n", 1},
        {"# User daemon\n", 7},
        {"  #User daemon\n", 7},
        {"Username daemon\nUsers daemon\n", 7},
        {"User\nUser   \n", 7},
        {"User 4242\n", 4242},
        {"User daemon\nUser nobody\n", 65534},
        {"User daemon\nUser 0\n", 1},
        {"User root\n", 7},
        {"User someone-else\n", kNoUser},
        // A carriage return ends a line, and "\#" is a "#" of the value.
        {"User daemon\rUser nobody\r", 65534},
        {"# the spool's owner\rUser daemon\n", 1},
        {"User print\\#2\n", 42},
        {"User daemon\\# not a comment\n", kNoUser},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.config);
        EXPECT_EQ(userOf(c.config), c.user);
    }
}

// cupsd reads a line of at most 2047 bytes and the rest of a longer one as
// the next line, to the end of the file however long it is.
TEST(FilterUser, LongLinesAreSplitAsCupsdSplitsThem)
{
    const std::string comment = "#" + std::string(2046, 'x');
    const std::string padded = "User daemon" + std::string(2047 - 11, ' ');
    struct {
        const char *what;
        std::string config;
        uid_t user;
    } const cases[] = {
        {"a User line right after a comment's 2047 bytes", comment + "User daemon\n", 1},
        {"the split one byte into the directive", "#" + std::string(2045, 'x') + "User daemon\n", 7},
        {"a value cut at the split, the rest its own line", padded + "User nobody\n", 65534},
        {"a User line after a megabyte", std::string(1 << 20, '\n') + "User nobody\n", 65534},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(userOf(c.config), c.user);
    }
}

}  // namespace
