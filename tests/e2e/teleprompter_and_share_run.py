#!/usr/bin/env python3
"""Two things a host does in the real program's window, driven through the accessibility tree.

The real `lumenvale` program runs as in newcomer_run.py (private X server, session bus, accessibility bus,
sound server and home folder; a window of 1280x720). Through the accessibility tree this script:
- presses "Teleprompter" and checks that, once the column has scrolled, the whole overlay is in view above the
  dock: its "Next Speaker" button ends above the dock's record button and its "Close teleprompter" button
  starts below the header. A screenshot of the screen goes to the artefacts.
- records a second, then presses "Share" in the report, on a desktop without a file manager whose opener
  ends as xdg-open does there ("no method available", exit 3; a stand-in on the studio's PATH, which notes
  what it was asked to open). The studio must say so ("Nothing could show ...") and have asked the opener for
  the saved recording's folder.

Every wait is a condition with a time-out; the only fixed wait is the recorded second.
Usage: teleprompter_and_share_run.py BUNDLE_DIR ARTEFACT_DIR
"""
import os
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import newcomer_run as run  # noqa: E402  the private services and the tree helpers

Failure = run.Failure

OPENER = """#!/bin/sh
echo "$@" >> '%s'
echo "xdg-open: no method available for opening '$1'" >&2
exit 3
"""


def extents(pyatspi, node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def settled(pyatspi, node, alive):
    """The node's extents once they stopped changing (the column scrolls for 400 ms)."""
    last = [None, 0]

    def still():
        now = alive() and extents(pyatspi, node)
        last[1] = last[1] + 1 if now == last[0] else 0
        last[0] = now
        return last[1] >= 3

    run.wait_for("the view to stop moving", still, 20, 0.2)
    return last[0]


def main():
    bundle, artefacts = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(artefacts, exist_ok=True)
    root, env = run.fresh_account("lv-share-")
    services = run.Services(root)
    ok = False
    try:
        # The desktop's opener, first on the studio's PATH.
        opener_dir = os.path.join(root, "opener")
        os.makedirs(opener_dir)
        asked = os.path.join(root, "opener.log")
        opener = os.path.join(opener_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write(OPENER % asked)
        os.chmod(opener, stat.S_IRWXU)
        env["PATH"] = opener_dir + ":" + env["PATH"]

        pyatspi = run.start_desktop(services, env, root)
        _, alive = run.start_studio(services, env, bundle, artefacts,
                                    " (log: %s)" % os.path.join(artefacts, "share_lumenvale.log"))
        app = run.wait_for("lumenvale in the accessibility tree",
                           lambda: alive() and run.find_app(pyatspi, "lumenvale"), 60, 0.25)

        def control(role, name, timeout=30):
            return run.wait_for("%s %r" % (pyatspi.Role(role), name),
                                lambda: alive() and run.find_control(pyatspi, app, role, name), timeout, 0.2)

        # The teleprompter, whole, between the header and the dock.
        record = control(pyatspi.ROLE_PUSH_BUTTON, "Record")
        settings = control(pyatspi.ROLE_PUSH_BUTTON, "Settings")
        run.press(pyatspi, control(pyatspi.ROLE_PUSH_BUTTON, "Teleprompter"))
        next_speaker = control(pyatspi.ROLE_PUSH_BUTTON, "Next Speaker")
        close = control(pyatspi.ROLE_PUSH_BUTTON, "Close teleprompter")
        nx, ny, nw, nh = settled(pyatspi, next_speaker, alive)
        _, cy, _, _ = extents(pyatspi, close)
        _, ry, _, _ = extents(pyatspi, record)
        _, sy, _, sh = extents(pyatspi, settings)
        subprocess.run(["import", "-window", "root", os.path.join(artefacts, "teleprompter_open.png")],
                       env=env, timeout=60, check=True)
        print("teleprompter: close button at y=%d (header ends at %d), Next Speaker %d-%d, record button at y=%d"
              % (cy, sy + sh, ny, ny + nh, ry))
        problems = []  # both halves are checked, whatever the first found
        if ny + nh > ry:
            problems.append("Next Speaker (%d-%d) is not above the dock (record button at %d)" % (ny, ny + nh, ry))
        if cy < sy + sh:
            problems.append("the overlay's top (close button at %d) is under the header (ends at %d)" % (cy, sy + sh))
        run.press(pyatspi, close)

        # A second of recording, then Share from the report.
        run.press(pyatspi, control(pyatspi.ROLE_PUSH_BUTTON, "Start Camera"))
        control(pyatspi.ROLE_PUSH_BUTTON, "Camera ON", 60)
        run.press(pyatspi, record)
        run.wait_for("the recording to start", lambda: alive() and record.name == "Stop recording", 60, 0.05)
        time.sleep(1.0)
        run.press(pyatspi, record)
        run.wait_for("the recording to stop", lambda: alive() and record.name == "Record", 60, 0.05)
        folder = os.path.join(env["HOME"], "Videos", "Lumenvale")
        run.press(pyatspi, control(pyatspi.ROLE_PUSH_BUTTON, "Share", 60))

        def told():
            for node in run.walk(app):
                try:
                    if node.name.startswith("Nothing could show") and run.showing(pyatspi, node):
                        return node.name
                except Exception:
                    continue
            return None

        try:
            text = run.wait_for("the studio to say that nothing showed the recording", lambda: alive() and told(), 30)
            print("told:", text.replace("\n", " | "))
            if folder not in text:
                problems.append("the notice does not name the recording in %s: %r" % (folder, text))
        except Failure as failure:
            problems.append(str(failure))
        opened = open(asked).read().split() if os.path.exists(asked) else []
        print("the opener was asked for:", opened)
        if folder not in opened and "file://" + folder not in opened:
            problems.append("the opener was not asked for %s: %s" % (folder, opened))
        if problems:
            raise Failure("; ".join(problems))
        ok = True
    finally:
        run.finish(services, root, artefacts, "share", ("lumenvale", "at-spi", "dbus"), ok,
                   os.path.join(bundle, "lumenvale"))
    return 0


if __name__ == "__main__":
    run.run_main(main)
