// The record of the raw dumps that the backend made in /dev/shm, so that a
// later job removes them, and nothing else. A mark on the dumps themselves
// would need a privilege that root in a container lacks (an extended
// attribute of the trusted namespace needs CAP_SYS_ADMIN, and ramfs has no
// attributes at all); the record needs none: it is a file of root's own
// beside the dumps, and lists each dump with the very file that it was
// when it was written.
#pragma once

#include <cstddef>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>

// A raw dump's name in kShmDir, from its picture's w, h and BMP stride.
constexpr const char *kDumpNameFormat = "%d_%d_%d.data";
constexpr int kDumpNameSize = 48;  // three numbers and ".data"
// The record's name in kShmDir.
extern const char *const kDumpRecordName;  // "zr7print.dumps"

// One dump as the record lists it.
struct RecordedDump {
    char name[kDumpNameSize];
    dev_t device;
    ino_t inode;
    struct timespec changed;  // its status change time: a file changed since is not taken
};

// True for a name that saveImage gives a raw dump: three numbers as "%d"
// writes them, and nothing more.
bool isRawDumpName(const char *name);

// The record's line for `dump`, newline included, in `line`; its length.
int formatRecordLine(const RecordedDump &dump, char *line, size_t size);
// The dump of one record line (without its newline); false for a line that
// lists anything but a raw dump.
bool parseRecordLine(const char *line, RecordedDump *dump);
// True when `st`, looked at without following a link, is the file that the
// record lists for `dump`: the same file, unchanged since, still this
// program's own private file with one link.
bool isRecordedFile(const RecordedDump &dump, const struct stat &st);

// Lists the dump `name` in kShmDir, the file just written through `fd`, in
// place of what the record listed under that name. False when it cannot be
// listed: the record cannot be opened or written, or is full
// (kMaxRecordedDumps).
bool recordDump(const char *name, int fd);

// Removes every dump that the record lists and that is still the file it
// was, and empties the record.
void removeRecordedDumps();
