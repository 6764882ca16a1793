#!/usr/bin/env python3
"""A newcomer records from the window, as a screen reader user would.

The real `lumenvale` program runs under a private X server (Xvfb) with fake media, a private PulseAudio
server, a private D-Bus session bus and the accessibility bus, in a private home folder. This script finds the
studio's controls through the accessibility tree (AT-SPI) by role and name and presses them: "Start Camera",
the record button, three seconds of recording, the record button again. The recording must then lie in the
user's Videos/Lumenvale folder as an MP4 with H.264 High video of the stage's size and AAC sound, about three
seconds long (checked with ffprobe).

Every wait is a condition with a time-out; the only fixed wait is the three recorded seconds.
Usage: newcomer_run.py BUNDLE_DIR ARTEFACT_DIR
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

RECORD_SECONDS = 3.0


class Failure(Exception):
    pass


def wait_for(what, predicate, timeout, interval=0.1):
    """Polls predicate() until it returns a true value; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval)


class Services:
    """The private processes of one run, stopped in reverse order."""

    def __init__(self, root):
        self.root = root
        self.procs = []
        self.env = {}

    def start(self, name, argv, env=None, **kwargs):
        log = open(os.path.join(self.root, name + ".log"), "wb")
        proc = subprocess.Popen(argv, env=env, stdout=kwargs.pop("stdout", log), stderr=log,
                                start_new_session=True, **kwargs)
        self.procs.append((name, proc))
        return proc

    def stop(self):
        for name, proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()


def x_server_answers(number):
    """Whether an X server on display `number` accepts a connection (a real connection set-up, no auth)."""
    import socket
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
            conn.settimeout(5)
            conn.connect("/tmp/.X11-unix/X%d" % number)
            conn.sendall(b"l\x00\x0b\x00\x00\x00\x00\x00\x00\x00\x00\x00")
            return conn.recv(1) == b"\x01"
    except OSError:
        return False


def start_x(services, env, extra=()):
    """A private X server on a free display, checked to answer before anyone uses it. It must not reset
    when its last client leaves: the check and the accessibility launcher connect and leave before the
    studio starts, and a resetting server turns the studio away. `extra`: more Xvfb arguments."""
    import random
    for _ in range(8):
        # A high display number of our own: displays near 0 are where other servers on this machine start.
        number = random.randrange(300, 6000)
        if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
            continue
        read_fd, write_fd = os.pipe()
        proc = services.start("xvfb-%d" % number, ["Xvfb", ":%d" % number, "-displayfd", str(write_fd), "-screen",
                                                   "0", "1600x1000x24", "-nolisten", "tcp", "-noreset", *extra],
                              env=env, pass_fds=(write_fd,))
        os.close(write_fd)
        ready = b""
        while not ready.endswith(b"\n"):
            chunk = os.read(read_fd, 16)  # Xvfb writes the number once it accepts connections, or exits
            if not chunk:
                break
            ready += chunk
        os.close(read_fd)
        if ready.endswith(b"\n") and proc.poll() is None and x_server_answers(number):
            return ":%d" % number
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait()
    raise Failure("no private X server could be started")


def start_session_bus(services, env, root):
    address_file = os.path.join(root, "bus-address")
    with open(address_file, "wb") as out:
        services.start("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                "--address=unix:path=" + os.path.join(root, "session-bus"), "--print-address=1"],
                       env=env, stdout=out)
    address = wait_for("the session bus", lambda: open(address_file).read().strip(), 20)
    return address


