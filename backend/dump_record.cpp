// The record of the backend's raw dumps in /dev/shm: root's own private file
// there, one line a dump, read and rewritten under a lock, since the
// backends of two queues may write their dumps at once.
#include "dump_record.h"

#include "no_follow_open.h"
#include "printer_limits.h"
#include "shared_log.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

const char *const kDumpRecordName = "zr7print.dumps";

namespace {

// A line: the name, four numbers of at most 20 digits and a sign each,
// blanks and the newline.
constexpr int kRecordLineSize = kDumpNameSize + 4 * 22 + 1;
constexpr size_t kRecordSize = size_t{kMaxRecordedDumps} * kRecordLineSize;
// sscanf's width for the name: kDumpNameSize - 1.
constexpr const char *kRecordLineFormat = "%47s %ju %ju %jd %ld%n";
static_assert(kDumpNameSize == 48, "the name's width in kRecordLineFormat");

struct DumpList {
    RecordedDump dumps[kMaxRecordedDumps];
    int count;
};

void shmPath(const char *name, char (&path)[PATH_MAX])
{
    snprintf(path, sizeof path, "%s/%s", kShmDir, name);
}

// The record, locked against the other backends (only root can open it to
// hold the lock, and a backend holds it only while it reads and rewrites
// the record); -1 when it cannot be opened: anything at its name but the
// backend's own private file is replaced, with one line, or refused (a
// folder).
int openLockedRecord()
{
    char path[PATH_MAX];
    shmPath(kDumpRecordName, path);
    UntrustedFile untrusted;
    int fd = openRegularNoFollow(path, O_RDWR, false, FileOwners::kThisUser, &untrusted);
    logUntrustedFile(kBackendLogName, path, untrusted);
    if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The dumps that the record lists, at most kMaxRecordedDumps; a line that
// lists no dump is left out.
DumpList readRecord(int fd)
{
    char text[kRecordSize + 1];
    const ssize_t length = pread(fd, text, kRecordSize, 0);
    text[length > 0 ? length : 0] = '\0';
    DumpList list{};
    char *rest = nullptr;
    for (char *line = strtok_r(text, "\n", &rest); line != nullptr && list.count < kMaxRecordedDumps;
         line = strtok_r(nullptr, "\n", &rest)) {
        if (parseRecordLine(line, &list.dumps[list.count]))
            list.count++;
    }
    return list;
}

// Written over the record in place and then cut to length: a record that
// does not grow needs no room that a full /dev/shm could refuse.
bool writeRecord(int fd, const DumpList &list)
{
    char text[kRecordSize];
    size_t length = 0;
    for (int i = 0; i < list.count; ++i) {
        const int n = formatRecordLine(list.dumps[i], text + length, sizeof text - length);
        if (n < 0 || static_cast<size_t>(n) >= sizeof text - length)
            return false;
        length += static_cast<size_t>(n);
    }
    return pwrite(fd, text, length, 0) == static_cast<ssize_t>(length) &&
           ftruncate(fd, static_cast<off_t>(length)) == 0;
}

// True when the file at the dump's name is still the one listed.
bool stillRecorded(const RecordedDump &dump)
{
    char path[PATH_MAX];
    shmPath(dump.name, path);
    struct stat st;
    return lstat(path, &st) == 0 && isRecordedFile(dump, st);
}

}  // namespace

bool isRawDumpName(const char *name)
{
    int w, h, stride;
    if (sscanf(name, kDumpNameFormat, &w, &h, &stride) != 3)
        return false;
    char canonical[kDumpNameSize];
    snprintf(canonical, sizeof canonical, kDumpNameFormat, w, h, stride);
    return strcmp(canonical, name) == 0;
}

int formatRecordLine(const RecordedDump &dump, char *line, size_t size)
{
    return snprintf(line, size, "%s %ju %ju %jd %ld\n", dump.name,
                    static_cast<uintmax_t>(dump.device), static_cast<uintmax_t>(dump.inode),
                    static_cast<intmax_t>(dump.changed.tv_sec), dump.changed.tv_nsec);
}

bool parseRecordLine(const char *line, RecordedDump *dump)
{
    uintmax_t device, inode;
    intmax_t seconds;
    long nanoseconds;
    int length = 0;
    RecordedDump parsed{};
    if (sscanf(line, kRecordLineFormat, parsed.name, &device, &inode, &seconds, &nanoseconds,
               &length) != 5 ||
        line[length] != '\0' || !isRawDumpName(parsed.name))
        return false;
    parsed.device = static_cast<dev_t>(device);
    parsed.inode = static_cast<ino_t>(inode);
    parsed.changed = {static_cast<time_t>(seconds), nanoseconds};
    *dump = parsed;
    return true;
}

bool isRecordedFile(const RecordedDump &dump, const struct stat &st)
{
    return checkFileStatus(st, FileOwners::kThisUser) == 0 && st.st_dev == dump.device &&
           st.st_ino == dump.inode && st.st_ctim.tv_sec == dump.changed.tv_sec &&
           st.st_ctim.tv_nsec == dump.changed.tv_nsec;
}

bool recordDump(const char *name, int fd)
{
    RecordedDump dump{};
    struct stat st;
    if (!isRawDumpName(name) || fstat(fd, &st) != 0)
        return false;
    snprintf(dump.name, sizeof dump.name, "%s", name);
    dump.device = st.st_dev;
    dump.inode = st.st_ino;
    dump.changed = st.st_ctim;
    const int recordFd = openLockedRecord();
    if (recordFd < 0)
        return false;
    // What the record listed, but for dumps that are gone or changed since.
    const DumpList listed = readRecord(recordFd);
    DumpList kept{};
    for (int i = 0; i < listed.count; ++i) {
        if (strcmp(listed.dumps[i].name, name) != 0 && stillRecorded(listed.dumps[i]))
            kept.dumps[kept.count++] = listed.dumps[i];
    }
    bool recorded = kept.count < kMaxRecordedDumps;
    if (recorded) {
        kept.dumps[kept.count++] = dump;
        recorded = writeRecord(recordFd, kept);
    }
    close(recordFd);
    return recorded;
}

void removeRecordedDumps()
{
    const int fd = openLockedRecord();
    if (fd < 0)
        return;
    const DumpList listed = readRecord(fd);
    for (int i = 0; i < listed.count; ++i) {
        char path[PATH_MAX];
        shmPath(listed.dumps[i].name, path);
        if (stillRecorded(listed.dumps[i]))
            unlink(path);
    }
    // A record that cannot be emptied lists files that are gone now: the
    // next recording drops them.
    writeRecord(fd, DumpList{});
    close(fd);
}
