#!/usr/bin/env bash
# Restoring into a folder, side by side with `cp -r --preserve=mode,timestamps` of the same files;
# ratios of medians only.
#   bench/run/restore_bench.sh <ArkelleService> [reps] [work folder]
# Cases:
#   small  2,000 small .doc files (512 B to 3.5 KB) in 200 folders: `-restore --to` of the run's set
#          against cp of the source tree (time ratio, lower is better).
#   large  20 files of 64 MiB: the same (throughput ratio, higher is better).
# Both sides end with a flush of the target's file system (the restore flushes once at its end;
# cp gets `sync -f`), and start with the files in the page cache, as a second run would.
# Environment: BENCH_CASES (default "small large").
set -euo pipefail

exe="$(realpath "$1")"
reps="${2:-5}"
root="${3:-$(mktemp -d /var/tmp/quillarc-restore-XXXXXX)}"
cases="${BENCH_CASES:-small large}"
mkdir -p "$root/xdg"
trap 'rm -rf "$root"' EXIT

now_ns() { date +%s%N; }
wants() { [[ " $cases " == *" $1 "* ]]; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# An app folder, a working folder whose catalogue knows the source $1, one run's set of it.
setup() {
    rm -rf "$root/app" "$root/work" "$root/backup"
    mkdir -p "$root/app" "$root/work" "$root/backup"
    cp "$exe" "$root/app/ArkelleService"
    printf '[Support]\nBackupFolder=%s\nServiceSupport=*.doc;\n' "$root/backup/" >"$root/app/Support.ini"
    (cd "$root/work" && "$root/app/ArkelleService" -add-source "$1" >/dev/null &&
        XDG_RUNTIME_DIR="$root/xdg" "$root/app/ArkelleService" -backup-now 2>"$root/run.log") ||
        { echo "backup failed:" >&2; tail -5 "$root/run.log" >&2; exit 1; }
}

# Prints "ours cp" in nanoseconds for one rep of restoring the source $1.
one_rep() {
    rm -rf "$root/to" "$root/cp"
    mkdir -p "$root/to" "$root/cp"
    sync
    local t0 t1 t2 t3
    t0=$(now_ns)
    (cd "$root/work" && "$root/app/ArkelleService" -restore --to "$root/to" 2>"$root/restore.log") ||
        { echo "restore failed:" >&2; tail -5 "$root/restore.log" >&2; exit 1; }
    t1=$(now_ns)
    sync
    t2=$(now_ns)
    cp -r --preserve=mode,timestamps "$1" "$root/cp/" && sync -f "$root/cp"
    t3=$(now_ns)
    echo $((t1 - t0)) $((t3 - t2))
}

# Runs the reps and prints the medians' ratio of the case $1 (ours over cp) for the source $2.
compare() {
    local ours="" theirs="" a b
    one_rep "$2" >/dev/null  # warms the page cache for both sides
    for ((i = 0; i < reps; i++)); do
        read -r a b < <(one_rep "$2")
        ours+="$a"$'\n'
        theirs+="$b"$'\n'
    done
    local mo mt
    mo=$(printf '%s' "$ours" | median)
    mt=$(printf '%s' "$theirs" | median)
    awk -v c="$1" -v o="$mo" -v t="$mt" 'BEGIN {
        printf "%s: restore/cp time %.2f, restore throughput / cp throughput %.2f\n", c, o / t, t / o }'
}

if wants small; then
    src="$root/small"
    for ((d = 0; d < 200; d++)); do
        mkdir -p "$src/dir$((d / 20))/sub$d"
        for ((f = 0; f < 10; f++)); do
            head -c $((512 + (f * 337) % 3000)) /dev/urandom >"$src/dir$((d / 20))/sub$d/file_${d}_$f.doc"
        done
    done
    setup "$src"
    compare small "$src"
fi

if wants large; then
    src="$root/large"
    mkdir -p "$src"
    for ((f = 0; f < 20; f++)); do head -c $((64 << 20)) /dev/urandom >"$src/big$f.doc"; done
    setup "$src"
    compare large "$src"
fi
