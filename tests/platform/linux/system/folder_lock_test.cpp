#include "platform/linux/system/folder_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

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
  fs::create_directory(dir / "taken.lock");
  EXPECT_EQ(LockForLifetime(dir / "taken.lock"), FolderLock::kUnavailable);
}

}  // namespace
}  // namespace norvex
