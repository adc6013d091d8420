#!/usr/bin/python3
"""Starts the real QuillarcBackup on the display it is given and works it through the accessibility
bus as a user would: every control is there under its name; a source folder is added through the
folder browser, a type is ticked with the space bar, "Backup Now !" is pressed and the boxes are
answered (with the run held at its last copy by the test, so the progress bar is seen part-way);
then the copies, the catalogue's rows and the log lines are checked, the files are changed
and brought back through "Restore tools", and pressing Quit ends the program with status 0. Exits 77 (skipped) when the accessibility bindings are missing."""
import ctypes
import os
import select
import sqlite3
import struct
import subprocess
import sys
import time

try:
    import pyatspi
except ImportError:
    print("python3-pyatspi is missing", file=sys.stderr)
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import accessibility_restore  # noqa: E402
from accessibility_restore import find_app, wait_for  # noqa: E402

EXPECTED = [
    ("label", "Step 1:"), ("push button", "Add Source Folder"), ("tree", "Source folders"),
    ("label", "Choose backup files type"), ("tree", "File types"), ("label", "Step 2:"),
    ("push button", "Select Backup Folder"), ("text", "Backup folder"), ("label", "Step 3:"),
    ("push button", "Backup Now !"), ("label", "Or scheduled tasks:"), ("label", "Start Date"),
    ("spin button", "Start Date"), ("combo box", "Weekday"), ("label", "Start Time"),
    ("spin button", "Start Time"), ("radio button", "No Schedule"), ("radio button", "Every hour"),
    ("radio button", "Every day"), ("radio button", "Every week"), ("push button", "Apply schedule"),
    ("tree", "Log"), ("push button", "Restore tools"), ("push button", "Install Service"),
    ("push button", "Donate"), ("push button", "Quit"), ("label", "Schedule status"),
    ("progress bar", "Progress"), ("label", "Progress line"),
]


def children(node):
    return [c for c in node if c is not None]


def find(node, role, name):
    for child in children(node):
        if child.getRoleName() == role and child.name == name:
            return child
    return None


def press(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("Press") if "Press" in names else 0)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def click(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    xdotool("mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2), "click", "1")


def cells(tree):
    """The texts of a list's or tree's rows, top first."""
    table = tree.queryTable()
    return [table.getAccessibleAt(row, 0).name for row in range(table.nRows)]


def top_window(app, role):
    """A window of the program other than the main one: a box or the folder browser."""
    for window in children(app):
        if window.getRoleName() == role and window.name != "Quillarc Backup":
            return window
    return None


class OpenHold:
    """Holds the program's opens of the given files until released, through fanotify's permission
    events: the run stands still inside the open of a source file, where the test, not a clock,
    decides how long. Closing the listener lets every held open through, so a failing test cannot
    leave the program stuck."""
    FAN_CLOEXEC, FAN_CLASS_CONTENT, FAN_MARK_ADD, FAN_OPEN_PERM, FAN_ALLOW = 0x01, 0x04, 0x01, 0x10000, 0x01

    def __init__(self, paths):
        libc = ctypes.CDLL(None, use_errno=True)
        libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int,
                                       ctypes.c_char_p]
        self.fd = libc.fanotify_init(self.FAN_CLASS_CONTENT | self.FAN_CLOEXEC, os.O_RDONLY)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "fanotify_init")
        for path in paths:
            if libc.fanotify_mark(self.fd, self.FAN_MARK_ADD, self.FAN_OPEN_PERM, -100, path.encode()) != 0:
                raise OSError(ctypes.get_errno(), "fanotify_mark " + path)
        self.held = []

    def next_open(self, pid):
        """Waits for an open of a marked file by `pid` and holds it; other processes' opens go through."""
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            if not select.select([self.fd], [], [], 1)[0]:
                continue
            data = os.read(self.fd, 4096)
            at = 0
            while at < len(data):
                length, _, _, _, _, fd, opener = struct.unpack_from("<IBBHQii", data, at)
                at += length
                if opener == pid:
                    self.held.append(fd)
                else:
                    self.allow(fd)
            if self.held:
                return
        raise AssertionError("the program opened none of the held files")

    def allow(self, fd):
        os.write(self.fd, struct.pack("<iI", fd, self.FAN_ALLOW))
        os.close(fd)

    def release(self):
        for fd in self.held:
            self.allow(fd)
        self.held = []
        os.close(self.fd)


def watch_progress_part_way(window, proc, src):
    """Holds the run in the open of its last file and sees the bar stand between the start and the
    end while it is held. A run takes a folder's files after its subfolders', so
    deeper/plan.doc is copied and counted before letter.doc, the file held."""
    try:
        hold = OpenHold([os.path.join(src, "letter.doc")])
    except OSError as error:
        # Without fanotify (no root, or a kernel without permission events) the run goes unheld.
        print("not holding the run, the bar is not watched part-way: %s" % error, file=sys.stderr)
        click(find(window, "push button", "Backup Now !"))
        return
    try:
        click(find(window, "push button", "Backup Now !"))
        hold.next_open(proc.pid)
        bar = find(window, "progress bar", "Progress")
        value = bar.queryValue()
        wait_for("the bar part-way", lambda: 0 < value.currentValue < value.maximumValue)
        assert bar.getState().contains(pyatspi.STATE_SHOWING)
    finally:
        hold.release()


