// Runs a command and reports its peak resident memory on standard error, last.
// The command starts from this small process rather than from the test: a child's peak counts
// the pages it shared before exec, and a child of the test would share the test's.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 126;
  const pid_t child = fork();
  if (child < 0) return 126;
  if (child == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) < 0) return 126;
  std::fprintf(stderr, "peak_memory_kib %ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