def start_pulse(services, env, root):
    pulse = os.path.join(root, "pulse")
    os.makedirs(os.path.join(pulse, "run"), exist_ok=True)
    socket = os.path.join(pulse, "native")
    with open(os.path.join(pulse, "test.pa"), "w") as script:
        script.write("load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n" % socket)
        script.write("load-module module-null-sink sink_name=testsink rate=48000 channels=2 format=float32le\n")
        script.write("set-default-sink testsink\n")
        script.write("set-default-source testsink.monitor\n")
    penv = dict(env, PULSE_RUNTIME_PATH=os.path.join(pulse, "run"))
    services.start("pulseaudio", ["pulseaudio", "-n", "-F", os.path.join(pulse, "test.pa"), "--daemonize=no",
                                  "--exit-idle-time=-1", "--use-pid-file=no",
                                  "--log-target=file:" + os.path.join(pulse, "pulse.log")], env=penv)
    wait_for("the sound server", lambda: os.path.exists(socket), 20)
    return "unix:" + socket


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- the accessibility tree ---------------------------------------------------------------------------------

def find_app(pyatspi, name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name.lower() == name.lower():
            return app
    return None


def walk(node, depth=0, limit=40):
    yield node
    if depth >= limit:
        return
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child, depth + 1, limit)


def showing(pyatspi, node):
    try:
        states = node.getState()
        return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)
    except Exception:
        return False


def find_control(pyatspi, app, role, name):
    for node in walk(app):
        try:
            if node.getRole() == role and node.name == name and showing(pyatspi, node):
                return node
        except Exception:
            continue
    return None


def press(pyatspi, node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "Press":
            if not action.doAction(i):
                raise Failure("the press action of %r failed" % node.name)
            return
    raise Failure("%r cannot be pressed" % node.name)


def describe(pyatspi, app):
    lines = []
    for node in walk(app):
        try:
            if node.name:
                lines.append("%s %r%s" % (node.getRoleName(), node.name, "" if showing(pyatspi, node) else " (hidden)"))
        except Exception:
            pass
    return "\n".join(lines)


# ---- the run ------------------------------------------------------------------------------------------------

def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json", path],
                         capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise Failure("ffprobe cannot read %s: %s" % (path, out.stderr))
    return json.loads(out.stdout)


def fresh_account(prefix):
    """A private root folder holding an empty home and runtime folder, and the environment of a first start."""
    root = tempfile.mkdtemp(prefix=prefix)
    home = os.path.join(root, "home")
    runtime = os.path.join(root, "runtime")
    for d in (home, runtime):
        os.makedirs(d)
    os.chmod(runtime, 0o700)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": runtime,
        "LANG": "C.UTF-8",
    }
    return root, env


def finish(services, root, artefacts, prefix, logs, ok):
    """Stops the services, copies their logs to the artefacts, and removes the private root unless the run failed."""
    services.stop()
    for name in logs:
        log = os.path.join(root, name + ".log")
        if os.path.exists(log):
            shutil.copy(log, os.path.join(artefacts, "%s_%s.log" % (prefix, name)))
    if ok:
        shutil.rmtree(root, ignore_errors=True)
    else:
        print("kept for inspection:", root)


def run_main(main):
    """Runs a script's main and exits with its status; a Failure is printed and exits with 1."""
    try:
        sys.exit(main())
    except Failure as failure:
        print("FAILED:", failure, file=sys.stderr)
        sys.exit(1)


