#!/usr/bin/python3
"""The restore window worked through the accessibility bus.

restore_round_trip(app, files) takes the running QuillarcBackup's node on the bus after a backup of
`files` ({path: bytes at backup time}) was made: it changes those files on disk (the last one is
removed), opens "Restore tools", queries, selects the rows of those files, restores them, answers
"Caution" with Yes, and checks that every file is back byte for byte. It closes the window again.

Run alone (through run-accessibility-bus), main() prepares the app folder, backs up with the built
ArkelleService -backup-now, starts QuillarcBackup there and runs the round trip.
Exits 77 (skipped) when the accessibility bindings are missing."""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

try:
    import pyatspi
    from gi.repository import GLib
except ImportError:
    print("python3-pyatspi is missing", file=sys.stderr)
    sys.exit(77)


def wait_for(what, find, tries=300):
    # The program answers on its own time; poll, giving up after a generous while. A widget that
    # goes away while the tree is walked (a box closing, a list refilled) only means: look again.
    for _ in range(tries):
        try:
            found = find()
        except GLib.GError:
            found = None
        if found:
            return found
        time.sleep(0.1)
    raise AssertionError("gave up waiting for " + what)


def find_app(name):
    def look():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name and app.childCount > 0:
                return app
        return None
    return wait_for(name + " on the accessibility bus", look)


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def child(node, role, name):
    for c in descendants(node):
        if c.getRoleName() == role and c.name == name:
            return c
    return None


def window(app, name):
    return wait_for('window "%s"' % name,
                    lambda: next((w for w in app if w is not None and w.name == name), None))


def box_saying(app, text):
    """The message box whose label holds `text`."""
    def look():
        for w in app:
            if w is not None and any(c.getRoleName() == "label" and c.name == text for c in descendants(w)):
                return w
        return None
    return wait_for('a box saying "%s"' % text, look)


def press(node, name):
    button = wait_for('button "%s"' % name, lambda: child(node, "push button", name))
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("Press") if "Press" in names else 0)


def table_rows(results):
    table = results.queryTable()
    return [[table.getAccessibleAt(r, c).name for c in range(table.nColumns)] for r in range(table.nRows)]


def close_window(win):
    # The window has no Cancel button: Escape closes it, as the close box would.
    component = next(c for c in descendants(win) if c.getRoleName() == "push button").queryComponent()
    component.grabFocus()
    subprocess.run(["xdotool", "key", "Escape"], check=True)


def restore_round_trip(app, files):
    """Restores the backed-up `files` ({path: original bytes}) over changed ones through the window."""
    assert files, "nothing to restore"
    paths = sorted(files)
    for path in paths:
        with open(path, "wb") as f:
            f.write(b"changed since the backup")
    os.remove(paths[-1])

    press(app[0], "Restore tools")
    win = window(app, "Restore")
    for role, name in [("push button", "Restore files at that day"), ("tree", "File types"),
                       ("label", "Choose Backup Date"), ("table", "Results"), ("push button", "Query"),
                       ("text", "File name contains"), ("check box", "Query by Date"),
                       ("push button", "Restore selected file in list"),
                       ("push button", "Delete Selected Record"), ("label", "Way 1:"), ("label", "Way 2:")]:
        assert child(win, role, name) is not None, "no %s %r in the restore window" % (role, name)

    results = child(win, "table", "Results")
    press(win, "Query")
    wait_for("the query's rows", lambda: results.queryTable().nRows >= len(paths))
    rows = table_rows(results)
    stamps = [row[4] for row in rows]
    assert stamps == sorted(stamps, reverse=True), "rows not newest first: %r" % stamps
    # The newest row of each file: the last backup has what `files` holds.
    wanted = {}
    for index, row in enumerate(rows):
        if row[2] in files and row[2] not in wanted:
            wanted[row[2]] = index
    assert set(wanted) == set(paths), "files missing from the results: %r" % (set(paths) - set(wanted))
    table = results.queryTable()
    for index in wanted.values():
        assert table.addRowSelection(index), "row %d cannot be selected" % index
    wait_for("the selection", lambda: all(table.isRowSelected(i) for i in wanted.values()))

    press(win, "Restore selected file in list")
    caution = window(app, "Caution")
    assert child(caution, "label",
                 "Restore operation will overwrite your current existing files, are you sure to continue?")
    press(caution, "Yes")
    done = box_saying(app, "Restore complete")
    press(done, "OK")
    wait_for("the box to close", lambda: not any(
        w is not None and any(c.name == "Restore complete" for c in descendants(w)) for w in app))

    for path in paths:
        with open(path, "rb") as f:
            assert f.read() == files[path], "%s is not back as it was" % path
    close_window(win)
    wait_for("the restore window to close",
             lambda: not any(w is not None and w.name == "Restore" for w in app))


def main():
    if shutil.which("xdotool") is None:
        print("xdotool is missing", file=sys.stderr)
        sys.exit(77)
    exe = os.path.abspath(sys.argv[1])
    app_dir = os.path.dirname(exe)
    built = os.environ.get("QUILLARC_APP_DIR", app_dir)
    shutil.copy(os.path.join(built, "ArkelleService"), app_dir)
    scratch = tempfile.mkdtemp(prefix="restore-e2e-")
    try:
        source = os.path.join(scratch, "src")
        files = {
            os.path.join(source, "notes.txt"): b"first notes\n",
            os.path.join(source, "letters", "to bob.doc"): bytes(range(256)),
            os.path.join(source, "letters", "old", "report.doc"): b"report \x00\xff\n" * 100,
        }
        for path, data in files.items():
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        os.makedirs(os.path.join(scratch, "backup"))
        with open(os.path.join(app_dir, "Support.ini"), "w") as f:
            f.write("[Support]\nServiceInstalled=1\nBackupFolder=%s\nServiceSupport=*.txt;*.doc;\n"
                    "Support1=Text files (*.txt)\nSupport2=Word documents (*.doc)\n"
                    % os.path.join(scratch, "backup"))

        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        proc = subprocess.Popen([exe], cwd=app_dir, env=env)
        try:
            app = find_app("QuillarcBackup")
            # The window made the catalogue at start-up; the source folder goes in as Add Source
            # Folder would put it, and the companion makes the backup.
            db = os.path.join(app_dir, "db.sqlite")
            wait_for("the catalogue", lambda: os.path.exists(db))
            with sqlite3.connect(db) as conn:
                conn.execute("INSERT INTO TablePath (SourceFolder) VALUES (?)", (source,))
            conn.close()
            run = subprocess.run([os.path.join(app_dir, "ArkelleService"), "-backup-now"], cwd=app_dir,
                                 capture_output=True, timeout=120)
            assert run.returncode == 0, "backup failed: %s" % run.stderr.decode(errors="replace")
            restore_round_trip(app, files)
            press(app[0], "Quit")
            status = proc.wait(timeout=60)
            assert status == 0, "exit status %d" % status
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
