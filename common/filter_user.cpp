// The user CUPS runs filters as, read from cups-files.conf once a process.
#include "filter_user.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// cupsd's default when cups-files.conf names no user.
constexpr const char *kDefaultFilterUser = "lp";
constexpr const char *kDefaultServerRoot = "/etc/cups";
constexpr const char *kCupsFilesConf = "cups-files.conf";
// The scheduler reads its configuration a line of at most this many bytes
// at a time: the rest of a longer line is read as the next line.
constexpr int kConfigLineSize = 2048;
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

// cups-files.conf as a stream; null when it is missing, unreadable or not
// a regular file.
FILE *openCupsFilesConf()
{
    const char *root = getenv("CUPS_SERVERROOT");
    const std::string path =
        std::string(root != nullptr && root[0] != '\0' ? root : kDefaultServerRoot) + "/" +
        kCupsFilesConf;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    FILE *fp = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "r") : nullptr;
    if (fp == nullptr)
        close(fd);
    return fp;
}

uid_t filterUserOfFile()
{
    FILE *config = openCupsFilesConf();
    uid_t user = filterUserFromConfig(config, uidOfName);
    if (config != nullptr)
        fclose(config);
    return user;
}

}  // namespace

uid_t filterUserFromConfig(FILE *config, uid_t (*lookUp)(const char *name))
{
    uid_t user = lookUp(kDefaultFilterUser);
    char line[kConfigLineSize];
    // fgets stops after a newline or once the buffer is full, as the
    // scheduler's reader does: a longer line goes on as a line of its own.
    while (config != nullptr && fgets(line, sizeof line, config) != nullptr) {
        std::string_view value = userValue(std::string_view(line, strcspn(line, "\n")));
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
    static const uid_t uid = filterUserOfFile();
    return uid;
}
