// The hand-off file's name under TMPDIR, the run start that the job options
// give, and whether its writer is still at work as the backend sees it.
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

// The run start comes from the job options as CUPS writes them, among the
// job's other attributes.
TEST(JobRunStart, TakenFromTheJobOptions)
{
    struct {
        const char *options;
        time_t start;
    } const cases[] = {
        {"", 0},
        {"PageSize=w144h72", 0},
        {"job-uuid=urn:uuid:0d2c5a0e-1b7e-3c8a-5d61-2f0b7c1e9a44 time-at-creation=1765000000 "
         "time-at-processing=1765000042 PageSize=w144h72",
         1765000042},
        {"time-at-processing='1765000042'", 1765000042},
        {"time-at-processing=soon", 0},
        {"time-at-processing=-5", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(jobRunStart(c.options), c.start);
    }
}

TEST(HandOffWriter, AtWorkWhileTheWriterHoldsItsLock)
{
    const char *path = "/dev/shm/ras-d00042-001";
    int release = -1;
    pid_t writer = startWriter(path, &release);
    ASSERT_GT(writer, 0);
    int fd = open(path, O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(handOffWriter(fd), HandOffWriter::kAtWork);
    // The probe itself must not take the writer's lock away.
    EXPECT_EQ(handOffWriter(fd), HandOffWriter::kAtWork);

    close(release);
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_EQ(handOffWriter(fd), HandOffWriter::kGone);
    close(fd);
}

// Before the writer takes its lock the file is already open for writing,
// which the lease shows; once no one holds it so, the writer is gone.
TEST(HandOffWriter, AtWorkWhileOpenForWritingWithoutTheLock)
{
    const char *path = "/dev/shm/ras-d00043-001";
    int writer = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(writer, 0);
    int fd = open(path, O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(handOffWriter(fd), HandOffWriter::kAtWork);
    close(writer);
    EXPECT_EQ(handOffWriter(fd), HandOffWriter::kGone);
    close(fd);
}

}  // namespace
