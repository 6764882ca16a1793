"""Real studio processes for benchmarks: a private desktop, a real edge, studios driven through their window.

Each studio is the bundle's `lumenvale` in a process of its own, with a private home, configuration, data,
cache and runtime folder, fake media (LUMENVALE_FAKE_MEDIA=1), no STUN servers, and a real `lumenvale-edge`
on a free loopback port. Studios share one private desktop (Xvfb, session bus, accessibility bus, PulseAudio
server) or each get an X server of their own. Their controls are found in the accessibility tree (AT-SPI) by
role and name and pressed, as a screen reader user would; the private services and the tree helpers are those
of tests/e2e/newcomer_run.py, imported from there.

Every wait is a condition with a time-out. Nothing here measures; it drives and reads.

Functions and classes (names are kept stable; other benchmarks import them):

  Rig(bundle, artefacts, prefix="studio", own_displays=False)
      One benchmark run's processes. Use as a context manager; leaving it stops its processes and keeps their
      logs in `artefacts` as <prefix>_<name>.log. All rigs of a process share one private desktop (desktop()),
      started on first use and stopped at exit.
    rig.start_edge() -> url              the bundle's lumenvale-edge on 127.0.0.1 (a port it picks itself)
    rig.start_studio(name, bundle=None, extra_env=None, quality=None, profile=None) -> Studio
                                         a studio with a private home, waiting until its window is in the tree;
                                         `bundle` overrides the rig's bundle (to run another build's studio);
                                         `quality`, a label of QUALITIES, and `profile`, a (name, title) pair,
                                         are preset as a returning user's choices
    rig.start_busy_loops(count)          `count` processes that spin on a CPU until the rig ends
    rig.stop_studio(studio)              SIGTERM to one studio; fails if it ended wrongly

  Studio (one studio process)
    studio.pid, studio.name, studio.home, studio.log_path, studio.bundle
    studio.control(role, name, timeout=30) -> accessible node (waits for it to be showing)
    studio.press_named(name, role=PUSH_BUTTON, timeout=30)
    studio.host_room() -> room code      starts the camera, which opens the call in the studio's own room
    studio.room_code() -> str or None    the code shown in the header
    studio.live_count() -> int           the "(N Live)" count of the header (0 when not shown)
    studio.wait_live(count, timeout=90)  waits until the header shows `count` live participants
    studio.stage_panels() -> [names]     the accessible names of the stage's shown panels, in panel order:
                                         "Panel 2: Ann", or "Panel 2: Waiting for guest" for an empty panel
    studio.wait_stage_shows(count, timeout=90) -> [names]
                                         waits until exactly `count` panels show a participant (not the
                                         invitation), and returns the panels' names
    studio.join_room(code)               types the code into "Room code to join" and presses Join
    studio.press_join(code)              the same without waiting for the studio to be in the room (several
                                         studios joining at once)
    studio.end_call()                    presses "End call" and confirms it in the dialog
    studio.start_recording()             presses Record and waits until the button says "Stop recording"
    studio.stop_recording() -> path      presses it again and waits for the saved MP4 (and the Share action)
    studio.recordings() -> [paths]       MP4 files in the studio's Videos/Lumenvale folder
    studio.recording_facts() -> dict     from the studio's log: the last "quality chosen" label, and the
                                         announced width, height and fps of the last native start
    studio.rss_kb() -> int               resident set size (VmRSS) now
    studio.status_number(field) -> int   a number from /proc/PID/status ("VmRSS", "Threads")
    studio.thread_ticks(tid=None) -> int user+system clock ticks of one thread (default: the main, UI thread)
    studio.alive()                       raises Failure when the process has ended

  cpu_shares(studios, seconds) is not here: sample thread_ticks() before and after an interval and divide by
  TICKS_PER_SECOND * seconds (see ui_thread_share below).
    ui_thread_share(before_ticks, after_ticks, seconds) -> float (0..1 of one core)
    video_frames(path) -> (frame_times_s sorted, stream_duration_s)   via ffprobe
    video_size(path) -> (width, height)  of the file's video stream, via ffprobe
    QUALITIES, preset_quality(env, label) the quality settings and how a studio is started with one
    preset_preferences(env, values)      any preferences ({key: str, int or bool}) of a returning user
    Failure                              raised for every failed step (newcomer_run's)
"""
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import newcomer_run as base  # noqa: E402  private services, Xvfb, buses, sound server and the tree helpers

