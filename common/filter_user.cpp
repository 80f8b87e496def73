// The user CUPS runs filters as, read from cups-files.conf once a process.
#include "filter_user.h"

#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// cupsd's default when cups-files.conf names no user.
constexpr const char *kDefaultFilterUser = "lp";
constexpr const char *kDefaultServerRoot = "/etc/cups";
constexpr const char *kCupsFilesConf = "cups-files.conf";
// The scheduler reads its configuration into a buffer of this many bytes:
// the rest of a longer line is read as the next line.
constexpr int kConfigLineSize = 2048;

// The uid that a User value names; 0 for root, which cupsd refuses.
uid_t uidOfValue(const char *value, uid_t (*lookUp)(const char *name))
{
    if (isdigit(static_cast<unsigned char>(value[0])))
        return static_cast<uid_t>(strtoul(value, nullptr, 10));
    return lookUp(value);
}

uid_t uidOfName(const char *name)
{
    const struct passwd *pw = getpwnam(name);
    return pw != nullptr ? pw->pw_uid : kNoUser;
}

// cups-files.conf, opened as the scheduler's reader; null when it is
// missing, unreadable or not a regular file.
cups_file_t *openCupsFilesConf()
{
    const char *root = getenv("CUPS_SERVERROOT");
    const std::string path =
        std::string(root != nullptr && root[0] != '\0' ? root : kDefaultServerRoot) + "/" +
        kCupsFilesConf;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    cups_file_t *fp = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? cupsFileOpenFd(fd, "r") : nullptr;
    if (fp == nullptr)
        close(fd);
    return fp;
}

uid_t filterUserOfFile()
{
    cups_file_t *config = openCupsFilesConf();
    uid_t user = filterUserFromConfig(config, uidOfName);
    if (config != nullptr)
        cupsFileClose(config);
    return user;
}

}  // namespace

uid_t filterUserFromConfig(cups_file_t *config, uid_t (*lookUp)(const char *name))
{
    uid_t user = lookUp(kDefaultFilterUser);
    char line[kConfigLineSize];
    char *value = nullptr;
    int lineNumber = 0;
    while (config != nullptr &&
           cupsFileGetConf(config, line, sizeof line, &value, &lineNumber) != nullptr) {
        if (strcasecmp(line, "User") != 0 || value == nullptr)
            continue;
        uid_t uid = uidOfValue(value, lookUp);
        if (uid != 0)
            user = uid;
    }
    return user;
}

uid_t filterUserId()
{
    static const uid_t uid = filterUserOfFile();
    return uid;
}
