// lumenvale-edge under many rooms of four participants each, on loopback.
//
// Each participant polls its room's mailbox with its cursor every 1.3 s and posts an announcement every 5 s,
// as a studio does until it has live video; each also posts one 4 KB offer-sized signal when it joins. Two
// loads per run, each against a fresh edge process:
//   paced      every participant on its own timers: requests per second served, latency, the edge's memory
//   saturated  the same rooms, client threads asking back to back: the most requests per second it serves
// Latency is one request's own time, from connect to the last byte of the reply (every request is a new
// connection, as the edge closes each after one reply). Several runs; min and median are printed.
//
// A third load, the attack (edge_attack.h), runs against a fresh edge with its default limits after each run's
// loads. With --baseline PATH (another build's lumenvale-edge, such as main's), every run measures both programs
// in turn under the same loads, and the first run attacks the baseline too.
//
//   edge_bench [--rooms N] [--seconds S] [--runs R] [--client-threads N] [--edge-threads N]
//              [--attack-seconds S (0: none)] [--baseline PATH] [--no-baseline-attack]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "edge_attack.h"
#include "support/edge_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Settings {
  int rooms = 1000;
  int perRoom = 4;
  int seconds = 10;
  int saturatedSeconds = 5;
  int runs = 5;
  int clientThreads = 8;
  int edgeThreads = 16;
  std::chrono::milliseconds pollEvery{1300};
  std::chrono::milliseconds announceEvery{5000};
};

struct Participant {
  int room = 0;
  int index = 0;
  int64_t cursor = 0;
  Clock::time_point nextPoll;
  Clock::time_point nextAnnounce;
  bool offered = false;
};

struct Sample {
  double ms;
  bool ok;
};

std::string roomPath(int room) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "/api/room/BENCH%04d", room);
  return buf;
}

// One HTTP/1.1 request on a fresh connection; the reply is read to the end. Returns the status (0: failed).
int exchange(int port, const std::string& request, std::string& reply) {
  reply.clear();
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int status = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
    char buf[16384];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, size_t(n));
    if (reply.rfind("HTTP/1.1 ", 0) == 0) status = std::atoi(reply.c_str() + 9);
  }
  close(fd);
  return status;
}

std::string getRequest(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

std::string postRequest(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string announcement(const Participant& p, int64_t n) {
  char id[64];
  std::snprintf(id, sizeof id, "peer_~b%02d%04d_%lld_%d", p.index, p.room, static_cast<long long>(n), p.index);
  return std::string(R"({"signal":{"type":"PEER_JOIN","slotIndex":)") + std::to_string(p.index) +
         R"(,"participant":{"name":"Participant Name","title":"A Title Of Some Length","contact":""},)"
         R"("cameraOn":true,"id":")" + id + R"(","senderId":"peer_~b)" + std::to_string(p.index) + "\"}}";
}

std::string offer(const Participant& p) {
  return std::string(R"({"signal":{"type":"WEBRTC_OFFER","cameraOn":true,"targetId":"peer_~x","slotIndex":)") +
         std::to_string(p.index) + R"(,"participant":{"name":"N","title":"T","contact":""},"sdp":{"type":"offer","sdp":")" +
         std::string(4000, 'v') + R"("},"id":"o)" + std::to_string(p.room) + "_" + std::to_string(p.index) +
         R"(","senderId":"peer_~o"}})";
}

// The highest "ts" in a poll reply, or the cursor when there is none.
int64_t highestStamp(const std::string& reply, int64_t cursor) {
  size_t at = 0;
  while ((at = reply.find("\"ts\":", at)) != std::string::npos) {
    at += 5;
    cursor = std::max<int64_t>(cursor, std::strtoll(reply.c_str() + at, nullptr, 10));
  }
  return cursor;
}

struct Load {
  std::vector<Sample> samples;
  int64_t lateStarts = 0;  // requests that began more than 100 ms after they were due
  double seconds = 0;
};