Failure = base.Failure
wait_for = base.wait_for
TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")


def ui_thread_share(before_ticks, after_ticks, seconds):
    return (after_ticks - before_ticks) / float(TICKS_PER_SECOND) / seconds if seconds > 0 else 0.0


def video_frames(path):
    """The video packets' presentation times in seconds (sorted) and the stream's duration."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "packet=pts_time:stream=duration", "-of", "csv=p=0", path],
                         capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        raise Failure("ffprobe cannot read %s: %s" % (path, out.stderr.strip()))
    times, duration = [], 0.0
    lines = [l.strip().rstrip(",") for l in out.stdout.splitlines() if l.strip()]
    for line in lines:
        try:
            times.append(float(line))
        except ValueError:
            pass
    # The stream's duration comes last (after the packets); it was read as a time too.
    if lines:
        try:
            duration = float(lines[-1])
            times.pop()
        except ValueError:
            duration = 0.0
    times.sort()
    return times, duration


def video_size(path):
    """The width and height of the file's video stream."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height", "-of", "csv=p=0", path], capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise Failure("ffprobe cannot read %s: %s" % (path, out.stderr.strip()))
    try:
        width, height = (int(v) for v in out.stdout.strip().split(",")[:2])
    except ValueError:
        raise Failure("no video size in %s: %r" % (path, out.stdout))
    return width, height