def main():
    bundle, artefacts = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(artefacts, exist_ok=True)
    root, env = fresh_account("lv-newcomer-")
    services = Services(root)
    ok = False
    try:
        env["DISPLAY"] = start_x(services, env)
        env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(services, env, root)
        # The accessibility bus and its registry, found by everyone through the session bus.
        services.start("at-spi", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env)
        env["PULSE_SERVER"] = start_pulse(services, env, root)

        # This process reads the tree through the same buses.
        os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        import pyatspi  # after the environment: it connects on import

        app_env = dict(env,
                       QT_QPA_PLATFORM="xcb",
                       QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                       QT_ACCESSIBILITY="1",
                       LUMENVALE_FAKE_MEDIA="1",
                       LUMENVALE_STUN_URLS="",
                       LUMENVALE_EDGE_URL="http://127.0.0.1:%d" % free_port(),
                       GST_REGISTRY_FORK="no",
                       # Kept between runs beside the artefacts: a fresh home would rebuild it every time.
                       GST_REGISTRY=os.path.join(artefacts, "gst-registry.bin"))
        program = services.start("lumenvale", [os.path.join(bundle, "lumenvale")], env=app_env, cwd=bundle)

        def alive():
            if program.poll() is not None:
                raise Failure("lumenvale exited with %s (log: %s)" % (program.returncode,
                                                                        os.path.join(artefacts, "newcomer_lumenvale.log")))
            return True

        app = wait_for("lumenvale in the accessibility tree",
                       lambda: alive() and find_app(pyatspi, "lumenvale"), 60, 0.25)

        def control(role, name, timeout=30):
            return wait_for("%s %r" % (pyatspi.Role(role), name),
                            lambda: alive() and find_control(pyatspi, app, role, name), timeout, 0.2)

        try:
            start_camera = control(pyatspi.ROLE_PUSH_BUTTON, "Start Camera")
        except Failure:
            print(describe(pyatspi, app))
            raise
        press(pyatspi, start_camera)
        control(pyatspi.ROLE_PUSH_BUTTON, "Camera ON", 60)

        stage = control(pyatspi.ROLE_IMAGE, "Stage")
        extents = stage.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        stage_size = (extents.width, extents.height)

        # The record button is one control whose name tells its state: watch that one node.
        record = control(pyatspi.ROLE_PUSH_BUTTON, "Record")
        press(pyatspi, record)
        wait_for("the recording to start", lambda: alive() and record.name == "Stop recording", 60, 0.05)
        time.sleep(RECORD_SECONDS)
        press(pyatspi, record)
        wait_for("the recording to stop", lambda: alive() and record.name == "Record", 60, 0.05)

        folder = os.path.join(env["HOME"], "Videos", "Lumenvale")
        files = wait_for("the recording in " + folder,
                         lambda: alive() and os.path.isdir(folder) and
                         [f for f in os.listdir(folder) if f.endswith(".mp4")], 60, 0.25)
        if len(files) != 1:
            raise Failure("expected one recording, found %s" % files)
        path = os.path.join(folder, files[0])
        # The screen reports the save; by then the file is complete.
        wait_for("the report of the save", lambda: alive() and find_control(pyatspi, app, pyatspi.ROLE_PUSH_BUTTON,
                                                                             "Share"), 30, 0.2)
        info = probe(path)
        shutil.copy(path, os.path.join(artefacts, "newcomer_recording.mp4"))
        video = [s for s in info["streams"] if s["codec_type"] == "video"]
        audio = [s for s in info["streams"] if s["codec_type"] == "audio"]
        if len(video) != 1 or len(audio) != 1:
            raise Failure("streams: %s" % [s["codec_type"] for s in info["streams"]])
        v, a = video[0], audio[0]
        duration = float(info["format"]["duration"])
        facts = "%s %s %dx%d, %s, %.2f s" % (v["codec_name"], v.get("profile"), v["width"], v["height"],
                                             a["codec_name"], duration)
        print("recording:", path, facts)
        if v["codec_name"] != "h264" or v.get("profile") != "High":
            raise Failure("video is not H.264 High: " + facts)
        if a["codec_name"] != "aac":
            raise Failure("audio is not AAC: " + facts)
        if not (RECORD_SECONDS - 0.5 <= duration <= RECORD_SECONDS + 2.0):
            raise Failure("duration is not about three seconds: " + facts)
        # The stage as shown, scaled to the quality's long edge (640, 960, 1280 or 1920) and cut to even sizes.
        long_edge = max(v["width"], v["height"])
        aspect, stage_aspect = v["width"] / v["height"], stage_size[0] / stage_size[1]
        if long_edge not in (640, 958, 960, 1278, 1280, 1918, 1920) or abs(aspect - stage_aspect) > 0.01 * stage_aspect:
            raise Failure("size is not the stage's (%dx%d on screen): %s" % (stage_size + (facts,)))
        ok = True
    finally:
        finish(services, root, artefacts, "newcomer", ("lumenvale", "at-spi", "dbus"), ok)
    return 0


if __name__ == "__main__":
    run_main(main)
