// Starts a program for the run benches and reports its exit status, its time and its own peak
// memory: norvex_bench_launcher REPORT DIR PROGRAM ARGS... runs PROGRAM ARGS in DIR with its
// standard output to /dev/null and writes "status ms maxrss_kB" to REPORT.
//
// A child's ru_maxrss starts from the memory of the process it was forked from, and exec keeps
// it (vfork and posix_spawn too): started from the bench, whose databases and pages fill a
// hundred megabytes, the program would seem to use that much. Forked from this small process,
// its peak is its own.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s REPORT DIR PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    if (chdir(argv[2]) != 0) _exit(126);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execv(argv[3], argv + 3);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 1;
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) return 1;
  std::fprintf(report, "%d %.3f %ld\n", code, ms, usage.ru_maxrss);
  return std::fclose(report) == 0 ? 0 : 1;
}