class Studio:
    def __init__(self, rig, name, proc, root, env, bundle, log_path):
        self.rig, self.name, self.proc, self.root, self.env = rig, name, proc, root, env
        self.bundle, self.log_path = bundle, log_path
        self.pid = proc.pid
        self.home = env["HOME"]
        self.app = None

    # ---- the process ----------------------------------------------------------------------------------------

    def alive(self):
        if self.proc.poll() is not None:
            raise Failure("%s %s (log: %s)" % (self.name, base.how_ended(self.proc.returncode), self.log_path))
        return True

    def status_number(self, field):
        """A number from the process's /proc status ("VmRSS" in kB, "Threads"); 0 when it has none."""
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def rss_kb(self):
        return self.status_number("VmRSS")

    def thread_ticks(self, tid=None):
        with open("/proc/%d/task/%d/stat" % (self.pid, tid or self.pid)) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime and stime (fields 14 and 15 of the whole line)

    # ---- the window ----------------------------------------------------------------------------------------

    def _find_app(self):
        desktop = self.rig.pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except Exception:
                continue
        return None

    def wait_window(self, timeout=90):
        self.app = wait_for("%s in the accessibility tree" % self.name, lambda: self.alive() and self._find_app(),
                            timeout, 0.25)
        return self.app

    def control(self, role, name, timeout=30):
        pyatspi = self.rig.pyatspi
        try:
            return wait_for("%s %s %r" % (self.name, pyatspi.Role(role), name),
                            lambda: self.alive() and base.find_control(pyatspi, self.app, role, name), timeout, 0.2)
        except Failure:
            print(base.describe(pyatspi, self.app), file=sys.stderr)
            raise

    def _named(self, predicate):
        pyatspi = self.rig.pyatspi
        for node in base.walk(self.app):
            try:
                if node.name and predicate(node.name) and base.showing(pyatspi, node):
                    return node
            except Exception:
                continue
        return None

    def press_named(self, name, role=None, timeout=30):
        role = self.rig.pyatspi.ROLE_PUSH_BUTTON if role is None else role
        base.press(self.rig.pyatspi, self.control(role, name, timeout))

    def room_code(self):
        node = self._named(lambda n: n.startswith("Code: "))
        if node is None:
            return None
        return node.name[len("Code: "):].split()[0]

    def live_count(self):
        node = self._named(lambda n: n.startswith("Code: "))
        match = re.search(r"\((\d+) Live\)", node.name) if node is not None else None
        return int(match.group(1)) if match else 0

    def wait_live(self, count, timeout=90):
        wait_for("%s to show %d live" % (self.name, count), lambda: self.alive() and self.live_count() == count,
                 timeout, 0.25)

    PANEL_NAME = re.compile(r"^Panel (\d+): ")
    WAITING = "Waiting for guest"

    def stage_panels(self):
        """The stage's shown panels' accessible names, ordered by panel number."""
        pyatspi = self.rig.pyatspi
        panels = []
        for node in base.walk(self.app):
            try:
                name = node.name
                match = self.PANEL_NAME.match(name or "")
                if match and node.getRole() == pyatspi.ROLE_PUSH_BUTTON and base.showing(pyatspi, node):
                    panels.append((int(match.group(1)), name))
            except Exception:
                continue
        return [name for _, name in sorted(panels)]

    @classmethod
    def shows_participant(cls, panel_name):
        return panel_name.split(": ", 1)[1] != cls.WAITING

    def wait_stage_shows(self, count, timeout=90):
        """Waits until exactly `count` panels of the stage show a participant; returns the panels' names."""
        seen = []

        def shown():
            self.alive()
            seen[:] = self.stage_panels()
            return sum(1 for n in seen if self.shows_participant(n)) == count

        try:
            wait_for("%s's stage to show %d participants" % (self.name, count), shown, timeout, 0.25)
        except Failure as failure:
            raise Failure("%s (the stage shows %s)" % (failure, seen)) from None
        return list(seen)

    def host_room(self):
        self.press_named("Start Camera")
        self.control(self.rig.pyatspi.ROLE_PUSH_BUTTON, "Camera ON", 60)
        return wait_for("%s's room code" % self.name, lambda: self.alive() and self.room_code(), 30, 0.2)

    def press_join(self, code):
        pyatspi = self.rig.pyatspi
        field = wait_for("%s's room code field" % self.name,
                         lambda: self.alive() and self._named(lambda n: n == "Room code to join"), 30, 0.2)
        if not field.queryEditableText().setTextContents(code):
            raise Failure("%s: the room code could not be typed" % self.name)
        self.press_named("Join", pyatspi.ROLE_PUSH_BUTTON)

    def join_room(self, code):
        self.press_join(code)
        wait_for("%s to be in room %s" % (self.name, code), lambda: self.alive() and self.room_code() == code, 60, 0.2)

    def end_call(self):
        pyatspi = self.rig.pyatspi
        self.press_named("End call")
        # The dialog's own "End call" confirms; the dock's button is behind the dialog and no longer showing.
        deadline = time.monotonic() + 30
        while True:
            self.alive()
            buttons = [n for n in base.walk(self.app)
                       if self._is(n, pyatspi.ROLE_PUSH_BUTTON, "End call") and base.showing(pyatspi, n)]
            dialog = [n for n in buttons if self._in_dialog(n)]
            if dialog:
                base.press(pyatspi, dialog[0])
                break
            if time.monotonic() > deadline:
                raise Failure("%s: no dialog to confirm the end of the call" % self.name)
            time.sleep(0.2)
        wait_for("%s to leave the call" % self.name, lambda: self.alive() and self.live_count() == 0, 60, 0.25)

    @staticmethod
    def _is(node, role, name):
        try:
            return node.getRole() == role and node.name == name
        except Exception:
            return False

    def _in_dialog(self, node):
        pyatspi = self.rig.pyatspi
        try:
            parent = node.parent
            while parent is not None and parent != self.app:
                if parent.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT):
                    return True
                parent = parent.parent
        except Exception:
            return False
        return False

    def _record_button(self):
        pyatspi = self.rig.pyatspi
        return wait_for("%s's record button" % self.name, lambda: self.alive() and (
            base.find_control(pyatspi, self.app, pyatspi.ROLE_PUSH_BUTTON, "Record") or
            base.find_control(pyatspi, self.app, pyatspi.ROLE_PUSH_BUTTON, "Stop recording")), 30, 0.2)

    def start_recording(self):
        self._before = set(self.recordings())
        button = self._record_button()
        if button.name != "Record":
            raise Failure("%s is recording already" % self.name)
        base.press(self.rig.pyatspi, button)
        wait_for("%s to start recording" % self.name,
                 lambda: self.alive() and button.name == "Stop recording", 60, 0.05)
        self._record_button_node = button

    def stop_recording(self):
        pyatspi = self.rig.pyatspi
        button = self._record_button_node
        base.press(pyatspi, button)
        wait_for("%s to stop recording" % self.name, lambda: self.alive() and button.name == "Record", 120, 0.05)
        fresh = wait_for("%s's recording" % self.name,
                         lambda: self.alive() and [p for p in self.recordings() if p not in self._before], 120, 0.25)
        # The screen offers Share once the file has been saved whole.
        wait_for("%s's report of the save" % self.name,
                 lambda: self.alive() and base.find_control(pyatspi, self.app, pyatspi.ROLE_PUSH_BUTTON, "Share"),
                 60, 0.2)
        return fresh[0]

    def recordings(self):
        folder = os.path.join(self.home, "Videos", "Lumenvale")
        if not os.path.isdir(folder):
            return []
        return sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".mp4"))

    def recording_facts(self):
        facts = {"quality": None, "width": None, "height": None, "fps": None}
        try:
            with open(self.log_path, errors="replace") as f:
                for line in f:
                    if "LVREC quality chosen: " in line:
                        facts["quality"] = line.split("LVREC quality chosen: ", 1)[1].strip()
                    match = re.search(r"LVREC native start ok (\d+)x(\d+) fps=(\d+)", line)
                    if match:
                        facts["width"], facts["height"], facts["fps"] = (int(g) for g in match.groups())
        except OSError:
            pass
        return facts


