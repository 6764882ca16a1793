#!/usr/bin/env python3
"""How the desktop scripts judge the end of the processes they start (newcomer_run's Services and finish).

A watched process (the studio) must be running until it is stopped and then end by that SIGTERM; one that
dies of a fault signal, ends by itself, exits with a status on SIGTERM or outlives it fails the run, and its
private root is kept in the artefacts with the core it left and the core's backtrace. Stand-ins for the studio
are small shell processes.

Usage: process_endings_test.py ARTEFACT_DIR
"""
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import newcomer_run as base  # noqa: E402

ARTEFACTS = None


def fresh():
    root = tempfile.mkdtemp(prefix="lv-endings-")
    artefacts = tempfile.mkdtemp(prefix="artefacts-", dir=ARTEFACTS)
    return root, artefacts, base.Services(root)


class Endings(unittest.TestCase):
    def test_a_studio_judged_by_how_it_ended(self):
        # (what it does, whether stop_checked passes, the fault's words)
        cases = [
            ("exec sleep 60", True, None),
            ("trap 'exit 0' TERM; sleep 60 & wait", True, None),
            ("trap 'exit 3' TERM; sleep 60 & wait", False, "was stopped with SIGTERM and exited with status 3"),
            ("sleep 0.2; kill -SEGV $$", False, "died of SIGSEGV"),
            ("sleep 0.2; kill -ABRT $$", False, "died of SIGABRT"),
            ("sleep 0.2; exit 0", False, "ended before it was stopped: it exited with status 0"),
            ("trap '' TERM; while :; do sleep 0.1; done", False, "did not end within 1 s of SIGTERM"),
        ]
        base.STOP_SECONDS = 1
        for script, passes, words in cases:
            with self.subTest(script):
                root, artefacts, services = fresh()
                try:
                    proc = services.start("studio", ["sh", "-c", script], watched=True)
                    if "sleep 0.2" in script:
                        proc.wait(timeout=20)  # it ends on its own, just before it would be stopped
                    else:
                        time.sleep(0.3)  # the trap is set
                    if passes:
                        services.stop_checked(proc)
                    else:
                        with self.assertRaises(base.Failure) as caught:
                            services.stop_checked(proc)
                        self.assertIn(words, str(caught.exception))
                finally:
                    services.stop()
                    shutil.rmtree(root, ignore_errors=True)
                    shutil.rmtree(artefacts, ignore_errors=True)

    def test_a_crash_fails_a_passing_run_and_keeps_the_root_the_core_and_its_backtrace(self):
        root, artefacts, services = fresh()
        helper = services.start("helper", ["sleep", "60"])  # not watched: SIGTERM is how it ends
        studio = services.start("studio", ["sh", "-c", "sleep 0.2; kill -SEGV $$"], watched=True)
        studio.wait(timeout=20)
        with open(os.path.join(root, "home-file"), "w") as f:
            f.write("kept")
        with self.assertRaises(base.Failure) as caught:
            base.finish(services, root, artefacts, "t", ("studio",), True, "/bin/sh")
        self.assertIn("studio died of SIGSEGV", str(caught.exception))
        self.assertEqual(helper.returncode, -signal.SIGTERM)
        self.assertFalse(os.path.exists(root))
        kept = [d for d in os.listdir(artefacts) if d.startswith("t_root_")]
        self.assertEqual(len(kept), 1, os.listdir(artefacts))
        kept = os.path.join(artefacts, kept[0])
        self.assertTrue(os.path.exists(os.path.join(kept, "home-file")))
        self.assertTrue(os.path.exists(os.path.join(artefacts, "t_studio.log")))
        pattern = base.core_pattern()
        if pattern.startswith("|") or "/" in pattern:
            self.skipTest("cores go elsewhere here (%s)" % pattern)
        cores = [f for f in os.listdir(os.path.join(kept, "cwd-studio")) if f.startswith("core")]
        self.assertEqual(len(cores), 1)
        if shutil.which("gdb"):
            with open(os.path.join(artefacts, "t_studio.backtrace.txt")) as f:
                self.assertIn("SIGSEGV", f.read())
        shutil.rmtree(artefacts)

    def test_a_clean_run_removes_the_root(self):
        root, artefacts, services = fresh()
        services.start("studio", ["sleep", "60"], watched=True)
        base.finish(services, root, artefacts, "t", ("studio",), True, "/bin/sleep")
        self.assertFalse(os.path.exists(root))
        self.assertEqual([d for d in os.listdir(artefacts) if d.startswith("t_root_")], [])
        shutil.rmtree(artefacts)


if __name__ == "__main__":
    ARTEFACTS = os.path.abspath(sys.argv.pop(1))
    os.makedirs(ARTEFACTS, exist_ok=True)
    unittest.main(verbosity=2)
