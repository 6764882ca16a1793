#!/usr/bin/env python3
"""The sign-in gate of the real program, driven through its accessibility tree.

The real `lumenvale` runs with a cloud configured (the sign-in service's local emulator on 127.0.0.1), under a
private X server, a private D-Bus session with the accessibility bus and a desktop secret store (Debian's
gnome-keyring, unlocked for the run), in a private home folder. With nobody signed in the sign-in screen shows;
"Continue as guest" leads to the studio; the settings sheet's "Sign in / create account" (a guest's sign-out)
returns to the sign-in screen; a guest again, then the program is stopped and started anew: the session kept in
the secret store opens the studio at once. The refresh token lies only in the secret store, never in a file of
the home folder.

Usage: accounts_gate_run.py SOURCE_DIR BUNDLE_DIR ARTEFACT_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import newcomer_run as base  # noqa: E402  (the private desktop's services and the tree helpers)

Failure = base.Failure
PROJECT = "demo-lumenvale"


def start_emulator(services, source, root):
    found = subprocess.run(["bash", os.path.join(source, "tools", "setup-auth-emulator.sh"), "--bin"],
                           capture_output=True, text=True)
    if found.returncode != 0:
        raise Failure("the sign-in emulator is not installed (tools/setup-auth-emulator.sh installs it)")
    folder = os.path.join(root, "emulator")
    os.makedirs(folder, exist_ok=True)
    env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"), NO_UPDATE_NOTIFIER="1")
    # The free ports are only free when they are picked: on a busy machine another program may take one first
    # (the emulator then exits, "port taken"), and the emulator starts again on new ones.
    for _ in range(3):
        port, hub, logging = base.free_port(), base.free_port(), base.free_port()
        with open(os.path.join(folder, "firebase.json"), "w") as config:
            json.dump({"emulators": {"auth": {"host": "127.0.0.1", "port": port},
                                     "hub": {"host": "127.0.0.1", "port": hub},
                                     "logging": {"host": "127.0.0.1", "port": logging},
                                     "ui": {"enabled": False}}}, config)
        proc = services.start("emulator", [found.stdout.strip(), "emulators:start", "--only", "auth", "--project",
                                           PROJECT], env=env, cwd=folder)

        def ready():
            if proc.poll() is not None:
                return "exited"
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/" % port, timeout=2) as reply:
                    return b"ready" in reply.read()
            except OSError:
                return False
        if base.wait_for("the sign-in emulator", ready, 90, 0.25) != "exited":
            return port
        with open(os.path.join(root, "emulator.log"), errors="replace") as log:
            said = log.read()
        if "port taken" not in said:
            raise Failure("the sign-in emulator %s: %s" % (base.how_ended(proc.returncode), said[-500:]))
    raise Failure("the sign-in emulator found its ports taken three times")


def start_keyring(services, env):
    """gnome-keyring's secret service on the private session bus, its login keyring unlocked for the run."""
    proc = services.start("keyring", ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                          env=env, stdin=subprocess.PIPE)
    proc.stdin.write(b"lumenvale-test-keyring")
    proc.stdin.close()

    def answers():
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                              "string:org.freedesktop.secrets"], env=env, capture_output=True, text=True)
        return "boolean true" in out.stdout
    base.wait_for("the secret service", answers, 20, 0.1)


def stored_session(env):
    out = subprocess.run(["secret-tool", "search", "--all", "--unlock", "server", "Lumenvale"], env=env,
                         capture_output=True, text=True, timeout=20)
    return out.stdout + out.stderr


