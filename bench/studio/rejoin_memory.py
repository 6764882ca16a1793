#!/usr/bin/env python3
"""Memory of studios in separate processes across rejoins and join/leave churn.

A host studio and a guest studio, each the bundle's `lumenvale` in a process of its own (fake media, private
homes, one private desktop, a real `lumenvale-edge` on loopback; see studio_processes.py). The host opens the
call in its own room with "Start Camera"; the guest types the host's code and presses Join. Then:

  rejoins  The guest ends the call through "End call" (confirmed in the dialog) and joins again, CYCLES
           times. Each studio's resident memory (VmRSS) is read over the SETTLE seconds after both show the
           call again (the least of readings every 0.25 s).
           Reported per studio: MiB per cycle after the second, (RSS after the last - RSS after the second) /
           (CYCLES - 2), and the least-squares slope over the same cycles.
  churn    With the guest in the call, invented senders announce themselves (PEER_JOIN, every slot) and leave
           (PEER_LEAVE) two rounds later, one round every ROUND_MS for CHURN seconds, each from a loopback
           address of its own (127.0.0.2 and on), as many guests on other machines would. Every studio opens
           a connection to each and closes it again. The churn has ended once both studios have closed those
           connections (their threads back within 4 of before; at most 60 s). Reported per studio: RSS before,
           the most during, and SETTLE seconds after the end, and after - before.

With --guests N (default 1) N guest studios join the host; the last of them is the one that rejoins, and
"guest" below means it. With --record QUALITY the host records from its Record button (at that quality
label) from before the first reading until after the last, so that the rejoins happen during one recording;
the recording must then be saved. Each time the call is whole again, every stage must show all N + 1 people
(the run fails loudly otherwise).

Each bundle given runs the same steps with the same settings; with --before, the two bundles alternate run
by run and their figures are printed side by side (min and median over the runs).

What must hold (printed as ok/FAILED for the --bundle side; the exit status is 1 when one fails):
  rejoins: at most 1 MiB a cycle for each studio (median over the runs of the endpoint figure);
  churn:   each studio within 32 MiB of where it started (median over the runs).

Usage: rejoin_memory.py [--bundle DIR] [--before DIR] [--runs N] [--cycles N] [--churn SECONDS]
                        [--settle SECONDS] [--artefacts DIR] [--skip-rejoins] [--skip-churn]
                        [--guests N] [--record QUALITY]
"""
import argparse
import http.client
import json
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import studio_processes as sp  # noqa: E402

MIB = 1024.0  # VmRSS is in KiB
REJOIN_LIMIT_MIB = 1.0
CHURN_LIMIT_MIB = 32.0


def mib(kb):
    return kb / MIB


def slope(ys):
    """Least-squares slope of ys against 0, 1, 2, ..."""
    n = len(ys)
    if n < 2:
        return 0.0
    mx, my = (n - 1) / 2.0, sum(ys) / n
    return sum((x - mx) * (y - my) for x, y in enumerate(ys)) / sum((x - mx) ** 2 for x in range(n))


def in_call(studios):
    """Waits until every studio shows all of them live and its stage shows every one of them."""
    count = len(studios)
    for s in studios:
        s.wait_live(count, 90)
    for s in studios:
        try:
            s.wait_stage_shows(count, 20)
        except sp.Failure:
            raise sp.Failure("%s's stage does not show all %d participants: %s" % (s.name, count, s.stage_panels()))


def start_call(rig, bundle, guests, quality):
    rig.start_edge()
    host = rig.start_studio("host", bundle=bundle, quality=quality)
    code = host.host_room()
    joined = []
    for i in range(guests):
        guest = rig.start_studio("guest" if i == guests - 1 else "guest%d" % (i + 1), bundle=bundle)
        guest.join_room(code)
        joined.append(guest)
    in_call([host] + joined)
    return host, joined, code


