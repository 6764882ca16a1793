// lumenvale-edge: the local edge service (room mailbox, ICE servers, the join page and what later modules
// add). Prints "lumenvale-edge: listening on http://HOST:PORT" once it accepts connections; stops cleanly on
// SIGINT or SIGTERM.
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>

#include "edge_service.h"

int main(int argc, char** argv) {
  // Signals are taken by one thread with sigwait; every other thread is started with them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);  // a write over the file-size limit fails with EFBIG instead of killing us

  // Each connection is a descriptor: allow as many as the system lets this process have.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  edge::Service service;
  try {
    if (!service.configure(std::vector<std::string>(argv + 1, argv + argc))) return 0;
    service.installModules();
    service.bind();
  } catch (const edge::ConfigError& e) {
    std::cerr << "lumenvale-edge: " << e.what() << "\n";
    return 2;
  }

  std::atomic<bool> signalled{false};
  std::thread watcher([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    signalled = true;
    service.stop();
  });
  const std::string host = service.host().find(':') != std::string::npos ? "[" + service.host() + "]" : service.host();
  std::cout << "lumenvale-edge: listening on http://" << host << ":" << service.port() << std::endl;
  const bool ok = service.serve();
  // Wake the watcher if the server ended on its own.
  if (!signalled) pthread_kill(watcher.native_handle(), SIGTERM);
  watcher.join();
  std::cout << "lumenvale-edge: stopped" << std::endl;
  return ok ? 0 : 1;
}