# The recording quality setting by the label of its chip in the settings sheet.
QUALITIES = {"Auto": 0, "Standard 360p": 1, "540p": 2, "HD 720p": 3, "Full HD 1080p": 4}


def preset_preferences(env, values):
    """Writes the preferences of a returning user (the studio reads them at start): {key: str, int or bool}."""
    import json
    folder = os.path.join(env["XDG_DATA_HOME"], "Lumenvale", "Lumenvale")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "preferences.json")
    stored = {"format": 1, "values": {}}
    if os.path.exists(path):
        with open(path) as f:
            stored = json.load(f)
    for key, value in values.items():
        if isinstance(value, bool):
            entry = {"type": "bool", "value": value}
        elif isinstance(value, int):
            entry = {"type": "int", "value": str(value)}
        else:
            entry = {"type": "string", "value": value}
        stored["values"][key] = entry
    with open(path, "w") as f:
        json.dump(stored, f)


def preset_quality(env, label):
    """Writes the preferences of a user who chose `label` before (the studio reads them at start)."""
    preset_preferences(env, {"pref_quality": QUALITIES[label]})


class Desktop:
    """The private desktop (X server, session bus, accessibility bus, sound server) that every rig of this
    process uses: the accessibility library connects to one bus, once, when it is first imported."""

    def __init__(self):
        self.root, self.env = base.fresh_account("lv-desktop-")
        self.services = base.Services(self.root)
        try:
            self.pyatspi = base.start_desktop(self.services, self.env, self.root)
        except BaseException:
            self.stop()
            raise

    def stop(self):
        import shutil
        self.services.stop()
        shutil.rmtree(self.root, ignore_errors=True)


