#!/usr/bin/python3
"""Starts the real QuillarcBackup on the display it is given and works it through the accessibility
bus: every control is there under its name, and pressing Quit ends the program with status 0.
Exits 77 (skipped) when the accessibility bindings are missing."""
import os
import subprocess
import sys
import time

try:
    import pyatspi
except ImportError:
    print("python3-pyatspi is missing", file=sys.stderr)
    sys.exit(77)

EXPECTED = [
    ("label", "Step 1:"), ("push button", "Add Source Folder"), ("tree", "Source folders"),
    ("label", "Choose backup files type"), ("tree", "File types"), ("label", "Step 2:"),
    ("push button", "Select Backup Folder"), ("text", "Backup folder"), ("label", "Step 3:"),
    ("push button", "Backup Now !"), ("label", "Or scheduled tasks:"), ("label", "Start Date"),
    ("spin button", "Start Date"), ("combo box", "Weekday"), ("label", "Start Time"),
    ("spin button", "Start Time"), ("radio button", "No Schedule"), ("radio button", "Every hour"),
    ("radio button", "Every day"), ("radio button", "Every week"), ("push button", "Apply schedule"),
    ("tree", "Log"), ("push button", "Restore tools"), ("push button", "Install Service"),
    ("push button", "Donate"), ("push button", "Quit"),
]


def find_app(name):
    # The program needs a moment to register; poll for it, giving up after a generous while.
    for _ in range(300):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name and app.childCount > 0:
                return app
        time.sleep(0.1)
    return None


def main():
    exe = os.path.abspath(sys.argv[1])
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    proc = subprocess.Popen([exe], cwd=os.path.dirname(exe), env=env)
    try:
        app = find_app("QuillarcBackup")
        assert app is not None, "QuillarcBackup did not appear on the accessibility bus"
        window = app[0]
        assert window.name == "Quillarc Backup", window.name
        # On Linux Qt names a combo box by its current item, so the weekday list goes by its first day.
        controls = [(c.getRoleName(), "Weekday" if c.getRoleName() == "combo box" and c.name == "Monday"
                     else c.name) for c in window if c is not None]
        missing = [c for c in EXPECTED if c not in controls]
        assert not missing, "missing on the bus: %r (seen %r)" % (missing, controls)
        quit_button = next(c for c in window if c is not None and c.name == "Quit")
        action = quit_button.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Press") if "Press" in names else 0)
        status = proc.wait(timeout=60)
        assert status == 0, "exit status %d" % status
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    print("ok")


if __name__ == "__main__":
    main()
