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
import resource
import shutil
import signal
import stat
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


# Signals that end a process for a fault of its own; the kernel writes a core for these where the limit allows.
FAULT_SIGNALS = frozenset({signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS, signal.SIGFPE, signal.SIGILL,
                           signal.SIGTRAP, signal.SIGSYS, signal.SIGQUIT, signal.SIGXCPU, signal.SIGXFSZ})


def how_ended(returncode):
    if returncode is None:
        return "is still running"
    if returncode == -signal.SIGTERM:
        return "ended by SIGTERM"
    if returncode < 0:
        try:
            return "died of " + signal.Signals(-returncode).name
        except ValueError:
            return "died of signal %d" % -returncode
    return "exited with status %d" % returncode


class Service:
    """One private process: how it was started and how it ended."""

    def __init__(self, name, proc, watched, folder):
        self.name, self.proc, self.watched, self.folder = name, proc, watched, folder
        self.stopped_by_us = False  # it was running when it was told to stop
        self.needed_kill = False  # it was still running some time after SIGTERM

    def fault(self):
        """What was wrong with how it ended, or None. A watched process (the studio) must be running until it
        is told to stop and then end by that SIGTERM (or exit 0); any process dying of a fault signal is wrong."""
        code = self.proc.returncode
        if code is not None and code < 0 and signal.Signals(-code) in FAULT_SIGNALS:
            return "%s %s" % (self.name, how_ended(code))
        if not self.watched:
            return None
        if not self.stopped_by_us:
            return "%s ended before it was stopped: it %s" % (self.name, how_ended(code))
        if self.needed_kill:
            return "%s did not end within %d s of SIGTERM" % (self.name, STOP_SECONDS)
        if code not in (0, -signal.SIGTERM):
            return "%s was stopped with SIGTERM and %s" % (self.name, how_ended(code))
        return None


STOP_SECONDS = 20