_desktop = None


def desktop():
    """The process's desktop, started on first use and stopped when the process exits."""
    global _desktop
    if _desktop is None:
        import atexit
        _desktop = Desktop()
        atexit.register(_desktop.stop)
    return _desktop


class Rig:
    def __init__(self, bundle, artefacts, prefix="studio", own_displays=False):
        self.bundle = os.path.abspath(bundle)
        self.artefacts = os.path.abspath(artefacts)
        self.prefix = prefix
        self.own_displays = own_displays
        os.makedirs(self.artefacts, exist_ok=True)
        self.root, self.env = base.fresh_account("lv-%s-" % prefix)
        self.services = base.Services(self.root)
        self.studios = []
        self.edge_url = None
        self.ok = False
        self.pyatspi = None

    def __enter__(self):
        shared = desktop()
        self.pyatspi = shared.pyatspi
        for key in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER"):
            self.env[key] = shared.env[key]
        return self

    def __exit__(self, kind, value, trace):
        names = [s.name for s in self.services.services]
        self.services.stop()
        import shutil
        for name in names:
            log = os.path.join(self.root, name + ".log")
            if os.path.exists(log):
                shutil.copy(log, os.path.join(self.artefacts, "%s_%s.log" % (self.prefix, name)))
        shutil.rmtree(self.root, ignore_errors=True)
        for studio in self.studios:
            shutil.rmtree(studio.root, ignore_errors=True)
        return False

    def start_edge(self):
        data = os.path.join(self.root, "edge-data")
        os.makedirs(data, exist_ok=True)
        self.services.start("edge", [os.path.join(self.bundle, "lumenvale-edge"), "--listen", "127.0.0.1:0",
                                     "--data", data], env=dict(self.env))
        log = os.path.join(self.root, "edge.log")

        def listening():
            try:
                with open(log, errors="replace") as f:
                    match = re.search(r"listening on (http://127\.0\.0\.1:\d+)", f.read())
            except OSError:
                return None
            return match.group(1) if match else None
        self.edge_url = wait_for("the edge service", listening, 30, 0.1)
        return self.edge_url

    def start_studio(self, name, bundle=None, extra_env=None, quality=None, profile=None):
        bundle = os.path.abspath(bundle or self.bundle)
        root, env = base.fresh_account("lv-%s-%s-" % (self.prefix, name))
        for key in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER"):
            env[key] = self.env[key]
        if self.own_displays:
            env["DISPLAY"] = base.start_x(self.services, env)
        env.update(QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_ACCESSIBILITY="1",
                   LUMENVALE_FAKE_MEDIA="1",
                   LUMENVALE_STUN_URLS="",
                   LUMENVALE_EDGE_URL=self.edge_url or "http://127.0.0.1:%d" % base.free_port(),
                   GST_REGISTRY_FORK="no",
                   GST_REGISTRY=os.path.join(self.artefacts, "gst-registry.bin"))
        env.update(extra_env or {})
        if quality is not None:
            preset_quality(env, quality)
        if profile is not None:
            preset_preferences(env, {"pref_name": profile[0], "pref_title": profile[1]})
        proc = self.services.start(name, [os.path.join(bundle, "lumenvale")], env=env, watched=True)
        studio = Studio(self, name, proc, root, env, bundle, os.path.join(self.root, name + ".log"))
        self.studios.append(studio)
        studio.wait_window()
        return studio

    def stop_studio(self, studio):
        self.services.stop_checked(studio.proc)
        import shutil
        shutil.rmtree(studio.root, ignore_errors=True)

    def start_busy_loops(self, count):
        for i in range(count):
            self.services.start("busy-%d" % i, ["/bin/sh", "-c", "while :; do :; done"], env=dict(self.env))