def rejoins(host, guests, code, cycles, settle):
    """RSS (KiB) of the host and the rejoining guest SETTLE s after the call is whole again: index 0 before the
    first cycle."""
    guest = guests[-1]
    rss = {"host": [], "guest": []}

    def sample(label):
        # The least over the settle time, read every 0.25 s: while the host records, its writer's queue of
        # frames waiting for the encoder comes and goes by tens of MiB with the machine's load, and a single
        # reading would measure that rather than what the rejoin left behind.
        least = {"host": None, "guest": None}
        deadline = time.monotonic() + settle
        while True:
            for s in (host, guest):
                key = "host" if s is host else "guest"
                value = s.rss_kb()
                least[key] = value if least[key] is None else min(least[key], value)
            if time.monotonic() >= deadline:
                break
            time.sleep(0.25)
        for key in ("host", "guest"):
            rss[key].append(least[key])
        print("  %-9s host %6.1f MiB  guest %6.1f MiB" % (label, mib(rss["host"][-1]), mib(rss["guest"][-1])),
              flush=True)

    sample("joined")
    for cycle in range(1, cycles + 1):
        guest.end_call()
        host.wait_live(len(guests), 60)
        guest.join_room(code)
        in_call([host] + guests)
        sample("cycle %d" % cycle)
    return rss


class Churn:
    """Invented senders coming and going in one room, each posting from a loopback address of its own."""

    SENDERS = 48  # ids reused round after round, as the edge keeps a room's latest announcements

    def __init__(self, edge_url, code, round_ms):
        host_port = edge_url.split("://", 1)[1]
        self.host, self.port = host_port.split(":")[0], int(host_port.split(":")[1])
        self.code, self.round_s = code, round_ms / 1000.0
        self.posted = self.refused = 0

    def _post(self, index, kind, serial):
        sender = "peer_~zzz%04d" % index
        signal = {"type": kind, "id": "%s_%d" % (sender, serial), "senderId": sender}
        if kind == "PEER_JOIN":
            signal.update(slotIndex=serial % 4, cameraOn=True,
                          participant={"name": "Nobody", "title": "", "contact": ""})
        body = json.dumps({"signal": signal})
        conn = http.client.HTTPConnection(self.host, self.port, timeout=8,
                                          source_address=("127.0.0.%d" % (2 + index), 0))
        try:
            conn.request("POST", "/api/room/" + self.code, body, {"Content-Type": "application/json"})
            status = conn.getresponse().status
        finally:
            conn.close()
        self.posted += 1
        if status != 200:
            self.refused += 1

    def run(self, seconds, on_round):
        start = time.monotonic()
        serial = 0
        while time.monotonic() - start < seconds:
            self._post(serial % self.SENDERS, "PEER_JOIN", serial)
            if serial >= 2:
                self._post((serial - 2) % self.SENDERS, "PEER_LEAVE", serial)
            serial += 1
            on_round()
            time.sleep(self.round_s)
        # The last two leave too.
        for late in (serial - 2, serial - 1):
            if late >= 0:
                self._post(late % self.SENDERS, "PEER_LEAVE", serial)
        return serial


CLOSE_SECONDS = 60


def churn(rig, host, guests, code, seconds, settle, round_ms):
    guest = guests[-1]
    before = {s.name: s.rss_kb() for s in (host, guest)}
    most = dict(before)

    def watch():
        for s in (host, guest):
            s.alive()
            most[s.name] = max(most[s.name], s.rss_kb())

    threads = {s.name: s.status_number("Threads") for s in (host, guest)}
    invented = Churn(rig.edge_url, code, round_ms)
    rounds = invented.run(seconds, watch)
    # The churn has ended once each studio has closed the connections it made for the invented senders: its
    # threads are back to about where they were (idle pool threads go on their own time). Then, after SETTLE
    # seconds, the studios are read again.
    ended = time.monotonic()
    closed = False
    while time.monotonic() - ended < CLOSE_SECONDS:
        watch()
        if all(s.status_number("Threads") <= threads[s.name] + 4 for s in (host, guest)):
            closed = True
            break
        time.sleep(0.25)
    closing = time.monotonic() - ended
    deadline = time.monotonic() + settle
    while time.monotonic() < deadline:
        watch()
        time.sleep(0.25)
    after = {s.name: s.rss_kb() for s in (host, guest)}
    # The real guests are still in the call.
    in_call([host] + guests)
    print("  churn: %d rounds, %d posts (%d refused by the edge); connections closed %s %.1f s after the last" % (
        rounds, invented.posted, invented.refused, "within" if closed else "NOT within", closing))
    for name in ("host", "guest"):
        print("  %-5s before %6.1f MiB  most %6.1f MiB  after %6.1f MiB  (%+.1f MiB)" % (
            name, mib(before[name]), mib(most[name]), mib(after[name]), mib(after[name] - before[name])), flush=True)
    return {name: {"before": before[name], "most": most[name], "after": after[name]} for name in before}


