#!/usr/bin/env python3
"""The header's drop-down menus have no black corners on an X server without a compositing manager.

The real `lumenvale` program runs as in newcomer_run.py (a private X server with no compositor, session bus,
accessibility bus, sound server and home folder). For each look and each header menu ("panels", "shape") the
script takes a picture of the screen, opens the menu through the accessibility tree, finds the menu's window
among the screen's top-level windows and takes a second picture. The pixels at the menu window's four corners
lie outside its rounded outline: they must show what was there before the menu opened (the studio), not the
black of a see-through window that nothing blends. The screen is read twice: by `import`, which reads window by
window, and from the X server's own frame buffer (Xvfb's -fbdir file), which holds exactly what the screen shows
and so cannot be misled by how a grabber puts windows of different visuals together. (`xwd -root` is no judge
here: it reads a window whose visual differs from the screen's as its whole rectangle, shape or not.) The
pictures go to the artefacts.

Every wait is a condition with a time-out.
Usage: menu_corners_run.py BUNDLE_DIR ARTEFACT_DIR
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import newcomer_run as run  # noqa: E402  the private services and the tree helpers

Failure = run.Failure
KEY_ESCAPE = 0xff1b


def top_windows(env):
    """The root's mapped children: {id: (x, y, width, height)}."""
    out = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True, timeout=30)
    windows = {}
    for line in out.stdout.splitlines():
        m = re.match(r"\s*(0x[0-9a-f]+) .*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)\s*$", line)
        if not m:
            continue
        wid = m.group(1)
        info = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True, timeout=30).stdout
        if "IsViewable" not in info:
            continue
        w, h = int(m.group(2)), int(m.group(3))
        windows[wid] = (int(m.group(6)), int(m.group(7)), w, h)
    return windows


GRABBERS = ("import", "screen")


def snap(env, path, grabber, frame_buffer):
    if grabber == "import":
        subprocess.run(["import", "-window", "root", path], env=env, timeout=60, check=True)
    else:
        subprocess.run(["convert", "xwd:" + os.path.join(frame_buffer, "Xvfb_screen0"), path], timeout=60, check=True)


def pixel(path, x, y):
    out = subprocess.run(["convert", path, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                         capture_output=True, text=True, timeout=60, check=True).stdout
    m = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1])
    return tuple(int(v) for v in m.groups())


def main():
    bundle, artefacts = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(artefacts, exist_ok=True)
    root, env = run.fresh_account("lv-corners-")
    services = run.Services(root)
    ok = False
    try:
        frame_buffer = os.path.join(root, "screen")
        os.makedirs(frame_buffer)
        pyatspi = run.start_desktop(services, env, root, ("-fbdir", frame_buffer))
        _, alive = run.start_studio(services, env, bundle, artefacts)

        app = run.wait_for("lumenvale in the accessibility tree",
                           lambda: alive() and run.find_app(pyatspi, "lumenvale"), 60, 0.25)

        def named(what, match, timeout=30):
            def find():
                for node in run.walk(app):
                    try:
                        if match(node.name or "") and run.showing(pyatspi, node):
                            return node
                    except Exception:
                        continue
                return None
            try:
                return run.wait_for(what, lambda: alive() and find(), timeout, 0.2)
            except Failure:
                print(run.describe(pyatspi, app))
                raise

        theme = named("Theme", lambda n: n == "Theme")
        menus = (("panels", lambda n: re.fullmatch(r"\d panels?", n)),
                 ("shape", lambda n: n in ("16:9 landscape", "9:16 vertical")))
        checked = 0
        for look in ("first", "second"):
            for menu, match in menus:
                button = named("the %s menu" % menu, match)
                path = os.path.join(artefacts, "menu_corners_%s_%s_%%s%%s.png" % (look, menu))
                windows = top_windows(env)
                for grabber in GRABBERS:
                    snap(env, path % (grabber, "_before"), grabber, frame_buffer)
                run.press(pyatspi, button)
                popup = run.wait_for("the %r menu's window" % menu,
                                     lambda: alive() and [w for k, w in top_windows(env).items() if k not in windows],
                                     20, 0.2)[0]
                run.wait_for("the menu to paint", lambda: True, 1, 0.1)
                subprocess.run(["sleep", "0.5"])
                x, y, w, h = popup
                wrong = []
                for grabber in GRABBERS:
                    snap(env, path % (grabber, ""), grabber, frame_buffer)
                    for cx, cy in ((x, y), (x + w - 1, y), (x, y + h - 1), (x + w - 1, y + h - 1)):
                        now, was = pixel(path % (grabber, ""), cx, cy), pixel(path % (grabber, "_before"), cx, cy)
                        print("%s look, %r menu %dx%d+%d+%d, read by %s: corner (%d,%d) reads %s, behind it %s" % (
                            look, menu, w, h, x, y, grabber, cx, cy, now, was))
                        if now != was:
                            wrong.append("(%d,%d) reads %s by %s where the studio shows %s" % (cx, cy, now, grabber, was))
                        checked += 1
                if wrong:
                    raise Failure("the %r menu's corners in the %s look: %s" % (menu, look, "; ".join(wrong)))
                pyatspi.Registry.generateKeyboardEvent(KEY_ESCAPE, None, pyatspi.KEY_SYM)
                run.wait_for("the menu to close",
                             lambda: alive() and not [k for k in top_windows(env) if k not in windows], 20, 0.2)
            run.press(pyatspi, theme)
            subprocess.run(["sleep", "0.5"])
        print("corners checked:", checked)
        ok = True
    finally:
        run.finish(services, root, artefacts, "corners", ("lumenvale", "at-spi"), ok, os.path.join(bundle, "lumenvale"))
    return 0


if __name__ == "__main__":
    run.run_main(main)
