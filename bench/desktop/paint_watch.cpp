// Starts a program and watches the X screen for its first meaningful paint: the moment a few
// probe points first show their settled colours. It reads the screen, not the program, so it
// measures the real app and the baseline window the same way and adds no driver of its own.
//
// Usage:
//   velmora-bench-paint-watch --probes X,Y[;X,Y…] [--expect RRGGBB[,RRGGBB…]] [--settle MS]
//                             [--env NAME=VALUE]… -- PROGRAM [ARGS…]
// Prints, one per line:
//   pid N            the program's pid, right after it started
//   paint_ms T       with --expect: milliseconds from exec to all probes showing their colours
//   colours C,C,…    with --settle: the probes' colours MS milliseconds after exec (calibration)
// Then it waits until its standard input closes (the caller measures meanwhile), ends the
// program (SIGTERM, then SIGKILL after 3 s) and exits. If the program ends first, it exits 1.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Probe {
  int x = 0;
  int y = 0;
};

struct Options {
  std::vector<Probe> probes;
  std::vector<unsigned long> expected;  // 0xRRGGBB
  std::optional<int> settle_ms;
  std::vector<std::string> env;  // NAME=VALUE for the program only
  std::vector<char*> command;    // null-terminated
};

struct DisplayClose {
  void operator()(Display* display) const noexcept { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

struct ImageDestroy {
  void operator()(XImage* image) const noexcept { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroy>;

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "paint-watch: %s\n", why);
  std::exit(2);
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

Options parse(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) usage("an option lacks its value");
    const std::string value = argv[++i];
    if (argument == "--probes") {
      for (const std::string& pair : split(value, ';')) {
        const std::vector<std::string> xy = split(pair, ',');
        if (xy.size() != 2) usage("probes are X,Y pairs separated by ';'");
        options.probes.push_back({std::atoi(xy[0].c_str()), std::atoi(xy[1].c_str())});
      }
    } else if (argument == "--expect") {
      for (const std::string& colour : split(value, ',')) {
        options.expected.push_back(std::strtoul(colour.c_str(), nullptr, 16));
      }
    } else if (argument == "--settle") {
      options.settle_ms = std::atoi(value.c_str());
    } else if (argument == "--env") {
      options.env.push_back(value);
    } else {
      usage("unknown option");
    }
  }
  for (; i < argc; ++i) options.command.push_back(argv[i]);
  options.command.push_back(nullptr);
  if (options.command.size() < 2) usage("no program to start");
  if (options.probes.empty()) usage("no probes");
  if (!options.expected.empty() && options.expected.size() != options.probes.size()) {
    usage("one expected colour per probe");
  }
  if (options.expected.empty() == !options.settle_ms) usage("give either --expect or --settle");
  return options;
}

// The colour at one point of the root window, or nullopt while it cannot be read.
std::optional<unsigned long> colour_at(Display* display, const Probe& probe) {
  ImagePtr image{
      XGetImage(display, DefaultRootWindow(display), probe.x, probe.y, 1, 1, AllPlanes, ZPixmap)};
  if (!image) return std::nullopt;
  const unsigned long pixel = XGetPixel(image.get(), 0, 0);
  const auto channel = [&](unsigned long mask) {
    if (mask == 0) return 0ul;
    int shift = 0;
    while (((mask >> shift) & 1ul) == 0) ++shift;
    return (pixel & mask) >> shift;
  };
  return (channel(image->red_mask) << 16) | (channel(image->green_mask) << 8) |
         channel(image->blue_mask);
}

pid_t start(const Options& options) {
  const pid_t pid = fork();
  if (pid < 0) usage("fork failed");
  if (pid == 0) {
    for (const std::string& assignment : options.env) {
      const std::size_t equals = assignment.find('=');
      if (equals == std::string::npos) _exit(126);
      setenv(assignment.substr(0, equals).c_str(), assignment.substr(equals + 1).c_str(), 1);
    }
    // The program must not read the caller's pipe.
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    execvp(options.command[0], options.command.data());
    _exit(127);
  }
  return pid;
}

// The started program; reaped once, when it is first seen to have ended.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }

  bool has_ended() {
    if (!ended_ && waitpid(pid_, nullptr, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }

  void stop() {
    if (has_ended()) return;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < deadline) {
      if (has_ended()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    ended_ = true;
  }

 private:
  pid_t pid_;
  bool ended_ = false;
};

// Waits until standard input closes, or the program ends (false).
bool wait_for_caller(Child& child) {
  char buffer[256];
  for (;;) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 100) > 0 && read(STDIN_FILENO, buffer, sizeof buffer) <= 0) return true;
    if (child.has_ended()) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  DisplayPtr display{XOpenDisplay(nullptr)};
  if (!display) usage("cannot open the display");
  signal(SIGPIPE, SIG_IGN);

  const Clock::time_point started = Clock::now();
  Child child(start(options));
  std::printf("pid %d\n", static_cast<int>(child.pid()));
  std::fflush(stdout);

  if (options.settle_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(*options.settle_ms));
    std::string colours;
    for (const Probe& probe : options.probes) {
      char text[8];
      std::snprintf(text, sizeof text, "%06lx", colour_at(display.get(), probe).value_or(0));
      if (!colours.empty()) colours += ',';
      colours += text;
    }
    std::printf("colours %s\n", colours.c_str());
  } else {
    for (;;) {
      bool all = true;
      for (std::size_t i = 0; i < options.probes.size() && all; ++i) {
        all = colour_at(display.get(), options.probes[i]) == options.expected[i];
      }
      if (all) break;
      if (child.has_ended()) {
        std::fprintf(stderr, "paint-watch: the program ended before it painted\n");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    std::printf("paint_ms %.1f\n", ms);
  }
  std::fflush(stdout);

  const bool caller_done = wait_for_caller(child);
  child.stop();
  if (!caller_done) {
    std::fprintf(stderr, "paint-watch: the program ended early\n");
    return 1;
  }
  return 0;
}
