// The backend program started as CUPS starts it: with the job's arguments it
// runs and logs; with fewer (the scheduler listing devices) it does nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "filter_user.h"

namespace {

const char *const kBackend = ZR7_BINARY_DIR "/backend/zr7Korvid";
const char *const kSharedLog = "/dev/shm/zr7print.log";

struct BackendRun {
    int status;
    std::string output;  // standard output and standard error together
};

BackendRun runBackend(std::vector<std::string> args)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        std::vector<char *> argv;
        args.insert(args.begin(), kBackend);
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(kBackend, argv.data());
        _exit(127);
    }
    close(fds[1]);
    BackendRun run;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        run.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, &run.status, 0);
    return run;
}

std::string readFile(const char *path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(BackendArguments, FewerThanTheJobsArgumentsDoNothing)
{
    unlink(kSharedLog);
    for (size_t n : {0, 1, 4}) {
        std::vector<std::string> args(n, "1");
        BackendRun run = runBackend(args);
        ASSERT_TRUE(WIFEXITED(run.status)) << n;
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << n;
        EXPECT_EQ(run.output, "") << n;
        struct stat st;
        EXPECT_NE(stat(kSharedLog, &st), 0) << "shared log touched with " << n << " arguments";
    }
}

TEST(BackendArguments, AJobRunsAndEndsWithItsEndLine)
{
    // A hand-off file of the filter's user, of 16 bytes: the synchronisation
    // word and part of a header, which nobody is writing any more: no page,
    // the job ends.
    char dir[] = "/tmp/zr7-args-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/ras-d00007-001";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(fchown(fd, filterUserId(), filterUserId()), 0);
    ASSERT_EQ(write(fd, "3SaR000000000000", 16), 16);
    close(fd);
    setenv("TMPDIR", dir, 1);
    unsetenv("PPD");
    BackendRun run = runBackend({"7", "user", "title", "1", ""});
    unlink(path.c_str());
    rmdir(dir);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    std::string log = readFile(kSharedLog);
    EXPECT_NE(log.find("korvid_backend: tmpfile = " + path + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("korvid_backend: end, return = 0, fd = "), std::string::npos) << log;
}

}  // namespace