class Services:
    """The private processes of one run, stopped in reverse order."""

    def __init__(self, root):
        self.root = root
        self.services = []
        self.env = {}

    def start(self, name, argv, env=None, watched=False, **kwargs):
        """A process in a session of its own, its output in <root>/<name>.log. A watched one (the studio) runs
        in a folder of its own in the root with no limit on its core, so a crash leaves the core there."""
        folder = None
        limit = resource.getrlimit(resource.RLIMIT_CORE)
        if watched:
            folder = os.path.join(self.root, "cwd-" + name)
            os.makedirs(folder, exist_ok=True)
            kwargs["cwd"] = folder
            # Inherited by the child; this process's own limit is put back at once.
            resource.setrlimit(resource.RLIMIT_CORE, (limit[1], limit[1]))
        try:
            with open(os.path.join(self.root, name + ".log"), "wb") as log:  # the child keeps its own copy
                proc = subprocess.Popen(argv, env=env, stdout=kwargs.pop("stdout", log), stderr=log,
                                        start_new_session=True, **kwargs)
        finally:
            resource.setrlimit(resource.RLIMIT_CORE, limit)
        self.services.append(Service(name, proc, watched, folder))
        return proc

    def service(self, proc):
        return next(s for s in self.services if s.proc is proc)

    def end(self, service):
        """Stops one process: SIGTERM to its session, SIGKILL when it is still there after STOP_SECONDS."""
        if service.proc.poll() is not None:
            return
        service.stopped_by_us = True
        try:
            os.killpg(service.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            service.proc.wait(timeout=STOP_SECONDS)
        except subprocess.TimeoutExpired:
            service.needed_kill = True
            os.killpg(service.proc.pid, signal.SIGKILL)
            service.proc.wait()

    def stop_checked(self, proc):
        """Stops one process now and fails when it did not end as it should (see Service.fault)."""
        service = self.service(proc)
        self.end(service)
        fault = service.fault()
        if fault:
            raise Failure(fault)

    def stop(self):
        for service in reversed(self.services):
            self.end(service)

    def faults(self):
        return [f for f in (s.fault() for s in self.services) if f]

    def endings(self):
        return ", ".join("%s %s%s" % (s.name, how_ended(s.proc.returncode), "" if s.stopped_by_us else " by itself")
                         for s in self.services)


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


def core_pattern():
    try:
        with open("/proc/sys/kernel/core_pattern") as f:
            return f.read().strip()
    except OSError:
        return "?"


def post_mortem(service, bundle_program, artefacts, prefix):
    """For a watched process that died of a fault signal: its core's backtrace (gdb) beside the logs, or why
    there is no core."""
    cores = [os.path.join(service.folder, f) for f in os.listdir(service.folder) if f.startswith("core")]
    if not cores:
        pattern = core_pattern()
        where = ("a handler (%s) receives the cores" % pattern) if pattern.startswith("|") else \
            "the core would be %s in %s" % (pattern, service.folder)
        print("%s left no core: %s (core size limit %s)" % (service.name, where,
                                                             resource.getrlimit(resource.RLIMIT_CORE)[1]))
        return
    for core in cores:
        print("%s left a core: %s" % (service.name, core))
        if not shutil.which("gdb"):
            continue
        trace = os.path.join(artefacts, "%s_%s.backtrace.txt" % (prefix, service.name))
        with open(trace, "wb") as out:
            try:
                subprocess.run(["gdb", "-batch", "-nx", "-ex", "info signals SIGSEGV", "-ex", "thread apply all bt",
                                bundle_program, core], stdout=out, stderr=subprocess.STDOUT, timeout=300)
            except subprocess.TimeoutExpired:
                pass
        print("its backtrace:", trace)


def keep_root(root, artefacts, prefix):
    """Moves the private root into the artefacts (sockets and pipes left out), named by the time and this process."""
    kept = os.path.join(artefacts, "%s_root_%s_%d" % (prefix, time.strftime("%Y%m%d-%H%M%S"), os.getpid()))

    def not_files(folder, names):
        modes = {n: os.lstat(os.path.join(folder, n)).st_mode for n in names}
        return [n for n, m in modes.items() if not (stat.S_ISREG(m) or stat.S_ISDIR(m) or stat.S_ISLNK(m))]
    try:
        shutil.copytree(root, kept, symlinks=True, ignore=not_files)
    except shutil.Error as error:  # files that vanished or could not be read: the rest is kept
        print("some of the root was not kept:", error)
    shutil.rmtree(root, ignore_errors=True)
    print("kept for inspection:", kept)


def finish(services, root, artefacts, prefix, logs, ok, program=None):
    """Stops the services, copies their logs to the artefacts, and checks how each process ended. When the run
    failed or a process ended wrongly, the private root (with any core) is kept in the artefacts; otherwise it is
    removed. A run that passed fails here when a process ended wrongly."""
    services.stop()
    for name in logs:
        log = os.path.join(root, name + ".log")
        if os.path.exists(log):
            shutil.copy(log, os.path.join(artefacts, "%s_%s.log" % (prefix, name)))
    print("processes:", services.endings())
    faults = services.faults()
    for service in services.services:
        code = service.proc.returncode
        if service.watched and code is not None and code < 0 and signal.Signals(-code) in FAULT_SIGNALS:
            post_mortem(service, program, artefacts, prefix)
    if ok and not faults:
        shutil.rmtree(root, ignore_errors=True)
        return
    keep_root(root, artefacts, prefix)
    if faults:
        message = "; ".join(faults)
        if ok:
            raise Failure(message)
        print("also:", message, file=sys.stderr)


def run_main(main):
    """Runs a script's main and exits with its status; a Failure is printed and exits with 1."""
    try:
        sys.exit(main())
    except Failure as failure:
        print("FAILED:", failure, file=sys.stderr)
        sys.exit(1)


def start_desktop(services, env, root, x_args=()):
    """A private X server, session bus, accessibility bus and sound server, their addresses put in `env` and in
    this process's environment; returns pyatspi, which reads the tree through those buses."""
    env["DISPLAY"] = start_x(services, env, x_args)
    env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(services, env, root)
    # The accessibility bus and its registry, found by everyone through the session bus.
    services.start("at-spi", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env)
    env["PULSE_SERVER"] = start_pulse(services, env, root)
    os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
    import pyatspi  # after the environment: it connects on import
    return pyatspi


def start_studio(services, env, bundle, artefacts, log_hint=""):
    """The bundle's studio on the private desktop with fake media, watched (see Service.fault). Returns the
    process and alive(), which raises Failure once the studio has ended."""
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
    program = services.start("lumenvale", [os.path.join(bundle, "lumenvale")], env=app_env, watched=True)

    def alive():
        if program.poll() is not None:
            raise Failure("lumenvale " + how_ended(program.returncode) + log_hint)
        return True

    return program, alive


def main():
    bundle, artefacts = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(artefacts, exist_ok=True)
    root, env = fresh_account("lv-newcomer-")
    services = Services(root)
    ok = False
    try:
        pyatspi = start_desktop(services, env, root)
        _, alive = start_studio(services, env, bundle, artefacts,
                                " (log: %s)" % os.path.join(artefacts, "newcomer_lumenvale.log"))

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
        finish(services, root, artefacts, "newcomer", ("lumenvale", "at-spi", "dbus"), ok,
               os.path.join(bundle, "lumenvale"))
    return 0


if __name__ == "__main__":
    run_main(main)
