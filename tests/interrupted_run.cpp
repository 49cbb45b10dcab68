// Runs the driver in this process with a no-op SIGALRM handler firing every 50 microseconds.
// The handler has no SA_RESTART, so blocked reads and writes return EINTR or a short count.
// It must be in-process: exec resets a handled signal to its default, and an ignored one
// interrupts nothing.

#include <signal.h>
#include <sys/time.h>

int wordfmt_main(int argc, char** argv);

namespace {

void ignore_the_alarm(int) {}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action {};
  action.sa_handler = ignore_the_alarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  if (sigaction(SIGALRM, &action, nullptr) != 0) return 126;
  const itimerval every_50_microseconds{{0, 50}, {0, 50}};
  if (setitimer(ITIMER_REAL, &every_50_microseconds, nullptr) != 0) return 126;
  return wordfmt_main(argc, argv);
}
