// grown_cat: cat that first grows the pipe on its standard output to 1 MiB, as wordfmt grows its
// own, and copies in blocks of that size: the floor a pipe is measured against, so that a ratio
// shows the tool's cost and not the pipe's size.
// Usage: grown_cat [FILE]   (standard input without one)

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  constexpr int LARGE_PIPE = 1 << 20;
  const int input = argc > 1 ? open(argv[1], O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
  if (input < 0) {
    std::perror(argv[1]);
    return 1;
  }
#ifdef F_SETPIPE_SZ
  const int size = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
  if (size >= 0 && size < LARGE_PIPE) fcntl(STDOUT_FILENO, F_SETPIPE_SZ, LARGE_PIPE);
#endif
  std::vector<char> block(LARGE_PIPE);
  for (;;) {
    const ssize_t got = read(input, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::perror("read");
      return 1;
    }
    if (got == 0) return 0;
    for (ssize_t done = 0; done < got;) {
      const ssize_t written = write(STDOUT_FILENO, block.data() + done, got - done);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        std::perror("write");
        return 1;
      }
      done += written;
    }
  }
}