// Every participant on its own timers, spread over the client threads.
Load runPaced(const Settings& s, int port) {
  const int total = s.rooms * s.perRoom;
  std::vector<Participant> people(static_cast<size_t>(total));
  std::mt19937 rng(42);
  const auto start = Clock::now() + 200ms;
  for (int i = 0; i < total; ++i) {
    auto& p = people[size_t(i)];
    p.room = i / s.perRoom;
    p.index = i % s.perRoom;
    p.cursor = 0;
    p.nextPoll = start + std::chrono::milliseconds(rng() % uint32_t(s.pollEvery.count()));
    p.nextAnnounce = start + std::chrono::milliseconds(rng() % uint32_t(s.announceEvery.count()));
  }
  const auto end = start + std::chrono::seconds(s.seconds);
  std::vector<Load> perThread(size_t(s.clientThreads));
  std::vector<std::thread> threads;
  for (int t = 0; t < s.clientThreads; ++t) {
    threads.emplace_back([&, t] {
      Load& load = perThread[size_t(t)];
      std::string reply;
      using Due = std::pair<Clock::time_point, int>;  // when, participant * 2 + (0 poll, 1 announce)
      std::priority_queue<Due, std::vector<Due>, std::greater<>> queue;
      for (int i = t; i < total; i += s.clientThreads) {
        queue.push({people[size_t(i)].nextPoll, i * 2});
        queue.push({people[size_t(i)].nextAnnounce, i * 2 + 1});
      }
      int64_t n = 0;
      while (!queue.empty()) {
        const auto [due, job] = queue.top();
        if (due >= end) break;
        queue.pop();
        std::this_thread::sleep_until(due);
        const auto began = Clock::now();
        if (began - due > 100ms) ++load.lateStarts;
        Participant& p = people[size_t(job / 2)];
        int status;
        if (job % 2 == 0) {
          status = exchange(port, getRequest(roomPath(p.room) + "?since=" + std::to_string(p.cursor)), reply);
          if (status == 200) p.cursor = highestStamp(reply, p.cursor);
          queue.push({due + s.pollEvery, job});
        } else {
          const std::string body = p.offered ? announcement(p, ++n) : offer(p);
          p.offered = true;
          status = exchange(port, postRequest(roomPath(p.room), body), reply);
          queue.push({due + s.announceEvery, job});
        }
        load.samples.push_back({std::chrono::duration<double, std::milli>(Clock::now() - began).count(), status == 200});
      }
    });
  }
  for (auto& t : threads) t.join();
  Load all;
  for (auto& l : perThread) {
    all.samples.insert(all.samples.end(), l.samples.begin(), l.samples.end());
    all.lateStarts += l.lateStarts;
  }
  all.seconds = s.seconds;
  return all;
}

// The same rooms, every client thread asking back to back (one announcement per 20 polls).
Load runSaturated(const Settings& s, int port) {
  const int total = s.rooms * s.perRoom;
  std::vector<Load> perThread(size_t(s.clientThreads));
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(s.saturatedSeconds);
  for (int t = 0; t < s.clientThreads; ++t) {
    threads.emplace_back([&, t] {
      Load& load = perThread[size_t(t)];
      std::string reply;
      std::vector<int64_t> cursors(size_t(total), 0);
      int64_t n = 0;
      for (int i = t; Clock::now() < end; i = (i + s.clientThreads) % total, ++n) {
        Participant p;
        p.room = i / s.perRoom;
        p.index = i % s.perRoom;
        const auto began = Clock::now();
        int status;
        if (n % 20 == 19) {
          status = exchange(port, postRequest(roomPath(p.room), announcement(p, n)), reply);
        } else {
          status = exchange(port, getRequest(roomPath(p.room) + "?since=" + std::to_string(cursors[size_t(i)])), reply);
          if (status == 200) cursors[size_t(i)] = highestStamp(reply, cursors[size_t(i)]);
        }
        load.samples.push_back({std::chrono::duration<double, std::milli>(Clock::now() - began).count(), status == 200});
      }
    });
  }
  for (auto& t : threads) t.join();
  Load all;
  for (auto& l : perThread) all.samples.insert(all.samples.end(), l.samples.begin(), l.samples.end());
  all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return all;
}

struct Figures {
  double perSecond = 0;
  double p50 = 0;
  double p99 = 0;
  int64_t failed = 0;
  int64_t late = 0;
};

Figures summarise(Load& load) {
  Figures f;
  std::vector<double> ms;
  for (const auto& sample : load.samples) {
    if (sample.ok) ms.push_back(sample.ms);
    else ++f.failed;
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    f.p50 = ms[ms.size() / 2];
    f.p99 = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))];
  }
  f.perSecond = double(ms.size()) / load.seconds;
  f.late = load.lateStarts;
  return f;
}

// VmRSS and VmHWM of a process, in MiB.
std::pair<double, double> memoryOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  double rss = 0, hwm = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::atof(line.c_str() + 6) / 1024.0;
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::atof(line.c_str() + 6) / 1024.0;
  }
  return {rss, hwm};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double minimum(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double maximum(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

struct Series {
  std::vector<double> pacedRate, pacedP50, pacedP99, rss, hwm, satRate, satP50, satP99;
};

// Whether the program's --help names the option.
bool takesOption(const std::string& program, const std::string& option) {
  FILE* help = popen(("'" + program + "' --help 2>/dev/null").c_str(), "r");
  if (!help) return false;
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, help)) > 0;) text.append(buf, n);
  pclose(help);
  return text.find(option + " ") != std::string::npos;
}

