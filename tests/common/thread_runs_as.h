#pragma once
// Steps of a test run as another user, in the calling thread alone: for what only a user without
// privileges meets (a folder it may not write) when the test runs as root.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace korvanetest
{

// A user without privileges, which needs no name.
constexpr uid_t unprivilegedUser = 65534;

// While it lives, the calling thread runs as the given user and group, with no other groups. The
// system keeps a thread's user and groups for the thread alone; the C library's setresuid would
// change every thread of the process, the system call changes only this one. The saved user and
// group stay root's, so that the end can go back to them.
class ThreadRunsAs
{
  public:
    explicit ThreadRunsAs(uid_t user)
    {
        groups_.resize(std::size_t(std::max(::getgroups(0, nullptr), 0)));
        groups_.resize(std::size_t(std::max(::getgroups(int(groups_.size()), groups_.data()), 0)));
        EXPECT_EQ(::syscall(SYS_setgroups, 0, nullptr), 0) << std::strerror(errno);
        EXPECT_EQ(::syscall(SYS_setresgid, user, user, 0), 0) << std::strerror(errno);
        EXPECT_EQ(::syscall(SYS_setresuid, user, user, 0), 0) << std::strerror(errno);
    }
    ~ThreadRunsAs()
    {
        EXPECT_EQ(::syscall(SYS_setresuid, 0, 0, 0), 0) << std::strerror(errno);
        EXPECT_EQ(::syscall(SYS_setresgid, 0, 0, 0), 0) << std::strerror(errno);
        EXPECT_EQ(::syscall(SYS_setgroups, groups_.size(), groups_.data()), 0) << std::strerror(errno);
        // A change of user leaves the process undumpable, its files in /proc root's alone.
        ::prctl(PR_SET_DUMPABLE, 1);
    }
    ThreadRunsAs(const ThreadRunsAs &) = delete;
    ThreadRunsAs &operator=(const ThreadRunsAs &) = delete;

  private:
    std::vector<gid_t> groups_;
};

} // namespace korvanetest
