#!/usr/bin/env bash
# Times Backup Now in the main window (offscreen) against ArkelleService -backup-now over the same
# tree of small files, alternating rep by rep, and reports the best times, their ratio and the
# window's longest event-loop stall.
#   bench/window/window_run_bench.sh <window_run_bench> <ArkelleService> <make_catalogue> [reps] [files]
set -euo pipefail
bench="$(realpath "$1")"
exe="$(realpath "$2")"
maker="$(realpath "$3")"
reps="${4:-3}"
files="${5:-100000}"
root="$(mktemp -d /var/tmp/quillarc-window-bench-XXXXXX)"
trap 'rm -rf "$root"' EXIT
export XDG_RUNTIME_DIR="$root/xdg" QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$root/config"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# $files small files of 100 to 2,000 bytes, 500 to a folder.
src="$root/source"
python3 - "$src" "$files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "d%03d" % (i // 500))
    if i % 500 == 0:
        os.makedirs(d)
    with open(os.path.join(d, "file%06d.doc" % i), "wb") as f:
        f.write(os.urandom(100 + (i * 37) % 1900))
PY

setup() { # app work backup
    rm -rf "$1" "$2" "$3"
    mkdir -p "$1" "$2" "$3"
    cp "$exe" "$1/ArkelleService"
    printf '[Support]\nServiceInstalled=1\nBackupFolder=%s\nServiceSupport=*.doc;\nSupport1=Word(*.doc)\n' \
        "$3" >"$1/Support.ini"
    "$maker" "$2/db.sqlite" "$src/" >/dev/null
    sync
}

now_ns() { date +%s%N; }
best_cli="" best_win="" worst_stall=0
for ((i = 0; i < reps; i++)); do
    setup "$root/app" "$root/work" "$root/backup"
    t0=$(now_ns)
    (cd "$root/work" && "$root/app/ArkelleService" -backup-now 2>"$root/cli.log") || { tail -3 "$root/cli.log"; exit 1; }
    t1=$(now_ns)
    cli=$(((t1 - t0) / 1000000))
    [[ -z "$best_cli" || $cli -lt $best_cli ]] && best_cli=$cli

    setup "$root/app" "$root/work" "$root/backup"
    t0=$(now_ns)
    read -r _ elapsed _ stall _ late _ lines < <("$bench" "$root/app/" "$root/work")
    t1=$(now_ns)
    win=$(((t1 - t0) / 1000000))
    copies=$(find "$root/backup" -type f ! -name quillarc-manifest.txt | wc -l)
    ((copies == files)) || { echo "window run copied $copies of $files files" >&2; exit 1; }
    [[ -z "$best_win" || $win -lt $best_win ]] && best_win=$win
    ((stall > worst_stall)) && worst_stall=$stall
    echo "rep $i: backup-now ${cli} ms, window ${win} ms (run ${elapsed} ms, longest stall ${stall} ms, ${late} ticks late over 50 ms, ${lines} log lines)"
done
awk -v c="$best_cli" -v w="$best_win" -v s="$worst_stall" -v n="$files" \
    'BEGIN { printf "%d files: window / backup-now = %.2fx (best of each); longest stall of the window over all reps %d ms\n", n, w/c, s }'
