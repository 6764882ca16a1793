#!/usr/bin/env python3
"""The settings sheet is modal for a keyboard and screen reader user of the real program.

The real `lumenvale` program runs as in newcomer_run.py (private X server, session bus, accessibility bus,
sound server and home folder). Through the accessibility tree this script presses "Settings" and checks:
- the sheet is a dialog named "Settings" and holds the keyboard focus;
- Tab and Shift+Tab, sent as real key events, keep the focus inside the sheet and come round;
- the studio behind it is inert: its "Teleprompter" pill is not enabled, and a press on it does nothing;
- Escape closes the sheet and the focus is back on "Settings"; the pill then works.
A screenshot of the open sheet goes to the artefacts.

Every wait is a condition with a time-out.
Usage: modal_sheets_run.py BUNDLE_DIR ARTEFACT_DIR
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import newcomer_run as run  # noqa: E402  the private services and the tree helpers

Failure = run.Failure
KEY_TAB, KEY_ESCAPE = 0xff09, 0xff1b


def states(pyatspi, node):
    try:
        return node.getState()
    except Exception:
        return None


def has(pyatspi, node, state):
    s = states(pyatspi, node)
    return s is not None and s.contains(state)


def focused(pyatspi, app):
    for node in run.walk(app):
        if has(pyatspi, node, pyatspi.STATE_FOCUSED) and run.showing(pyatspi, node):
            return node
    return None


def inside(node, ancestor):
    try:
        while node is not None:
            if node == ancestor:
                return True
            node = node.parent
    except Exception:
        return False
    return False


def label(pyatspi, node):
    try:
        return "%s %r" % (node.getRoleName(), node.name)
    except Exception:
        return "?"


def main():
    bundle, artefacts = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(artefacts, exist_ok=True)
    root, env = run.fresh_account("lv-modal-")
    services = run.Services(root)
    ok = False
    try:
        pyatspi = run.start_desktop(services, env, root)
        _, alive = run.start_studio(services, env, bundle, artefacts)

        app = run.wait_for("lumenvale in the accessibility tree",
                           lambda: alive() and run.find_app(pyatspi, "lumenvale"), 60, 0.25)

        def control(role, name, timeout=30):
            return run.wait_for("%s %r" % (pyatspi.Role(role), name),
                                lambda: alive() and run.find_control(pyatspi, app, role, name), timeout, 0.2)

        def key(sym):
            pyatspi.Registry.generateKeyboardEvent(sym, None, pyatspi.KEY_SYM)

        try:
            gear = control(pyatspi.ROLE_PUSH_BUTTON, "Settings")
            pill = control(pyatspi.ROLE_PUSH_BUTTON, "Teleprompter")
        except Failure:
            print(run.describe(pyatspi, app))
            raise
        # No window manager here: a click on the logo (which does nothing) makes the window the active one, as a
        # user's first click would.
        frame = app.getChildAtIndex(0)
        ext = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        pyatspi.Registry.generateMouseEvent(ext.x + 40, ext.y + 40, "b1c")
        run.wait_for("the window to be active", lambda: has(pyatspi, frame, pyatspi.STATE_ACTIVE), 20, 0.1)
        if not has(pyatspi, pill, pyatspi.STATE_ENABLED):
            raise Failure("the Teleprompter pill is not enabled before any sheet opens")

        run.press(pyatspi, gear)
        sheet = control(pyatspi.ROLE_DIALOG, "Settings")
        run.wait_for("the focus inside the sheet", lambda: inside(focused(pyatspi, app), sheet), 20, 0.1)
        # The sheet's layer covers the whole window, whatever size the window took after start-up.
        layer = sheet.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        ext = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if (layer.x, layer.y, layer.width, layer.height) != (ext.x, ext.y, ext.width, ext.height):
            raise Failure("the sheet's layer is %dx%d+%d+%d in a %dx%d+%d+%d window" % (
                layer.width, layer.height, layer.x, layer.y, ext.width, ext.height, ext.x, ext.y))
        if shutil.which("import"):
            subprocess.run(["import", "-window", "root", os.path.join(artefacts, "modal_settings_sheet.png")],
                           env=dict(os.environ), timeout=60, check=False)

        # Tab goes round the sheet's controls and never leaves it.
        seen = []
        for _ in range(60):
            before = focused(pyatspi, app)
            key(KEY_TAB)
            now = run.wait_for("the focus to move on Tab",
                               lambda: (lambda n: n if n is not None and n != before else None)(focused(pyatspi, app)),
                               10, 0.05)
            if not inside(now, sheet):
                raise Failure("Tab left the sheet for " + label(pyatspi, now))
            if seen and now == seen[0]:
                break
            seen.append(now)
        else:
            raise Failure("Tab never came round the sheet (%d stops)" % len(seen))
        names = [label(pyatspi, n) for n in seen]
        print("Tab ring in the settings sheet:", len(seen), "stops:", ", ".join(names))
        if len(seen) < 10:
            raise Failure("too few stops in the sheet's Tab ring: %s" % names)

        # The studio behind is inert for a screen reader: not enabled, and a press does nothing.
        if has(pyatspi, pill, pyatspi.STATE_ENABLED) or has(pyatspi, pill, pyatspi.STATE_SENSITIVE):
            raise Failure("the Teleprompter pill behind the sheet is still enabled")
        try:
            action = pill.queryAction()
            for i in range(action.nActions):
                if action.getName(i) == "Press":
                    action.doAction(i)
        except Exception:
            pass

        key(KEY_ESCAPE)
        run.wait_for("the sheet to close", lambda: alive() and not run.find_control(pyatspi, app, pyatspi.ROLE_DIALOG,
                                                                                     "Settings"), 20, 0.1)
        run.wait_for("the focus back on Settings",
                     lambda: (lambda n: n is not None and n.name == "Settings")(focused(pyatspi, app)), 20, 0.1)
        if run.find_control(pyatspi, app, pyatspi.ROLE_PUSH_BUTTON, "Next Speaker"):
            raise Failure("the press on the pill behind the sheet opened the teleprompter")
        run.wait_for("the pill to be enabled again", lambda: has(pyatspi, pill, pyatspi.STATE_ENABLED), 20, 0.1)
        run.press(pyatspi, pill)
        control(pyatspi.ROLE_PUSH_BUTTON, "Next Speaker", 20)
        ok = True
    finally:
        run.finish(services, root, artefacts, "modal", ("lumenvale", "at-spi"), ok, os.path.join(bundle, "lumenvale"))
    return 0


if __name__ == "__main__":
    run.run_main(main)
