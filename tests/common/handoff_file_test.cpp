// The hand-off file's name under TMPDIR and the writer's lock as the backend
// sees it.
#include "handoff_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(HandOffPath, JobIdPaddedToFiveDigitsInTmpdir)
{
    struct {
        const char *tmpdir;  // nullptr: unset
        int jobId;
        const char *path;
    } const cases[] = {
        {"/var/spool/cups/tmp", 42, "/var/spool/cups/tmp/ras-d00042-001"},
        {"/var/spool/cups/tmp", 123456, "/var/spool/cups/tmp/ras-d123456-001"},
        {nullptr, 42, "/tmp/ras-d00042-001"},
        {nullptr, 123456, "/tmp/ras-d123456-001"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        if (c.tmpdir)
            setenv("TMPDIR", c.tmpdir, 1);
        else
            unsetenv("TMPDIR");
        char path[kHandOffPathSize];
        formatHandOffPath(path, sizeof path, c.jobId);
        EXPECT_STREQ(path, c.path);
    }
    unsetenv("TMPDIR");
}

TEST(HandOffPath, LongTmpdirIsCutToTheBuffer)
{
    const std::string tmpdir(300, 'd');
    setenv("TMPDIR", tmpdir.c_str(), 1);
    char path[kHandOffPathSize];
    formatHandOffPath(path, sizeof path, 42);
    EXPECT_EQ(std::string(path), std::string(kHandOffPathSize - 1, 'd'));
    unsetenv("TMPDIR");
}

// A writer in another process: it opens the file itself, locks it, says so
// through the pipe and holds the lock until the pipe is closed.
pid_t startWriter(const char *path, int *release)
{
    int ready[2], hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(hold[1]);  // so that the parent's close ends the read below
        int fd = open(path, O_WRONLY | O_CREAT, 0600);
        char byte = lockHandOffFile(fd) == 0 ? 'y' : 'n';
        if (write(ready[1], &byte, 1) != 1)
            _exit(1);
        _exit(read(hold[0], &byte, 1) == 0 ? 0 : 1);
    }
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1 || byte != 'y')
        return -1;
    close(ready[0]);
    close(ready[1]);
    close(hold[0]);
    *release = hold[1];
    return pid;
}

TEST(HandOffLock, SeenWhileTheWriterHoldsIt)
{
    const char *path = "/dev/shm/ras-d00042-001";
    int release = -1;
    pid_t writer = startWriter(path, &release);
    ASSERT_GT(writer, 0);
    int fd = open(path, O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(handOffFileIsBeingWritten(fd));
    // The probe itself must not take the writer's lock away.
    EXPECT_TRUE(handOffFileIsBeingWritten(fd));

    close(release);
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_FALSE(handOffFileIsBeingWritten(fd));
    close(fd);
}

TEST(HandOffLock, UnlockedFileIsNotBeingWritten)
{
    const char *path = "/dev/shm/ras-d00043-001";
    int fd = open(path, O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(handOffFileIsBeingWritten(fd));
    close(fd);
}

}  // namespace