// Today's two loads against one edge process of `program` (empty: this build's).
void runLoads(const Settings& s, const std::string& program, const char* label, int run, Series& out) {
  if (program.empty()) unsetenv("LUMENVALE_EDGE_PROGRAM");
  else setenv("LUMENVALE_EDGE_PROGRAM", program.c_str(), 1);
  std::vector<std::string> args{"--threads", std::to_string(s.edgeThreads), "--max-rooms", std::to_string(s.rooms * 2)};
  // Every participant comes from 127.0.0.1: the per-address shares must hold them all (in a program that has them:
  // an older baseline has neither the shares nor their options).
  if (program.empty() || takesOption(program, "--client-rooms")) {
    args.insert(args.end(), {"--client-rooms", std::to_string(s.rooms * 2), "--client-bytes", "268435456"});
  }
  // ...and its reads of rooms before their first post: 4,000 participants starting at once behind one address.
  if (program.empty() || takesOption(program, "--empty-room-reads-per-minute")) {
    args.insert(args.end(), {"--empty-room-reads-per-minute", "1000000"});
  }
  testenv::EdgeProcess edge(args);
  Load paced = runPaced(s, edge.port());
  const auto [r, h] = memoryOf(edge.pid());
  Figures p = summarise(paced);
  Load saturated = runSaturated(s, edge.port());
  Figures q = summarise(saturated);
  std::printf("run %d %-5s: paced %.0f req/s, p50 %.2f ms, p99 %.2f ms, %lld failed, %lld late starts, edge memory "
              "%.1f MiB (peak %.1f MiB) | saturated %.0f req/s, p50 %.2f ms, p99 %.2f ms, %lld failed\n",
              run, label, p.perSecond, p.p50, p.p99, static_cast<long long>(p.failed), static_cast<long long>(p.late),
              r, h, q.perSecond, q.p50, q.p99, static_cast<long long>(q.failed));
  std::fflush(stdout);
  out.pacedRate.push_back(p.perSecond);
  out.pacedP50.push_back(p.p50);
  out.pacedP99.push_back(p.p99);
  out.rss.push_back(r);
  out.hwm.push_back(h);
  out.satRate.push_back(q.perSecond);
  out.satP50.push_back(q.p50);
  out.satP99.push_back(q.p99);
}

struct AttackSeries {
  std::vector<double> answered, p50, p99, peak;
};

void runAttackOn(const edgebench::AttackSettings& a, const std::string& program, const char* label, int run,
                 AttackSeries& out) {
  if (program.empty()) unsetenv("LUMENVALE_EDGE_PROGRAM");
  else setenv("LUMENVALE_EDGE_PROGRAM", program.c_str(), 1);
  testenv::EdgeProcess edge;  // as deployed: the program's own limits
  const auto f = edgebench::runAttack(a, edge.port(), edge.pid());
  const double share = f.rounds ? 100.0 * double(f.answered) / double(f.rounds) : 0;
  std::printf("run %d %-5s: attack: canary %lld of %lld rounds answered (%.1f %%), round p50 %.2f ms, p99 %.2f ms, "
              "worst %.2f ms; edge peak resident %.1f MiB; slow clients opened %lld times, idle connections %lld "
              "times; %zu MiB header line: %s; %zu MiB chunked body: %s; edge %s\n",
              run, label, static_cast<long long>(f.answered), static_cast<long long>(f.rounds), share, f.p50, f.p99,
              f.worst, f.peakMiB, static_cast<long long>(f.slowOpened), static_cast<long long>(f.idleOpened),
              a.headerLineBytes >> 20, edgebench::describe(f.headerLine).c_str(), a.chunkedBytes >> 20,
              edgebench::describe(f.chunkedBody).c_str(), edge.running() ? "still running" : "DIED");
  std::fflush(stdout);
  out.answered.push_back(share);
  out.p50.push_back(f.p50);
  out.p99.push_back(f.p99);
  out.peak.push_back(f.peakMiB);
}

