#!/usr/bin/python3
"""Recording in a call, as users run it: a host studio and N guest studios in separate processes.

Each run starts a private desktop, a real lumenvale-edge on loopback and N + 1 studios with fake media and
private homes (bench/studio/studio_processes.py); the host starts its camera (its own room), the guests join
its room code through the header, and once every studio shows N + 1 live and every stage shows all N + 1
people, the host records for T seconds from its Record button. A run in which some stage does not show every
participant (before the recording or at its end) fails loudly and gives no figures; so does a file whose
picture is not the size the studio announced. Printed per run: the load average before it, the frames in the
MP4 against those announced (fps x the video's duration, with the quality label the studio logged), when the
second frame came after the first (in frame periods), the longest gap between frames, the host's UI (main)
thread's CPU share while it records, that of a guest (in the call, not recording) over the same seconds, and
every studio's RSS at the end of the recording. Then the min and median of each figure per bundle.

  studio_record_bench.py [--bundle DIR]... [--quality Auto|"Full HD 1080p"|...] [--guests N] [--seconds T]
                         [--runs R] [--load K] [--artefacts DIR] [--keep]

With several --bundle options (for example main's build and another one), runs alternate between them so
that both see the same machine. --load K runs K busy loops beside the studios while they record. The studios'
logs go to --artefacts (default: bench-artefacts/studio beside the first bundle); --keep also keeps each
run's recording there, as rec<run>_bundle<index>.mp4.
"""
import argparse
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import studio_processes as sp  # noqa: E402


def check_stages(studios, count, when):
    """Fails unless every studio's stage shows `count` people."""
    for studio in studios:
        try:
            studio.wait_stage_shows(count, 20)
        except sp.Failure:
            raise sp.Failure("%s: %s's stage does not show all %d participants: %s" % (
                when, studio.name, count, studio.stage_panels()))


def one_run(bundle, index, args, number):
    with sp.Rig(bundle, args.artefacts, prefix="rec%d_bundle%d" % (number, index)) as rig:
        load = os.getloadavg()[0]
        rig.start_edge()
        host = rig.start_studio("host", quality=args.quality)
        code = host.host_room()
        guests = []
        for i in range(args.guests):
            guest = rig.start_studio("guest%d" % (i + 1))
            guest.join_room(code)
            guests.append(guest)
        studios = [host] + guests
        for studio in studios:
            studio.wait_live(args.guests + 1, 120)
        check_stages(studios, args.guests + 1, "before recording")
        if args.load:
            rig.start_busy_loops(args.load)
        time.sleep(args.settle)  # the calls' video reaches its steady rate

        host.start_recording()
        t0 = time.monotonic()
        host_ticks, guest_ticks = host.thread_ticks(), guests[0].thread_ticks() if guests else 0
        time.sleep(args.seconds)
        elapsed = time.monotonic() - t0
        host_share = sp.ui_thread_share(host_ticks, host.thread_ticks(), elapsed)
        guest_share = sp.ui_thread_share(guest_ticks, guests[0].thread_ticks(), elapsed) if guests else 0.0
        rss = [(s.name, s.rss_kb()) for s in studios]
        check_stages(studios, args.guests + 1, "at the end of the recording")
        path = host.stop_recording()
        if args.keep:
            kept = os.path.join(args.artefacts, "rec%d_bundle%d.mp4" % (number, index))
            shutil.copyfile(path, kept)

        facts = host.recording_facts()
        size = sp.video_size(path)
        if size != (facts["width"], facts["height"]):
            raise sp.Failure("the file's picture is %dx%d; the studio announced %sx%s" % (
                size[0], size[1], facts["width"], facts["height"]))
        times, duration = sp.video_frames(path)
        fps = facts["fps"] or 0
        announced = fps * duration
        gaps = [b - a for a, b in zip(times, times[1:])]
        result = {
            "bundle": bundle, "quality": facts["quality"], "size": "%sx%s" % (facts["width"], facts["height"]),
            "fps": fps, "frames": len(times), "duration": duration, "announced": announced,
            "ratio": len(times) / announced if announced else 0.0, "gap_ms": 1000 * max(gaps) if gaps else 0.0,
            "gap_at": times[gaps.index(max(gaps))] if gaps else 0.0, "first": times[0] if times else 0.0,
            "second_periods": gaps[0] * fps if gaps else 0.0, "load": load,
            "host_ui": host_share, "guest_ui": guest_share, "rss": rss,
        }
        rig.ok = True
        return result


