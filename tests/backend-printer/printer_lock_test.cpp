// The job's hold on the printer: a job waits while another process holds
// the printer, tells CUPS so, and ends the wait when the printer is free or
// the job is cancelled; a lock that cannot be trusted or had leaves the job
// printing without it, said once. Runs on the private lock folder that
// tests/isolate.sh mounts, never on the machine's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "job_state.h"
#include "printer_lock.h"

namespace {

const std::string kLockPath = std::string(kPrinterLockFolder) + "/" + kPrinterLockName;

class PrinterLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || getenv("ZR7_ISOLATED") == nullptr)
            GTEST_SKIP() << "needs root in the private mount namespace of tests/isolate.sh";
        bSysCancel = 0;
    }

    void TearDown() override
    {
        bSysCancel = 0;
        unlink(kLockPath.c_str());
        chmod(kPrinterLockFolder, 0700);
    }
};

// Runs `call` with standard error going into a pipe whose lines `onLine`
// sees as they come; what reached standard error.
std::string withStderrLines(const std::function<void()> &call,
                            const std::function<void(const std::string &)> &onLine)
{
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    int saved = dup(STDERR_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[1]);
    std::string text;
    std::thread reader([&] {
        char c;
        std::string line;
        while (read(pipeFds[0], &c, 1) == 1) {
            text += c;
            line += c;
            if (c == '\n') {
                onLine(line);
                line.clear();
            }
        }
    });
    call();
    dup2(saved, STDERR_FILENO);
    close(saved);
    reader.join();
    close(pipeFds[0]);
    return text;
}

// Another job's backend: a child process that holds the printer until a
// byte comes on `release` (or it is closed).
struct OtherJob {
    pid_t pid = -1;
    int release = -1;
};

OtherJob otherJobHoldingThePrinter()
{
    int held[2], release[2];
    EXPECT_EQ(pipe(held), 0);
    EXPECT_EQ(pipe(release), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(held[0]);
        close(release[1]);
        PrinterHold hold;
        holdPrinter(&hold);
        char c = hold.fd >= 0 ? 'h' : 'x';
        if (write(held[1], &c, 1) != 1 || read(release[0], &c, 1) < 0)
            _exit(1);
        releasePrinter(&hold);
        _exit(0);
    }
    close(held[1]);
    close(release[0]);
    char c = 0;
    EXPECT_EQ(read(held[0], &c, 1), 1);
    EXPECT_EQ(c, 'h') << "the other job did not get the printer";
    close(held[0]);
    return {pid, release[1]};
}

void endOtherJob(OtherJob *other)
{
    close(other->release);
    int status = 0;
    waitpid(other->pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

const char kWaitStarts[] = "STATE: +connecting-to-device\n"
                           "INFO: The printer is in use by another job, this job waits for it\n";

// The wait ends when the other job gives the printer up, or when this one
// is cancelled; either way its reason and message go with it.
TEST_F(PrinterLockTest, AJobWaitsWhileAnotherHoldsThePrinter)
{
    struct Case {
        const char *what;
        bool cancel;  // this job is cancelled (else the other one ends)
        bool held;
        const char *waitEnds;
    } cases[] = {
        {"the other job ends", false, true,
         "STATE: -connecting-to-device\nINFO: The printer is free, this job prints\n"},
        {"this job is cancelled", true, false,
         "STATE: -connecting-to-device\nINFO: The job is cancelled, it no longer waits for the printer\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OtherJob other = otherJobHoldingThePrinter();
        PrinterHold hold;
        bool held = false;
        std::string said = withStderrLines(
            [&] { held = holdPrinter(&hold); },
            [&](const std::string &line) {
                if (line != "STATE: +connecting-to-device\n")
                    return;
                if (c.cancel) {
                    bSysCancel = 1;
                } else {
                    char go = 'r';
                    EXPECT_EQ(write(other.release, &go, 1), 1);
                }
            });
        EXPECT_EQ(held, c.held);
        EXPECT_EQ(hold.fd >= 0, c.held);
        EXPECT_EQ(said, std::string(kWaitStarts) + c.waitEnds);
        releasePrinter(&hold);
        EXPECT_EQ(hold.fd, -1);
        endOtherJob(&other);
        bSysCancel = 0;
    }
}

// A job that holds the printer keeps it from page to page without a word,
// and another takes it at once when it is given up.
TEST_F(PrinterLockTest, TheHoldLastsUntilItIsGivenUp)
{
    PrinterHold first, second;
    std::string said = withStderrLines(
        [&] {
            ASSERT_TRUE(holdPrinter(&first));
            int fd = first.fd;
            ASSERT_TRUE(holdPrinter(&first));
            EXPECT_EQ(first.fd, fd);
            releasePrinter(&first);
            ASSERT_TRUE(holdPrinter(&second));
        },
        [](const std::string &) {});
    EXPECT_EQ(said, "");
    EXPECT_GE(second.fd, 0);
    releasePrinter(&second);

    struct stat st;
    ASSERT_EQ(lstat(kLockPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
}

// What else may stand at the lock's place: the job prints without a hold,
// and says so once (the log's line and CUPS's), however many pages follow;
// nothing planted is opened for writing or changed.
TEST_F(PrinterLockTest, ALockThatCannotBeTrustedIsNotUsed)
{
    const std::string elsewhere = std::string(kPrinterLockFolder) + "/elsewhere";
    struct Case {
        const char *what;
        std::function<void()> plant;
        const char *why;
    } cases[] = {
        {"a folder others may write", [] { chmod(kPrinterLockFolder, 0777); },
         "its folder is not root's alone"},
        {"a link", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), kLockPath.c_str()), 0); },
         strerror(ELOOP)},
        {"a FIFO", [] { ASSERT_EQ(mkfifo(kLockPath.c_str(), 0600), 0); },
         "not root's own file with one link"},
        {"a file with two links",
         [&] {
             close(open(elsewhere.c_str(), O_CREAT | O_WRONLY, 0600));
             ASSERT_EQ(link(elsewhere.c_str(), kLockPath.c_str()), 0);
         },
         "not root's own file with one link"},
        {"a file of another user",
         [] {
             close(open(kLockPath.c_str(), O_CREAT | O_WRONLY, 0600));
             ASSERT_EQ(chown(kLockPath.c_str(), 1, 1), 0);
         },
         "not root's own file with one link"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        PrinterHold hold;
        std::string said = withStderrLines(
            [&] {
                EXPECT_TRUE(holdPrinter(&hold));
                EXPECT_TRUE(holdPrinter(&hold)) << "the next page";
            },
            [](const std::string &) {});
        EXPECT_EQ(hold.fd, -1);
        EXPECT_EQ(said, "korvid_backend: printer lock " + kLockPath + " cannot be used (" +
                            c.why + "), printing without it\n"
                            "WARNING: The printer cannot be held for this job alone (" + c.why +
                            "), so labels of jobs of other queues for this printer may come "
                            "between its labels\n");
        TearDown();
        unlink(elsewhere.c_str());
    }
}

}  // namespace