def main():
    source, bundle, artefacts = (os.path.abspath(a) for a in sys.argv[1:4])
    os.makedirs(artefacts, exist_ok=True)
    root, env = base.fresh_account("lv-accounts-")
    services = base.Services(root)
    ok = False
    program = None
    try:
        port = start_emulator(services, source, root)
        env["DISPLAY"] = base.start_x(services, env)
        env["DBUS_SESSION_BUS_ADDRESS"] = base.start_session_bus(services, env, root)
        services.start("at-spi", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env)
        start_keyring(services, env)
        os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        import pyatspi  # after the environment: it connects on import

        cloud = "http://127.0.0.1:%d/" % port
        app_env = dict(env,
                       QT_QPA_PLATFORM="xcb",
                       QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                       QT_ACCESSIBILITY="1",
                       LUMENVALE_FAKE_MEDIA="1",
                       LUMENVALE_STUN_URLS="",
                       LUMENVALE_EDGE_URL="http://127.0.0.1:%d" % base.free_port(),
                       LUMENVALE_CLOUD_API_KEY="e2e-api-key",
                       LUMENVALE_CLOUD_PROJECT_ID=PROJECT,
                       LUMENVALE_CLOUD_AUTH_URL=cloud + "identitytoolkit.googleapis.com/v1",
                       LUMENVALE_CLOUD_TOKEN_URL=cloud + "securetoken.googleapis.com/v1",
                       LUMENVALE_CLOUD_DOCUMENTS_URL="http://127.0.0.1:%d/v1" % base.free_port(),
                       GST_REGISTRY_FORK="no",
                       GST_REGISTRY=os.path.join(artefacts, "gst-registry.bin"))

        def start_program(run):
            proc = services.start("lumenvale-%d" % run, [os.path.join(bundle, "lumenvale")], env=app_env, watched=True)

            def alive():
                if proc.poll() is not None:
                    raise Failure("lumenvale-%d %s" % (run, base.how_ended(proc.returncode)))
                return True
            app = base.wait_for("lumenvale in the accessibility tree",
                                lambda: alive() and base.find_app(pyatspi, "lumenvale"), 60, 0.25)

            def control(role, name, timeout=30):
                try:
                    return base.wait_for("%s %r" % (pyatspi.Role(role), name),
                                         lambda: alive() and base.find_control(pyatspi, app, role, name), timeout, 0.2)
                except Failure:
                    print(base.describe(pyatspi, app))
                    raise

            def shown(role, name):
                return alive() and base.find_control(pyatspi, app, role, name) is not None
            return proc, control, shown

        button = pyatspi.ROLE_PUSH_BUTTON

        def snap(name):
            """A picture of the private screen for the artefacts (where ImageMagick's import exists)."""
            if shutil.which("import"):
                subprocess.run(["import", "-window", "root", os.path.join(artefacts, "accounts_%s.png" % name)],
                               env=env, capture_output=True, timeout=30)

        # First run: nobody is signed in, so the sign-in screen shows.
        program, control, shown = start_program(1)
        guest = control(button, "Continue as guest")
        time.sleep(0.5)  # the first frame, for the picture only
        snap("real_signin")
        base.press(pyatspi, guest)
        control(button, "Settings")
        if shown(button, "Continue as guest"):
            raise Failure("the sign-in screen is still shown beside the studio")

        # A guest's sign-out from the settings sheet returns to the sign-in screen.
        base.press(pyatspi, control(button, "Settings"))
        base.press(pyatspi, control(button, "Sign in / create account"))
        control(button, "Continue as guest")
        if shown(button, "Settings"):
            raise Failure("the studio is still shown after signing out")

        # A guest again; the session reaches the secret store, and no file of the home folder holds it.
        base.press(pyatspi, control(button, "Continue as guest"))
        control(button, "Settings")
        base.wait_for("the session in the secret store", lambda: "cloud-session/" + PROJECT in stored_session(env),
                      30, 0.25)
        for folder, _, files in os.walk(env["HOME"]):
            if os.path.join(".local", "share", "keyrings") in folder:
                continue  # the keyring's own encrypted files
            for name in files:
                try:
                    with open(os.path.join(folder, name), "rb") as f:
                        if b"refreshToken" in f.read():
                            raise Failure("the session was written to " + os.path.join(folder, name))
                except OSError:
                    pass

        # A restart opens the studio at once with the kept session. The first one must end by that SIGTERM,
        # not by a crash of its own just before it.
        services.stop_checked(program)
        program, control, shown = start_program(2)
        control(button, "Settings", 60)
        if shown(button, "Continue as guest"):
            raise Failure("the kept session did not open the studio")
        base.press(pyatspi, control(button, "Settings"))
        control(button, "Sign in / create account")
        time.sleep(0.5)
        snap("real_settings_after_restart")
        print("sign-in gate: sign-in screen, guest, sign-out, guest, restart into the studio")
        ok = True
    finally:
        base.finish(services, root, artefacts, "accounts", ("lumenvale-1", "lumenvale-2", "keyring", "emulator"), ok,
                    os.path.join(bundle, "lumenvale"))
    return 0


if __name__ == "__main__":
    base.run_main(main)
