// The user CUPS runs filters as, read from the text of cups-files.conf as
// cupsd reads it.
#include "filter_user.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uid_t fakeLookUp(const char *name)
{
    static const struct {
        const char *name;
        uid_t uid;
    } users[] = {{"lp", 7}, {"daemon", 1}, {"nobody", 65534}, {"root", 0}};
    for (const auto &u : users)
        if (strcmp(u.name, name) == 0)
            return u.uid;
    return kNoUser;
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
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.config);
        EXPECT_EQ(filterUserFromConfig(c.config, fakeLookUp), c.user);
    }
}

}  // namespace