def show(r):
    rss = " ".join("%s=%.0fMB" % (name, kb / 1024.0) for name, kb in r["rss"])
    print("  %s (load %.1f): %s %s@%d: %d frames / %.1f announced (%.1f s) = %.1f %%, second frame after %.1f "
          "periods, longest gap %.0f ms (at %.1f s; first frame at %.2f s), "
          "host UI %.0f %%, guest UI %.0f %%, RSS %s" % (
              r["bundle"], r["load"],
              r["quality"], r["size"], r["fps"], r["frames"], r["announced"], r["duration"], 100 * r["ratio"],
              r["second_periods"], r["gap_ms"], r["gap_at"], r["first"], 100 * r["host_ui"], 100 * r["guest_ui"],
              rss), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bundle", action="append", help="a build's bundle folder (repeatable)")
    parser.add_argument("--quality", default="Auto", choices=sorted(sp.QUALITIES))
    parser.add_argument("--guests", type=int, default=1)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--load", type=int, default=0)
    parser.add_argument("--settle", type=float, default=3.0, help="seconds between the call and the record press")
    parser.add_argument("--artefacts", default=None)
    parser.add_argument("--keep", action="store_true", help="keep each run's recording in the artefacts folder")
    args = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    bundles = [os.path.abspath(b) for b in (args.bundle or [os.path.join(here, "..", "..", "build", "bundle")])]
    args.artefacts = os.path.abspath(args.artefacts or os.path.join(bundles[0], "..", "bench-artefacts", "studio"))
    print("studio recording bench: quality %s, host + %d guest(s), %.0f s, %d run(s) per bundle, %d busy loop(s), "
          "%d cores, load %.1f; artefacts in %s" % (args.quality, args.guests, args.seconds, args.runs, args.load,
                                                    os.cpu_count(), os.getloadavg()[0], args.artefacts), flush=True)
    results = {b: [] for b in bundles}
    failed = {b: 0 for b in bundles}
    for run in range(args.runs):
        for index, bundle in enumerate(bundles):
            try:
                r = one_run(bundle, index, args, run)
            except Exception as failure:  # a failed step, or the accessibility bus giving up on a call
                print("  %s: run %d FAILED: %s: %s" % (bundle, run + 1, type(failure).__name__, failure), flush=True)
                failed[bundle] += 1
                continue
            results[bundle].append(r)
            show(r)
    print("summary (min / median):")
    for bundle, rows in results.items():
        if failed[bundle]:
            print("  %s: %d run(s) FAILED (not in the figures)" % (bundle, failed[bundle]))
        if not rows:
            print("  %s: no run completed" % bundle)
            continue

        def mm(key, scale=1.0):
            values = [scale * r[key] for r in rows]
            return "%.1f / %.1f" % (min(values), statistics.median(values))
        host_rss = [r["rss"][0][1] / 1024.0 for r in rows]
        print("  %s (%d runs): frames %% %s, second frame after periods %s, longest gap ms %s, host UI %% %s, "
              "guest UI %% %s, host RSS MB %.0f / %.0f"
              % (bundle, len(rows), mm("ratio", 100), mm("second_periods"), mm("gap_ms"), mm("host_ui", 100),
                 mm("guest_ui", 100), min(host_rss), statistics.median(host_rss)))
    return 0 if all(results.values()) and not any(failed.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