void printLoads(const char* label, const Series& x) {
  std::printf("%-5s paced:     %.0f req/s (min %.0f, median %.0f); p99 latency min %.2f ms, median %.2f ms (p50 "
              "median %.2f ms)\n",
              label, median(x.pacedRate), minimum(x.pacedRate), median(x.pacedRate), minimum(x.pacedP99),
              median(x.pacedP99), median(x.pacedP50));
  std::printf("%-5s memory:    edge resident min %.1f MiB, median %.1f MiB; peak median %.1f MiB (max %.1f MiB)\n",
              label, minimum(x.rss), median(x.rss), median(x.hwm), maximum(x.hwm));
  std::printf("%-5s saturated: min %.0f req/s, median %.0f req/s; p99 latency min %.2f ms, median %.2f ms (p50 "
              "median %.2f ms)\n",
              label, minimum(x.satRate), median(x.satRate), minimum(x.satP99), median(x.satP99), median(x.satP50));
}

void printAttack(const char* label, const AttackSeries& x) {
  std::printf("%-5s attack:    canary answered min %.1f %%, median %.1f %%; round p99 min %.2f ms, median %.2f ms, "
              "max %.2f ms (p50 median %.2f ms); edge peak resident median %.1f MiB, max %.1f MiB\n",
              label, minimum(x.answered), median(x.answered), minimum(x.p99), median(x.p99), maximum(x.p99),
              median(x.p50), median(x.peak), maximum(x.peak));
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  edgebench::AttackSettings attack;
  std::string baseline;
  bool attackBaseline = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-baseline-attack") {
      attackBaseline = false;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s needs a value\n", a.c_str());
      return 2;
    }
    const std::string value = argv[++i];
    const int v = std::atoi(value.c_str());
    if (a == "--rooms") s.rooms = v;
    else if (a == "--seconds") s.seconds = v;
    else if (a == "--runs") s.runs = v;
    else if (a == "--client-threads") s.clientThreads = v;
    else if (a == "--edge-threads") s.edgeThreads = v;
    else if (a == "--attack-seconds") attack.seconds = v;
    else if (a == "--baseline") baseline = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // The attack holds thousands of connections.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  std::printf("edge bench: %d rooms x %d participants, poll every %lld ms, announce every %lld ms, one 4 KB signal "
              "each at the start; paced %d s and saturated %d s per run, %d runs, %d client threads, edge with %d "
              "worker threads, %u cores\n",
              s.rooms, s.perRoom, static_cast<long long>(s.pollEvery.count()),
              static_cast<long long>(s.announceEvery.count()), s.seconds, s.saturatedSeconds, s.runs,
              s.clientThreads, s.edgeThreads, std::thread::hardware_concurrency());
  if (!baseline.empty()) {
    std::printf("baseline (\"base\"): %s, run in turn with this build (\"this\") on the same machine\n",
                baseline.c_str());
  }
  if (attack.seconds > 0) {
    std::printf("attack: %d s against a fresh edge with its default limits: a canary room (from 127.0.0.1) posts a "
                "signal and reads it back every 100 ms, while %d slow clients (a header byte every %lld ms), %d idle "
                "connections, one %zu MiB header line after another and one %zu MiB chunked body after another (to a "
                "room and to a path without a route in turn) come from 127.0.0.%d-127.0.0.%d, so caps per address "
                "fall on the attackers and not on the canary; a round counts as answered when its post and its "
                "read-back each come back within 2 s\n",
                attack.seconds, attack.slowClients, static_cast<long long>(attack.slowByteEvery.count()),
                attack.idleConnections, attack.headerLineBytes >> 20, attack.chunkedBytes >> 20, attack.firstAttacker,
                attack.lastAttacker);
  }
  std::fflush(stdout);

  Series mine, base;
  AttackSeries mineAttack, baseAttack;
  for (int run = 1; run <= s.runs; ++run) {
    // In turn which goes first, so neither always meets a warmer or colder machine.
    if (!baseline.empty() && run % 2 == 1) runLoads(s, baseline, "base", run, base);
    runLoads(s, "", "this", run, mine);
    if (!baseline.empty() && run % 2 == 0) runLoads(s, baseline, "base", run, base);
    if (attack.seconds > 0) runAttackOn(attack, "", "this", run, mineAttack);
    // Today's edge under the same attack, once: it is what the limits are for.
    if (attack.seconds > 0 && !baseline.empty() && attackBaseline && run == 1) {
      runAttackOn(attack, baseline, "base", run, baseAttack);
    }
  }
  if (!baseline.empty()) printLoads("base", base);
  printLoads("this", mine);
  if (!baseAttack.answered.empty()) printAttack("base", baseAttack);
  if (!mineAttack.answered.empty()) printAttack("this", mineAttack);
  return 0;
}
