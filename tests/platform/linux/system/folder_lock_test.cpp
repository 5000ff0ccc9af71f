#include "platform/linux/system/folder_lock.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

TEST(FolderLockTest, OneHolderAtATimeAndTheLockDiesWithItsProcess) {
  TempDir dir;
  const fs::path file = dir / "norvex4.lock";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const char held = LockForLifetime(file) == FolderLock::kHeld ? 'y' : 'n';
    [[maybe_unused]] const ssize_t n = write(ready[1], &held, 1);
    pause();
    _exit(0);
  }
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  EXPECT_EQ(held, 'y');
  EXPECT_EQ(LockForLifetime(file), FolderLock::kTaken);
  EXPECT_EQ(LockForLifetime(file), FolderLock::kTaken);  // a refused try leaves nothing held
  // A holder killed outright still lets go.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(LockForLifetime(file), FolderLock::kHeld);
  EXPECT_EQ(LockForLifetime(file), FolderLock::kTaken);  // another open of the file is another run
}

// A run started as a user who owns neither the folder nor its lock file (nobody, when the tests
// run as root): what it got, and it holds that until it is killed.
class OtherUsersRun {
 public:
  explicit OtherUsersRun(const fs::path& lock) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      constexpr uid_t kNobody = 65534;
      if (geteuid() == 0 &&
          (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
        _exit(1);
      }
      std::string reason;
      const FolderLock got = LockForLifetime(lock, &reason);
      const char c = got == FolderLock::kHeld ? 'h' : got == FolderLock::kTaken ? 't' : 'u';
      const char told = got != FolderLock::kUnavailable || !reason.empty() ? c : '?';
      [[maybe_unused]] const ssize_t n = write(ready[1], &told, 1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    if (read(ready[0], &got_, 1) != 1) got_ = 'x';
    close(ready[0]);
  }
  ~OtherUsersRun() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  OtherUsersRun(const OtherUsersRun&) = delete;
  OtherUsersRun& operator=(const OtherUsersRun&) = delete;
  // 'h' held, 't' taken by another, 'u' no lock to be had (with its reason).
  char got() const { return got_; }

 private:
  pid_t pid_ = -1;
  char got_ = 0;
};

TEST(FolderLockTest, ALockFileOrFolderThatCannotBeWrittenStillKeepsASecondRunOut) {
  struct Case {
    const char* what;
    bool lock_file;          // norvex4.lock exists, readable by all, writable by nobody
    fs::perms folder_perms;  // of the working folder, owned by the tests' user
    char first;
    char second;
  };
  using P = fs::perms;
  const P read_only = P::owner_read | P::owner_exec | P::group_read | P::group_exec |
                      P::others_read | P::others_exec;
  const P open_to_all = read_only | P::owner_write;
  const P exec_only = P::owner_exec | P::group_exec | P::others_exec;
  for (const Case& c : {
           Case{"a lock file of another user", true, open_to_all, 'h', 't'},
           Case{"a read-only folder without a lock file", false, read_only, 'h', 't'},
           Case{"a folder that can be neither read nor written", false, exec_only, 'u', 'u'},
       }) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path folder = dir / "work";
    fs::create_directory(folder);
    const fs::path lock = folder / "norvex4.lock";
    if (c.lock_file) {
      WriteFile(lock, "");
      fs::permissions(lock, P::owner_read | P::group_read | P::others_read);
    }
    fs::permissions(folder, c.folder_perms);
    {
      OtherUsersRun first(lock);
      EXPECT_EQ(first.got(), c.first);
      OtherUsersRun second(lock);
      EXPECT_EQ(second.got(), c.second);
    }
    // Once the first has ended, the next run has the folder.
    if (c.first == 'h') {
      EXPECT_EQ(OtherUsersRun(lock).got(), 'h');
    }
    fs::permissions(folder, open_to_all);
  }
}

}  // namespace
}  // namespace norvex
