// Start-up: from exec of the bundled program to the first paint of its window on screen, on a fresh user
// account (empty home and cache folders: no GStreamer registry, no font or shader caches) and on a warm
// one (the same account started before), under a private Xvfb.
//
//   first_paint_bench [runs] [bundle folder]      (defaults: 7 runs, the build's bundle)
//
// Both cases are timed the same way: the clock starts just before the program is spawned and stops when a
// poll of the screen first sees pixels of the window's area differ from the empty screen (a poll every
// millisecond of three rows across the window: cheap next to the program's own work). The cases alternate
// run by run, so a change of machine load falls on both. Each run's program is ended after the paint.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "first_paint_bench: %s\n", why.c_str());
  std::exit(1);
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// A helper program that says one line on a pipe when it is ready (an X display number, a bus address), ended
// with the run. `fdArgument` is where its arguments take the pipe's descriptor ("" for standard output).
class Helper {
 public:
  Helper(std::vector<std::string> args, const std::string& fdArgument) {
    int fds[2];
    if (pipe(fds) != 0) die("pipe failed");
    pid_ = fork();
    if (pid_ < 0) die("fork failed");
    if (pid_ == 0) {
      close(fds[0]);
      if (fdArgument.empty()) {
        dup2(fds[1], 1);
      } else {
        for (auto& a : args) if (a == fdArgument) a = std::to_string(fds[1]);
      }
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') line_ += ch;
    close(fds[0]);
    if (line_.empty()) die(args[0] + " did not start (is it installed?)");
  }
  ~Helper() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& line() const { return line_; }

 private:
  pid_t pid_ = -1;
  std::string line_;
};

// A private X server, started with -displayfd so that it picks a free display itself.
class PrivateXvfb {
 public:
  PrivateXvfb()
      : xvfb_({"Xvfb", "-displayfd", "FD", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"}, "FD"),
        display_(":" + xvfb_.line()) {}
  const std::string& display() const { return display_; }

 private:
  Helper xvfb_;
  std::string display_;
};

// A private session bus for the program (what a desktop session offers; without one the program's D-Bus
// clients would try to auto-launch a bus of their own).
class PrivateBus {
 public:
  PrivateBus() : bus_({"dbus-daemon", "--session", "--nofork", "--print-address"}, "") {}
  const std::string& address() const { return bus_.line(); }

 private:
  Helper bus_;
};

// Watches the screen through its own X connection.
class Screen {
 public:
  explicit Screen(const std::string& display) {
    conn_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(conn_)) die("cannot connect to " + display);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  }
  ~Screen() { xcb_disconnect(conn_); }

  // Three rows across the area the window takes (the program asks for 1280x720 at 10,10), at a quarter,
  // half and three quarters of its height.
  std::vector<uint8_t> sample() {
    std::vector<uint8_t> out;
    for (int y : {10 + 180, 10 + 360, 10 + 540}) {
      xcb_get_image_cookie_t cookie = xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 10, int16_t(y), 1280, 1, ~0u);
      xcb_get_image_reply_t* reply = xcb_get_image_reply(conn_, cookie, nullptr);
      if (!reply) die("GetImage failed");
      const uint8_t* data = xcb_get_image_data(reply);
      out.insert(out.end(), data, data + xcb_get_image_data_length(reply));
      free(reply);
    }
    return out;
  }

  // The window's area as a binary PPM, to look at what a run saw as its first paint.
  void savePpm(const std::string& path) {
    xcb_get_image_reply_t* reply =
        xcb_get_image_reply(conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 10, 10, 1280, 720, ~0u), nullptr);
    if (!reply) return;
    const uint8_t* data = xcb_get_image_data(reply);
    std::ofstream out(path, std::ios::binary);
    out << "P6\n1280 720\n255\n";
    for (int i = 0; i < 1280 * 720; ++i) out.put(char(data[i * 4 + 2])).put(char(data[i * 4 + 1])).put(char(data[i * 4]));
    free(reply);
  }

  // True while some top-level window is mapped.
  bool anyWindowMapped() {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr);
    if (!tree) return false;
    bool mapped = false;
    xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !mapped; ++i) {
      xcb_get_window_attributes_reply_t* attrs =
          xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, children[i]), nullptr);
      if (attrs) {
        mapped = attrs->map_state != XCB_MAP_STATE_UNMAPPED;
        free(attrs);
      }
    }
    free(tree);
    return mapped;
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
};

