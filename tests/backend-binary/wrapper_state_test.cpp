// The stand-in's wrapper backend trusts its state file only when nobody but
// root or its own user can have written the file or changed a folder above
// it; it reads the one descriptor it checked.
#include "backend_harness.h"

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kWrapper = ZR7_BINARY_DIR "/printer-emulator/zr7Korvid-emulated";
constexpr uid_t kNobody = 65534;

struct WrapperRun {
    int status;
    std::string err;
};

// Runs the wrapper as a backend with the state file `state`; its standard
// error is kept in `dir`.
WrapperRun runWrapper(const std::string &dir, const std::string &state)
{
    const std::string errPath = dir + "/wrapper.err";
    pid_t pid = fork();
    if (pid == 0) {
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        std::string env0 = "PATH=/usr/bin:/bin", env1 = "ZR7_EMULATOR_STATE=" + state;
        char *const envp[] = {&env0[0], &env1[0], nullptr};
        execle(kWrapper.c_str(), "zr7Korvid", "7", "tester", "label", "1", "", nullptr, envp);
        _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(errPath)};
}

// A state file that names a testbed that is gone: a wrapper that trusts it
// gets as far as that line.
void writeState(const std::string &path)
{
    std::ofstream(path) << "UMOCKDEV_DIR=/nonexistent-testbed\nZR7_BACKEND=/bin/true\n";
    chmod(path.c_str(), 0644);
}

TEST(WrapperState, OnlyAStateFileNobodyElseCouldHaveWrittenIsRead)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant files of other owners";
    struct Case {
        const char *what;
        std::function<int(const std::string &dir, const std::string &state)> plant;
        const char *error;
    };
    const Case cases[] = {
        {"a private folder", [](auto &, auto &s) { writeState(s); return 0; }, "testbed"},
        {"a sticky folder anyone may write",
         [](auto &d, auto &s) { writeState(s); return chmod(d.c_str(), 01777); }, "testbed"},
        {"a folder anyone may change",
         [](auto &d, auto &s) { writeState(s); return chmod(d.c_str(), 0777); },
         "may be changed by others"},
        {"a folder of someone else's",
         [](auto &d, auto &s) { writeState(s); return chown(d.c_str(), kNobody, kNobody); },
         "is owned by uid 65534"},
        {"a file of someone else's",
         [](auto &, auto &s) { writeState(s); return chown(s.c_str(), kNobody, kNobody); },
         "is owned by uid 65534"},
        {"a file anyone may write",
         [](auto &, auto &s) { writeState(s); return chmod(s.c_str(), 0666); },
         "may be written by others"},
        {"a second name of a file",
         [](auto &d, auto &s) { writeState(s); return link(s.c_str(), (d + "/other").c_str()); },
         "has 2 links"},
        {"a link", [](auto &d, auto &s) {
             writeState(d + "/other");
             return symlink((d + "/other").c_str(), s.c_str());
         },
         "no state file"},
        {"a FIFO", [](auto &, auto &s) { return mkfifo(s.c_str(), 0644); }, "no state file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = makeTempDir("wrapper");
        const std::string folder = dir + "/run";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const std::string state = folder + "/emulator.state";
        ASSERT_EQ(c.plant(folder, state), 0);
        WrapperRun r = runWrapper(dir, state);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("ERROR: zr7Korvid-emulated: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

}  // namespace
