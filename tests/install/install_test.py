#!/usr/bin/env python3
"""The install into a prefix, as a user does it: install_test.py <case> <build folder> <source folder>

Cases: layout (the app folder, the desktop entry, the icons; the entry's Exec line starts the window
in the app folder from a clean environment), keeps-ini (a second install keeps an edited Support.ini),
read-only (a prefix that cannot be written stops the install with a clear message). Exit 77: skipped.
"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
WAIT_SECONDS = 60  # bounds a window that never starts; says nothing about speed

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)


def install(build, prefix):
    return subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                          capture_output=True, text=True)


def desktop_value(entry, key):
    for line in open(entry, encoding="utf-8"):
        if line.startswith(key + "="):
            return line[len(key) + 1:].rstrip("\n")
    return None


def exec_arguments(value):
    """An Exec value as the launcher reads it: string escapes, then quoting, then %% as %."""
    unescaped = value.replace("\\\\", "\\")
    return [arg.replace("%%", "%") for arg in shlex.split(unescaped)]


def layout(build, source, tmp):
    # A space and a "%" in the prefix: the entry must quote and escape its paths.
    prefix = os.path.join(tmp, "my prefix 100%")
    result = install(build, prefix)
    check(result.returncode == 0, "install exits 0: " + result.stdout + result.stderr)
    app = os.path.join(prefix, "lib/quillarc-backup")
    for name in ("QuillarcBackup", "ArkelleService"):
        check(os.access(os.path.join(app, name), os.X_OK), name + " is in the app folder")
    check(open(os.path.join(app, "Support.ini")).read() == open(os.path.join(source, "res/Support.ini")).read(),
          "the default Support.ini is in the app folder")
    icons = os.path.join(prefix, "share/icons/hicolor")
    check(os.path.isfile(os.path.join(icons, "scalable/apps/quillarc-backup.svg")), "the SVG icon")
    for size in (16, 24, 32, 48, 64, 128, 256):
        check(os.path.isfile(os.path.join(icons, "%dx%d/apps/quillarc-backup.png" % (size, size))),
              "the %d px icon" % size)
    entry = os.path.join(prefix, "share/applications/quillarc-backup.desktop")
    check(os.path.isfile(entry), "the desktop entry")
    if failures:
        return
    validate = shutil.which("desktop-file-validate")
    if validate:
        checked = subprocess.run([validate, entry], capture_output=True, text=True)
        check(checked.returncode == 0 and not checked.stdout.strip(),
              "desktop-file-validate passes: " + checked.stdout + checked.stderr)
    else:
        print("desktop-file-validate is not installed: the entry's check is left out", file=sys.stderr)
    check(desktop_value(entry, "Path") == app, "Path= names the app folder")

    # The Exec line from a clean environment and another folder: the window runs in the app folder,
    # so it and the service use one catalogue there. The first-run offer is answered already.
    with open(os.path.join(app, "Support.ini"), "a") as ini:
        ini.write("ServiceInstalled=1\n")
    home = os.path.join(tmp, "home")
    runtime = os.path.join(tmp, "run")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env = {"HOME": home, "XDG_RUNTIME_DIR": runtime, "PATH": "/usr/bin:/bin", "QT_QPA_PLATFORM": "offscreen"}
    window = subprocess.Popen(exec_arguments(desktop_value(entry, "Exec")), env=env, cwd="/",
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    started = False
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline and window.poll() is None:
        try:
            in_app = os.readlink("/proc/%d/cwd" % window.pid) == app
        except OSError:
            in_app = False
        exe = os.readlink("/proc/%d/exe" % window.pid) if in_app else ""
        # The start-up has read the catalogue in its working folder.
        if in_app and exe == os.path.join(app, "QuillarcBackup") and os.path.exists(os.path.join(app, "db.sqlite")):
            started = True
            break
        time.sleep(0.1)
    running = window.poll() is None
    window.terminate()
    output = window.communicate()[0].decode(errors="replace")
    check(started and running, "the Exec line starts the window in the app folder: " + output)


def keeps_ini(build, source, tmp):
    prefix = os.path.join(tmp, "prefix")
    check(install(build, prefix).returncode == 0, "first install")
    ini = os.path.join(prefix, "lib/quillarc-backup/Support.ini")
    edited = "[Support]\nSupport1=My own notes (*.note)\nBackupFolder=/media/stick\n"
    with open(ini, "w") as out:
        out.write(edited)
    result = install(build, prefix)
    check(result.returncode == 0, "second install: " + result.stdout + result.stderr)
    check(open(ini).read() == edited, "the edited Support.ini is kept")


def read_only(build, source, tmp):
    prefix = os.path.join(tmp, "ro")
    os.makedirs(prefix)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", prefix],
                      capture_output=True).returncode != 0:
        print("cannot mount a read-only tmpfs here", file=sys.stderr)
        return SKIP
    try:
        result = install(build, prefix)
        check(result.returncode != 0, "the install fails")
        check("Cannot install Quillarc Backup into " + prefix in result.stderr, "it says why: " + result.stderr)
        check(os.listdir(prefix) == [], "nothing was written")
    finally:
        subprocess.run(["umount", prefix])
    return None


def main():
    case, build, source = sys.argv[1:4]
    with tempfile.TemporaryDirectory(prefix="quillarc-install-") as tmp:
        outcome = {"layout": layout, "keeps-ini": keeps_ini, "read-only": read_only}[case](build, source, tmp)
    if outcome == SKIP:
        return SKIP
    print("%s: %d failed" % (case, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