def one_run(label, bundle, args, run):
    """One run of one bundle in a Python process of its own: the accessibility library connects to the first
    desktop's bus when imported and cannot follow a second one. Returns its figures."""
    print("== %s run %d: %s" % (label, run, bundle), flush=True)
    artefacts = os.path.join(args.artefacts, "%s-%d" % (label, run))
    os.makedirs(artefacts, exist_ok=True)
    figures = os.path.join(artefacts, "figures.json")
    if os.path.exists(figures):
        os.remove(figures)
    argv = [sys.executable, os.path.abspath(__file__), "--one-run", label, str(run), "--bundle", bundle,
            "--artefacts", args.artefacts, "--cycles", str(args.cycles), "--churn", str(args.churn),
            "--round-ms", str(args.round_ms), "--settle", str(args.settle)]
    argv += ["--guests", str(args.guests)]
    argv += ["--record", args.record] if args.record else []
    argv += ["--skip-rejoins"] if args.skip_rejoins else []
    argv += ["--skip-churn"] if args.skip_churn else []
    proc = subprocess.Popen(argv)
    try:
        code = proc.wait()
    except BaseException:
        proc.send_signal(signal.SIGINT)  # it stops its processes as it ends
        proc.wait()
        raise
    if code != 0 or not os.path.exists(figures):
        raise sp.Failure("%s run %d failed (artefacts: %s)" % (label, run, artefacts))
    with open(figures) as f:
        return json.load(f)


def measure(label, bundle, args, run):
    """The steps of one run (in this process); its figures are written to the run's artefacts."""
    result = {}
    with sp.Rig(bundle, os.path.join(args.artefacts, "%s-%d" % (label, run)), prefix="rejoin") as rig:
        host, guests, code = start_call(rig, bundle, args.guests, args.record)
        if args.record:
            time.sleep(args.settle)
            host.start_recording()
        if not args.skip_rejoins:
            result["rejoins"] = rejoins(host, guests, code, args.cycles, args.settle)
        if not args.skip_churn:
            time.sleep(args.settle)
            result["churn"] = churn(rig, host, guests, code, args.churn, args.settle, args.round_ms)
        if args.record:
            print("  recording saved: %s" % os.path.basename(host.stop_recording()), flush=True)
        for s in [host] + guests:
            rig.stop_studio(s)
    with open(os.path.join(args.artefacts, "%s-%d" % (label, run), "figures.json"), "w") as out:
        json.dump(result, out)
    return 0


def rejoin_figures(rss):
    """MiB a cycle after the second: endpoint and least-squares slope."""
    after_second = rss[min(2, len(rss) - 1):]
    per_cycle = mib(after_second[-1] - after_second[0]) / max(1, len(after_second) - 1)
    return per_cycle, slope([mib(v) for v in after_second])


