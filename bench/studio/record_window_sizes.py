"""Recording while the window changes size, as users do it: the real studio on a private desktop (Xvfb, no
window manager), its window resized from outside through the X server, its Record button pressed through the
accessibility tree. For each run it prints the recorded file's size, its frames in each second of its time
line, and what the studio said when it saved; it fails a run whose file is not the quality's size.

  python3 bench/studio/record_window_sizes.py BUNDLE ARTEFACTS [--seconds S] [--keep]

A window size "min" is the window's minimum size from its size hints (1x1 when it sets none: the window then
allows any size), "max" the whole screen, which is what maximising gives on a desktop without panels.
"""
import argparse
import atexit
import ctypes
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import studio_processes as sp  # noqa: E402

SCREEN = (2560, 1440)
FRAME = {"HD 720p": (1280, 720), "Full HD 1080p": (1920, 1080), "Standard 360p": (640, 360), "540p": (960, 540)}

# (quality, [(window size, seconds at it), ...]); sizes are (width, height), "min" or "max".
RUNS = [
    ("Full HD 1080p", [((1920, 1080), 6), ((1024, 640), 8), ((1920, 1080), 6)]),
    ("HD 720p", [((1024, 640), 5), ((1600, 1000), 5), ((1024, 640), 5)]),
    ("HD 720p", [("min", 5), ("max", 5), ((1280, 800), 5), ("min", 5)]),
    ("Full HD 1080p", [("max", 5), ("min", 5), ((1366, 768), 5)]),
]


class XWindows:
    """Moves and sizes top-level windows through libX11 (there is no window manager to ask)."""

    def __init__(self, display):
        self.lib = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XMoveResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                               ctypes.c_uint, ctypes.c_uint]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display_name = display
        self.display = self.lib.XOpenDisplay(display.encode())
        if not self.display:
            raise sp.Failure("cannot open the X display " + display)

    def close(self):
        self.lib.XCloseDisplay(self.display)

    def _info(self, *args):
        out = subprocess.run(["xwininfo", "-display", self.display_name, *args], capture_output=True, text=True,
                             timeout=30)
        return out.stdout

    def window(self, title):
        match = re.search(r"Window id: (0x[0-9a-f]+)", self._info("-name", title))
        return int(match.group(1), 16) if match else None

    def size(self, window):
        text = self._info("-id", hex(window))
        width = re.search(r"Width: (\d+)", text)
        height = re.search(r"Height: (\d+)", text)
        return (int(width.group(1)), int(height.group(1))) if width and height else None

    def minimum(self, window):
        out = subprocess.run(["xprop", "-display", self.display_name, "-id", hex(window), "WM_NORMAL_HINTS"],
                             capture_output=True, text=True, timeout=30).stdout
        match = re.search(r"minimum size: (\d+) by (\d+)", out)
        return (int(match.group(1)), int(match.group(2))) if match else None

    def resize(self, window, size):
        self.lib.XMoveResizeWindow(self.display, window, 0, 0, size[0], size[1])
        self.lib.XFlush(self.display)
        sp.wait_for("the window at %dx%d" % size, lambda: self.size(window) == tuple(size), 10, 0.1)


class LargeDesktop(sp.Desktop):
    """The shared private desktop, with a screen large enough for a 1080p window and a maximised one."""

    def __init__(self):
        self.root, self.env = sp.base.fresh_account("lv-desktop-")
        self.services = sp.base.Services(self.root)
        try:
            self.pyatspi = sp.base.start_desktop(self.services, self.env, self.root,
                                                 x_args=("-screen", "0", "%dx%dx24" % SCREEN))
        except BaseException:
            self.stop()
            raise


def per_second(path):
    times, _ = sp.video_frames(path)
    counts = []
    for t in times:
        second = int(t)
        while len(counts) <= second:
            counts.append(0)
        counts[second] += 1
    return counts


def video_size(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height", "-of", "csv=p=0", path], capture_output=True, text=True, timeout=60)
    parts = out.stdout.strip().split(",")
    return (int(parts[0]), int(parts[1])) if len(parts) == 2 else None


def saved_report(log_path):
    """The studio's last report of a stop, from its log."""
    report = None
    with open(log_path, errors="replace") as f:
        text = f.read()
    for match in re.finditer(r"LVREC result: failed=(\w+) mounted=\w+ msg=(.*?)(?=\nLVREC |\Z)", text, re.S):
        report = (match.group(1), match.group(2).strip())
    lost = len(re.findall(r"LVREC frame not written", text))
    return report, lost


def one_run(rig, xw, number, quality, phases, keep, artefacts):
    studio = rig.start_studio("studio%d" % number, quality=quality)
    studio.host_room()  # the fake camera in the own panel, and the call open in the own room
    window = sp.wait_for("the studio's window", lambda: xw.window("Lumenvale"), 30, 0.2)
    minimum = xw.minimum(window) or (1, 1)

    def size_of(name):
        if name == "min":
            return minimum
        if name == "max":
            return SCREEN
        return name

    xw.resize(window, size_of(phases[0][0]))
    time.sleep(1.0)  # the layout settles
    studio.start_recording()
    shown = []
    for i, (name, seconds) in enumerate(phases):
        if i > 0:
            xw.resize(window, size_of(name))
        shown.append("%dx%d for %ds" % (size_of(name) + (seconds,)))
        time.sleep(seconds)
    path = studio.stop_recording()
    facts = studio.recording_facts()
    size = video_size(path)
    counts = per_second(path)
    report, lost = saved_report(studio.log_path)
    if keep:
        shutil.copy(path, os.path.join(artefacts, "window_sizes_%d.mp4" % number))
    rig.stop_studio(studio)
    ok = size == FRAME[quality]
    print("run %d: %s, window minimum %dx%d; %s" % (number, quality, minimum[0], minimum[1], ", then ".join(shown)))
    print("  announced %sx%s, file %s: %s" % (facts["width"], facts["height"], "%dx%d" % size if size else "?",
                                              "the quality's size" if ok else "NOT THE QUALITY'S SIZE"))
    print("  frames per second of the file: %s" % ", ".join(str(c) for c in counts))
    print("  frames logged as not written: %d" % lost)
    print("  report (failed=%s): %s" % (report if report else ("?", "?")))
    sys.stdout.flush()
    return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bundle")
    parser.add_argument("artefacts")
    parser.add_argument("--keep", action="store_true", help="keep the recorded files in ARTEFACTS")
    parser.add_argument("--runs", default="", help="comma-separated run numbers (default: all)")
    args = parser.parse_args()
    sp._desktop = LargeDesktop()
    atexit.register(sp._desktop.stop)
    chosen = {int(n) for n in args.runs.split(",") if n} or set(range(1, len(RUNS) + 1))
    failed = 0
    with sp.Rig(args.bundle, args.artefacts, prefix="window-sizes") as rig:
        rig.start_edge()
        xw = XWindows(rig.env["DISPLAY"])
        try:
            for number, (quality, phases) in enumerate(RUNS, start=1):
                if number in chosen and not one_run(rig, xw, number, quality, phases, args.keep, args.artefacts):
                    failed += 1
        finally:
            xw.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
