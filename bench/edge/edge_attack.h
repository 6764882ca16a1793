// An attack on a running lumenvale-edge while a canary room keeps talking, all on loopback.
//
// The canary (from 127.0.0.1) posts a signal to its room and reads it back every 100 ms. At the same time the
// attackers, from 127.0.0.2 to 127.0.0.200 (so caps per address fall on them and not on the canary), keep
// slow clients sending a header byte every 3 s, idle connections that send nothing, a request with one huge
// header line, and a huge chunked body (to a room and to a path without a route, in turn); whatever the edge
// cuts is opened again at once. Every loop ends with the run's time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace edgebench {

struct AttackSettings {
  int seconds = 15;
  int slowClients = 300;
  std::chrono::milliseconds slowByteEvery{3000};
  int idleConnections = 2000;
  size_t headerLineBytes = size_t(64) << 20;
  size_t chunkedBytes = size_t(200) << 20;
  int firstAttacker = 2;  // 127.0.0.N
  int lastAttacker = 200;
};

struct AttackFigures {
  int64_t rounds = 0;    // canary rounds due
  int64_t answered = 0;  // rounds whose post and read-back were both answered, within 2 s each
  double p50 = 0;        // ms, of answered rounds
  double p99 = 0;
  double worst = 0;
  double peakMiB = 0;    // the edge's peak resident memory (VmHWM)
  int64_t slowOpened = 0;
  int64_t idleOpened = 0;
  std::map<int, int> headerLine;  // status (0: cut without a reply) -> attempts
  std::map<int, int> chunkedBody;
};

AttackFigures runAttack(const AttackSettings& settings, int port, pid_t edgePid);

// "431 x12, cut x3"
std::string describe(const std::map<int, int>& outcomes);

}  // namespace edgebench