def summary(label, results, args):
    """Prints the figures of one bundle over its runs; returns whether its limits held."""
    ok = True
    runs = len(results)
    print("-- %s (%d run%s)" % (label, runs, "" if runs == 1 else "s"))
    if not args.skip_rejoins:
        for name in ("host", "guest"):
            figures = [rejoin_figures(r["rejoins"][name]) for r in results]
            ends = [f[0] for f in figures]
            slopes = [f[1] for f in figures]
            whole = [mib(r["rejoins"][name][-1] - r["rejoins"][name][0]) / max(1, len(r["rejoins"][name]) - 1)
                     for r in results]
            first = [mib(r["rejoins"][name][0]) for r in results]
            last = [mib(r["rejoins"][name][-1]) for r in results]
            median = statistics.median(ends)
            held = median <= REJOIN_LIMIT_MIB
            ok = ok and held
            print("  rejoins %-5s RSS %s -> %s MiB; MiB/cycle from the first: min %.2f median %.2f; after the 2nd: "
                  "endpoint min %.2f median %.2f, slope min %.2f median %.2f  [limit %.1f: %s]" % (
                      name, "/".join("%.0f" % v for v in first), "/".join("%.0f" % v for v in last), min(whole),
                      statistics.median(whole), min(ends), median, min(slopes), statistics.median(slopes),
                      REJOIN_LIMIT_MIB, "ok" if held else "FAILED"))
    if not args.skip_churn:
        for name in ("host", "guest"):
            grown = [mib(r["churn"][name]["after"] - r["churn"][name]["before"]) for r in results]
            most = [mib(r["churn"][name]["most"] - r["churn"][name]["before"]) for r in results]
            median = statistics.median(grown)
            held = median <= CHURN_LIMIT_MIB
            ok = ok and held
            print("  churn   %-5s after - before: min %+.1f median %+.1f MiB; most during: median %+.1f MiB  "
                  "[limit %.0f: %s]" % (name, min(grown), median, statistics.median(most), CHURN_LIMIT_MIB,
                                        "ok" if held else "FAILED"))
    return ok


def main():
    build = os.path.join(HERE, "..", "..", "build")
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bundle", default=os.path.join(build, "bundle"), help="the studio to measure")
    parser.add_argument("--before", help="another build's bundle, measured the same way beside it")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cycles", type=int, default=24)
    parser.add_argument("--churn", type=float, default=70.0, help="seconds of invented join/leave churn")
    parser.add_argument("--round-ms", type=int, default=250, help="time between churn rounds")
    parser.add_argument("--settle", type=float, default=5.0, help="seconds before each reading")
    parser.add_argument("--artefacts", default=os.path.join(build, "bench-artefacts", "rejoin_memory"))
    parser.add_argument("--guests", type=int, default=1, help="guest studios in the call; the last rejoins")
    parser.add_argument("--record", choices=sorted(sp.QUALITIES), help="the host records at this quality throughout")
    parser.add_argument("--skip-rejoins", action="store_true")
    parser.add_argument("--skip-churn", action="store_true")
    parser.add_argument("--one-run", nargs=2, metavar=("LABEL", "RUN"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.one_run:
        return measure(args.one_run[0], os.path.abspath(args.bundle), args, int(args.one_run[1]))
    sides = [("after", os.path.abspath(args.bundle))]
    if args.before:
        sides.insert(0, ("before", os.path.abspath(args.before)))
    print("settings: %d run(s), host + %d guest(s), %s, %d rejoin cycles, %.0f s of churn (a round every %d ms, "
          "%d invented senders), readings %.0f s after each step; %d CPUs, load %.1f" % (
              args.runs, args.guests, "recording at " + args.record if args.record else "not recording",
              0 if args.skip_rejoins else args.cycles, 0 if args.skip_churn else args.churn,
              args.round_ms, Churn.SENDERS, args.settle, os.cpu_count(), os.getloadavg()[0]))
    for label, bundle in sides:
        print("  %s: %s" % (label, bundle))
    os.makedirs(args.artefacts, exist_ok=True)
    results = {label: [] for label, _ in sides}
    failure = None
    try:
        for run in range(1, args.runs + 1):
            for label, bundle in sides:
                results[label].append(one_run(label, bundle, args, run))
    except sp.Failure as error:
        # The runs that completed are still summarised; the benchmark fails.
        failure = error
        print("FAILED:", error, file=sys.stderr)
    with open(os.path.join(args.artefacts, "rejoin_memory.json"), "w") as out:
        json.dump(results, out, indent=1)
    ok = failure is None
    for label, _ in sides:
        if not results[label]:
            continue
        held = summary(label, results[label], args)
        ok = ok and (held or label != "after")
    return 0 if ok else 1


if __name__ == "__main__":
    sp.base.run_main(main)
