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
// A cups-files.conf is a few KiB; what lies past this is not read.
constexpr size_t kMaxConfigBytes = 256 * 1024;
constexpr const char *kBlanks = " \t\r\f\v";

std::string_view trimmed(std::string_view text)
{
    size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The value of a "User" line (the line without its comment), empty for any
// other line and for a User line without a value.
std::string_view userValue(std::string_view line)
{
    line = trimmed(line.substr(0, line.find('#')));
    size_t nameEnd = line.find_first_of(kBlanks);
    if (nameEnd == std::string_view::npos)
        return {};
    std::string_view name = line.substr(0, nameEnd);
    if (name.size() != 4 || strncasecmp(name.data(), "User", 4) != 0)
        return {};
    return trimmed(line.substr(nameEnd));
}

// The uid that a User value names; 0 for root, which cupsd refuses.
uid_t uidOfValue(std::string_view value, uid_t (*lookUp)(const char *name))
{
    const std::string text(value);
    if (isdigit(static_cast<unsigned char>(text[0])))
        return static_cast<uid_t>(strtoul(text.c_str(), nullptr, 10));
    return lookUp(text.c_str());
}

uid_t uidOfName(const char *name)
{
    const struct passwd *pw = getpwnam(name);
    return pw != nullptr ? pw->pw_uid : kNoUser;
}

// The first kMaxConfigBytes of cups-files.conf; empty when it is missing,
// unreadable or not a regular file.
std::string readCupsFilesConf()
{
    const char *root = getenv("CUPS_SERVERROOT");
    const std::string path =
        std::string(root != nullptr && root[0] != '\0' ? root : kDefaultServerRoot) + "/" +
        kCupsFilesConf;
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return text;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        text.resize(kMaxConfigBytes);
        ssize_t n, got = 0;
        while (got < static_cast<ssize_t>(kMaxConfigBytes) &&
               (n = read(fd, &text[got], kMaxConfigBytes - got)) > 0)
            got += n;
        text.resize(static_cast<size_t>(got));
    }
    close(fd);
    return text;
}

}  // namespace

uid_t filterUserFromConfig(std::string_view config, uid_t (*lookUp)(const char *name))
{
    uid_t user = lookUp(kDefaultFilterUser);
    while (!config.empty()) {
        size_t end = config.find('\n');
        std::string_view value = userValue(config.substr(0, end));
        config = end == std::string_view::npos ? std::string_view{} : config.substr(end + 1);
        if (value.empty())
            continue;
        uid_t uid = uidOfValue(value, lookUp);
        if (uid != 0)
            user = uid;
    }
    return user;
}

uid_t filterUserId()
{
    static const uid_t uid = filterUserFromConfig(readCupsFilesConf(), uidOfName);
    return uid;
}