struct Account {
  fs::path home;
  std::vector<std::string> env(const std::string& display, const std::string& bus) const {
    std::vector<std::string> out = {
        "HOME=" + home.string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_DATA_HOME=" + (home / ".local/share").string(),
        "XDG_RUNTIME_DIR=" + (home / "run").string(),
        "DISPLAY=" + display,
        "DBUS_SESSION_BUS_ADDRESS=" + bus,
        "QT_QPA_PLATFORM=xcb",
        // No edge service answers here, so nothing on the network slows or speeds a run; no STUN servers.
        "LUMENVALE_EDGE_URL=http://127.0.0.1:9",
        "LUMENVALE_STUN_URLS=",
        "LANG=C.UTF-8",
    };
    if (const char* path = std::getenv("PATH")) out.push_back(std::string("PATH=") + path);
    return out;
  }
};

Account makeAccount(const fs::path& parent, const std::string& name) {
  Account a{parent / name};
  fs::create_directories(a.home / "run");
  fs::permissions(a.home / "run", fs::perms::owner_all);
  return a;
}

pid_t spawn(const fs::path& program, const std::vector<std::string>& env) {
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group: its helpers end with it
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) die("cannot start " + path + ": " + std::strerror(rc));
  return pid;
}

void stop(pid_t pid) {
  kill(-pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(-pid, SIGKILL);  // helpers of the group that outlived it
}

// One start: milliseconds from spawn to the first changed pixel, or none when nothing showed in 20 s.
std::optional<double> timeFirstPaint(Screen& screen, const fs::path& program, const std::vector<std::string>& env,
                                     const std::function<void()>& afterPaint = {}) {
  for (int i = 0; i < 1000 && screen.anyWindowMapped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const std::vector<uint8_t> empty = screen.sample();
  const auto start = Clock::now();
  const pid_t pid = spawn(program, env);
  std::optional<double> ms;
  while (Clock::now() - start < std::chrono::seconds(20)) {
    if (screen.sample() != empty) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (const char* shot = std::getenv("LV_FIRST_PAINT_SHOT")) screen.savePpm(shot);
      break;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) die("the program exited before it painted");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (ms && afterPaint) afterPaint();
  stop(pid);
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const fs::path bundle = argc > 2 ? fs::path(argv[2]) : fs::path(LV_BUNDLE_DIR);
  const fs::path program = bundle / "lumenvale";
  if (!fs::exists(program)) die("no program at " + program.string());

  char tmpl[] = "/tmp/lv-first-paint-XXXXXX";
  if (!mkdtemp(tmpl)) die("mkdtemp failed");
  const fs::path scratch = tmpl;

  const std::string loadBefore = loadAverage();
  PrivateXvfb xvfb;
  PrivateBus bus;
  Screen screen(xvfb.display());

  std::printf("first paint: exec of %s to the first painted pixels of its window\n", program.c_str());
  std::printf("settings: %d runs per case, alternating; Xvfb 1920x1080x24; QT_QPA_PLATFORM=xcb; private session "
              "bus; no edge service; %u cores; load average before %s\n",
              runs, std::thread::hardware_concurrency(), loadBefore.c_str());

  // The warm account: started once and left running until its GStreamer registry is written, then a
  // second time so that whatever a first start leaves behind is all there.
  const Account warm = makeAccount(scratch, "warm");
  const fs::path registry = warm.home / ".cache/gstreamer-1.0/registry.x86_64.bin";
  for (int i = 0; i < 2; ++i) {
    auto waitForRegistry = [&] {
      const auto deadline = Clock::now() + std::chrono::seconds(20);
      while (!fs::exists(registry) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    };
    if (!timeFirstPaint(screen, program, warm.env(xvfb.display(), bus.address()), waitForRegistry)) {
      die("the warm-up start showed nothing");
    }
  }
  if (!fs::exists(registry)) die("the warm-up start wrote no GStreamer registry");

  std::vector<double> fresh, warmed;
  for (int i = 0; i < runs; ++i) {
    const Account account = makeAccount(scratch, "fresh-" + std::to_string(i));
    const auto a = timeFirstPaint(screen, program, account.env(xvfb.display(), bus.address()));
    const auto b = timeFirstPaint(screen, program, warm.env(xvfb.display(), bus.address()));
    if (!a || !b) die("a start showed nothing within 20 s");
    fresh.push_back(*a);
    warmed.push_back(*b);
    std::printf("run %d: fresh %.0f ms, warm %.0f ms\n", i + 1, *a, *b);
    std::fflush(stdout);
    fs::remove_all(account.home);
  }
  fs::remove_all(scratch);

  std::printf("fresh account: min %.0f ms, median %.0f ms\n", *std::min_element(fresh.begin(), fresh.end()),
              median(fresh));
  std::printf("warm account:  min %.0f ms, median %.0f ms\n", *std::min_element(warmed.begin(), warmed.end()),
              median(warmed));
  std::printf("load average after %s\n", loadAverage().c_str());
  return 0;
}
