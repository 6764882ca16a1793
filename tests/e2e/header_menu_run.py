#!/usr/bin/env python3
"""A header menu of the real program is reachable by a screen reader and the keyboard while it is open.

The real `lumenvale` program runs as in newcomer_run.py (private X server, session bus, accessibility bus,
sound server and home folder). Through the accessibility tree this script presses the panels menu (the button
that reads the panel count, "2 panels" at a first start) and checks:
- the open menu is in the application's accessibility tree, a pop-up menu holding the items "1 panel" to
  "4 panels";
- the first item holds the focus, so a screen reader reads where it is;
- Down, sent as real key events, moves the focus on to "2 panels" and "3 panels", and Return chooses it: the
  menu goes and the button reads "3 panels".
A screenshot of the open menu goes to the artefacts.

Every wait is a condition with a time-out.
Usage: header_menu_run.py BUNDLE_DIR ARTEFACT_DIR
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import modal_sheets_run as modal  # noqa: E402  focus and state helpers
import newcomer_run as run  # noqa: E402  the private services and the tree helpers

Failure = run.Failure
KEY_DOWN, KEY_RETURN = 0xff54, 0xff0d
ITEMS = ["1 panel", "2 panels", "3 panels", "4 panels"]


def named(pyatspi, app, names):
    for node in run.walk(app):
        try:
            if node.name in names and run.showing(pyatspi, node):
                return node
        except Exception:
            continue
    return None


def open_menus(pyatspi, app):
    """The pop-up menus among the application's own children (where the tree lists windows)."""
    menus = []
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        try:
            if child is not None and child.getRole() == pyatspi.ROLE_POPUP_MENU:
                menus.append(child)
        except Exception:
            continue
    return menus


def main():
    bundle, artefacts = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(artefacts, exist_ok=True)
    root, env = run.fresh_account("lv-menu-")
    services = run.Services(root)
    ok = False
    try:
        pyatspi = run.start_desktop(services, env, root)
        _, alive = run.start_studio(services, env, bundle, artefacts)

        app = run.wait_for("lumenvale in the accessibility tree",
                           lambda: alive() and run.find_app(pyatspi, "lumenvale"), 60, 0.25)
        try:
            button = run.wait_for("the panels menu", lambda: alive() and named(pyatspi, app, ITEMS), 30, 0.2)
        except Failure:
            print(run.describe(pyatspi, app))
            raise
        # No window manager here: a click on the logo (which does nothing) makes the window the active one.
        frame = app.getChildAtIndex(0)
        ext = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        pyatspi.Registry.generateMouseEvent(ext.x + 40, ext.y + 40, "b1c")
        run.wait_for("the window to be active", lambda: modal.has(pyatspi, frame, pyatspi.STATE_ACTIVE), 20, 0.1)

        run.press(pyatspi, button)
        menus = run.wait_for("an open menu among the application's children",
                             lambda: alive() and open_menus(pyatspi, app), 20, 0.1)
        menu = menus[0]
        items = [menu.getChildAtIndex(i) for i in range(menu.childCount)]
        found = [(item.getRoleName(), item.name) for item in items]
        print("open menu:", menu.name, found)
        if [name for _, name in found] != ITEMS or any(i.getRole() != pyatspi.ROLE_MENU_ITEM for i in items):
            raise Failure("the open menu holds %s" % found)
        if shutil.which("import"):
            subprocess.run(["import", "-window", "root", os.path.join(artefacts, "header_menu_open.png")],
                           env=dict(os.environ), timeout=60, check=False)

        def focus_on(name):
            return run.wait_for("the focus on %r" % name,
                                lambda: (lambda n: n is not None and n.name == name)(modal.focused(pyatspi, menu)),
                                10, 0.05)

        focus_on("1 panel")
        for name in ("2 panels", "3 panels"):
            pyatspi.Registry.generateKeyboardEvent(KEY_DOWN, None, pyatspi.KEY_SYM)
            focus_on(name)
        pyatspi.Registry.generateKeyboardEvent(KEY_RETURN, None, pyatspi.KEY_SYM)
        run.wait_for("the menu to close", lambda: alive() and not open_menus(pyatspi, app), 20, 0.1)
        run.wait_for("the button to read 3 panels", lambda: alive() and named(pyatspi, app, ["3 panels"]), 20, 0.1)
        ok = True
    finally:
        run.finish(services, root, artefacts, "menu", ("lumenvale", "at-spi"), ok, os.path.join(bundle, "lumenvale"))
    return 0


if __name__ == "__main__":
    run.run_main(main)
