// paired_runs: times commands in turns, A B C, C B A, A B C ..., so that a burst of load on the
// machine falls on every command of a round alike, and compares each with the first command in
// the same round. A ratio of medians taken minutes apart would carry the burst into the ratio.

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view USAGE =
    "Usage: paired_runs --runs N [--warmup K] [--each-round FILE] -- COMMAND... [-- "
    "COMMAND...]...\n"
    "Runs each COMMAND (no shell; standard input and output on /dev/null) N times in rounds,\n"
    "after K untimed rounds (default 1), and prints one line per command:\n"
    "  median seconds, then for every command after the first the median over rounds of\n"
    "  (first command's seconds / this command's seconds in the same round), its 25th and\n"
    "  75th percentiles (\"-\" for the first command), then the command.\n"
    "A COMMAND's leading NAME=VALUE words are set in its environment, as a shell sets them,\n"
    "without the start of an env process in its time.\n"
    "--each-round writes FILE, a line a timed round: the seconds of each command in order.\n"
    "A command that exits with a status other than 0 stops all with status 1.\n";

[[noreturn]] void fail_usage() {
  std::fwrite(USAGE.data(), 1, USAGE.size(), stderr);
  std::exit(2);
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "paired_runs: %s\n", message.c_str());
  std::exit(1);
}

long parse_count(const char* text, long least) {
  char* end = nullptr;
  errno = 0;
  const long count = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || count < least) fail_usage();
  return count;
}

struct command {
  std::vector<char*> assignments;  // NAME=VALUE, for the child's environment
  std::vector<char*> argv;         // ends with a null pointer, as execvp wants
  std::vector<double> seconds;

  std::string text() const {
    std::string joined;
    const auto add = [&joined](const char* word) {
      if (!joined.empty()) joined += ' ';
      joined += word;
    };
    for (const char* const word : assignments) add(word);
    for (std::size_t at = 0; at + 1 < argv.size(); ++at) add(argv[at]);
    return joined;
  }
};

double now() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

// Wall time from before the fork to after the wait, the cost a user of the command sees.
double time_once(const command& run, int null_input, int null_output) {
  const double start = now();
  const pid_t child = fork();
  if (child < 0) fail(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    if (dup2(null_input, STDIN_FILENO) < 0 || dup2(null_output, STDOUT_FILENO) < 0) _exit(126);
    for (char* const assignment : run.assignments) {
      if (putenv(assignment) != 0) _exit(126);
    }
    execvp(run.argv[0], run.argv.data());
    std::fprintf(stderr, "paired_runs: cannot run %s: %s\n", run.argv[0], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) fail(std::string("waitpid: ") + std::strerror(errno));
  }
  const double elapsed = now() - start;
  if (WIFSIGNALED(status)) {
    fail("killed by signal " + std::to_string(WTERMSIG(status)) + ": " + run.text());
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("exit status " + std::to_string(WEXITSTATUS(status)) + ": " + run.text());
  }
  return elapsed;
}

// Interpolates between the two nearest values, so the median of an even count is the mean of
// the middle two.
double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const double place = fraction * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(place);
  const std::size_t above = std::min(below + 1, values.size() - 1);
  const double weight = place - static_cast<double>(below);
  return values[below] * (1 - weight) + values[above] * weight;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 0;
  long warmup = 1;
  const char* each_round = nullptr;
  int at = 1;
  for (; at < argc && std::string_view(argv[at]) != "--"; ++at) {
    const std::string_view option = argv[at];
    if (option == "--runs" && at + 1 < argc) {
      runs = parse_count(argv[++at], 1);
    } else if (option == "--warmup" && at + 1 < argc) {
      warmup = parse_count(argv[++at], 0);
    } else if (option == "--each-round" && at + 1 < argc) {
      each_round = argv[++at];
    } else {
      fail_usage();
    }
  }
  if (runs == 0) fail_usage();

  std::vector<command> commands;
  for (; at < argc; ++at) {
    if (std::string_view(argv[at]) == "--") {
      if (!commands.empty() && commands.back().argv.empty()) fail_usage();
      commands.emplace_back();
    } else {
      command& last = commands.back();
      // A word before the program with '=' in it is an assignment, as in a shell.
      const std::string_view word = argv[at];
      const std::size_t equals = word.find('=');
      if (last.argv.empty() && equals != std::string_view::npos && equals > 0) {
        last.assignments.push_back(argv[at]);
      } else {
        last.argv.push_back(argv[at]);
      }
    }
  }
  if (commands.empty() || commands.back().argv.empty()) fail_usage();
  for (command& each : commands) each.argv.push_back(nullptr);

  const int null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int null_output = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_input < 0 || null_output < 0) fail(std::string("/dev/null: ") + std::strerror(errno));

  const std::size_t count = commands.size();
  for (long round = 0; round < warmup + runs; ++round) {
    // Reversing every other round: no command always runs right after the same other one.
    for (std::size_t turn = 0; turn < count; ++turn) {
      command& run = commands[round % 2 == 0 ? turn : count - 1 - turn];
      const double seconds = time_once(run, null_input, null_output);
      if (round >= warmup) run.seconds.push_back(seconds);
    }
  }

  // Any two commands' paired ratios, not only those against the first, come from these.
  if (each_round != nullptr) {
    FILE* const rounds = std::fopen(each_round, "w");
    if (rounds == nullptr) fail(std::string(each_round) + ": " + std::strerror(errno));
    for (std::size_t round = 0; round < commands[0].seconds.size(); ++round) {
      for (std::size_t turn = 0; turn < count; ++turn) {
        std::fprintf(rounds, turn == 0 ? "%.6f" : " %.6f", commands[turn].seconds[round]);
      }
      std::fputc('\n', rounds);
    }
    if (std::fclose(rounds) != 0) fail(std::string(each_round) + ": " + std::strerror(errno));
  }

  std::printf("# median_s first/this p25 p75 command\n");
  const std::vector<double>& first = commands[0].seconds;
  for (const command& each : commands) {
    std::printf("%.6f", percentile(each.seconds, 0.5));
    if (&each == &commands[0]) {
      std::printf(" - - -");
    } else {
      std::vector<double> ratios;
      for (std::size_t round = 0; round < first.size(); ++round) {
        ratios.push_back(first[round] / each.seconds[round]);
      }
      std::printf(" %.4f %.4f %.4f", percentile(ratios, 0.5), percentile(ratios, 0.25),
                  percentile(ratios, 0.75));
    }
    std::printf(" %s\n", each.text().c_str());
  }
  return 0;
}
