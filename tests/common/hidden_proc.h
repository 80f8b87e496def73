// /proc out of sight, as in a container or a chroot that has none: an empty
// tmpfs mounted over it. Needs root and a mount namespace of the caller's
// own, where the mount changes nothing outside.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace hidden_proc {

inline bool mountOverProc()
{
    return mount("tmpfs", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k") == 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
constexpr bool kSanitizedBuild = __has_feature(address_sanitizer);
#else
constexpr bool kSanitizedBuild = false;
#endif

// For a child about to run a program: a mount namespace of its own, then
// /proc hidden in it for good. The runtime of a sanitized build reads /proc
// itself (its options, the leak check's threads), so there only the
// process's own links to its descriptors go, which is all of /proc that
// the programs use.
inline bool hideInNewNamespace()
{
    char hidden[64] = "/proc";
    if (kSanitizedBuild)
        snprintf(hidden, sizeof hidden, "/proc/%d/fd", static_cast<int>(getpid()));
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", hidden, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k") == 0;
}

// /proc hidden while it lives, when asked to `hide` it, in a test binary
// that isolate.sh runs in a private mount namespace (hidden stays false
// anywhere else).
class Scope {
public:
    explicit Scope(bool hide)
        : hidden_(hide && getenv("ZR7_ISOLATED") != nullptr && mountOverProc())
    {
    }
    ~Scope()
    {
        if (hidden_)
            umount("/proc");
    }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
    bool hidden() const { return hidden_; }

private:
    bool hidden_;
};

}  // namespace hidden_proc