def setup_folders(appdir):
    src = os.path.join(appdir, "source", "it's here")
    os.makedirs(os.path.join(src, "deeper"))
    files = {"letter.doc": b"dear user", "deeper/plan.doc": b"\x00\x01plan", "notes.txt": b"not ticked"}
    for name, data in files.items():
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    backup = os.path.join(appdir, "backup")
    os.makedirs(backup)
    with open(os.path.join(appdir, "Support.ini"), "w") as f:
        f.write("[Support]\nServiceInstalled=1\nBackupFolder=%s\nSupport1=Word(*.doc)\n"
                "Support2=Text(*.txt)\n" % backup)
    return src, backup, files


def add_source_folder(app, window, src):
    press(find(window, "push button", "Add Source Folder"))
    browser = wait_for("the folder browser", lambda: top_window(app, "dialog") or top_window(app, "frame"))
    time.sleep(0.5)
    # The browser's name box has the focus: type the folder and take it with Enter.
    xdotool("type", "--delay", "5", src)
    xdotool("key", "Return")
    wait_for("the browser to close", lambda: browser.name == "" or top_window(app, browser.getRoleName()) is None)
    folders = find(window, "tree", "Source folders")
    wait_for("the folder in the list", lambda: src in cells(folders))


def tick_type(window, label):
    types = find(window, "tree", "File types")
    table = types.queryTable()
    for row in range(table.nRows):
        cell = table.getAccessibleAt(row, 0)
        if cell.name == label:
            click(cell)
            xdotool("key", "space")
            wait_for("the tick", lambda: cell.getState().contains(pyatspi.STATE_CHECKED))
            return
    raise AssertionError("no type entry " + label)


def answer_boxes_until(app, window, line):
    """Presses OK on every box the run shows until the log's top line is `line`."""
    log = find(window, "tree", "Log")
    deadline = time.monotonic() + 120
    boxes = []
    while time.monotonic() < deadline:
        box = top_window(app, "alert") or top_window(app, "dialog")
        if box is not None:
            ok = next((b for b in pyatspi.findAllDescendants(box, lambda n: n.getRoleName() == "push button")
                       if b.name in ("OK", "&OK")), None)
            if ok is not None:
                boxes += [n.name for n in pyatspi.findAllDescendants(box, lambda n: n.getRoleName() == "label")
                          if n.name]
                press(ok)
                time.sleep(0.3)
                continue
        lines = cells(log)
        if lines and lines[0] == line:
            return lines, boxes
        time.sleep(0.1)
    raise AssertionError("the run did not end; log %r" % cells(log))


def check_backup(appdir, src, backup, files, log):
    sets = os.listdir(backup)
    assert len(sets) == 1, sets
    doc = os.path.join(backup, sets[0], "DOC")
    copied = sorted(os.listdir(doc))
    assert copied == ["letter.doc", "plan.doc"], copied
    for name, data in files.items():
        if name.endswith(".doc"):
            with open(os.path.join(doc, os.path.basename(name)), "rb") as f:
                assert f.read() == data, name
    with sqlite3.connect(os.path.join(appdir, "db.sqlite")) as db:
        rows = sorted(db.execute("SELECT FilePath, BackupPath, FileType FROM TableMain"))
    expected = sorted((os.path.join(src, name), os.path.join(doc, os.path.basename(name)), "DOC")
                      for name in files if name.endswith(".doc"))
    assert rows == expected, rows
    for name in files:
        if name.endswith(".doc"):
            line = os.path.join(src, name) + " Copy OK, save info into database"
            assert line in log, (line, log)
    assert "Database connected" in log and "Restarting service" in log, log


def main():
    exe = os.path.abspath(sys.argv[1])
    appdir = os.path.dirname(exe)
    src, backup, files = setup_folders(appdir)
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    proc = subprocess.Popen([exe], cwd=appdir, env=env)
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
        assert not find(window, "tree", "Log").getState().contains(pyatspi.STATE_SHOWING)

        add_source_folder(app, window, src)
        tick_type(window, "Word(*.doc)")
        watch_progress_part_way(window, proc, src)
        log, boxes = answer_boxes_until(app, window, "Backup Complete")
        # The run's bar and line are gone once it has ended.
        assert not find(window, "progress bar", "Progress").getState().contains(pyatspi.STATE_SHOWING)
        # No service manager answers on this test's private bus, so starting the service fails.
        assert boxes == ["Restart service failed"], boxes
        check_backup(appdir, src, backup, files, log)
        # Then back through the restore window, over files changed since.
        accessibility_restore.restore_round_trip(
            app, {os.path.join(src, name): data for name, data in files.items() if name.endswith(".doc")})

        press(find(window, "push button", "Quit"))
        status = proc.wait(timeout=60)
        assert status == 0, "exit status %d" % status
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    print("ok")


if __name__ == "__main__":
    main()
