#!/usr/bin/env bash
# The first run of a backup beside the plain copy of the same files, side by side in one run; ratios
# of medians only.
#   bench/run/first_run_bench.sh <ArkelleService> [reps] [work folder]
# Two cases:
#   small   20,000 small files in 200 folders, every tenth a .doc (2,000 matches): -backup-now into an
#           empty backup folder against `find SRC -name '*.doc' -print0 | xargs -0 cp -t DEST` and a
#           `sync` (the run ends by flushing the backup folder's file system, so cp is timed until its
#           data is on the disk too).
#   empty   20,000 empty .doc files: -backup-now with its manifest against the same run without it
#           (backup_now_plain), to show what the manifest and the hashes cost.
# Environment: BENCH_CASES (default "small empty"), BENCH_MAKE_CATALOGUE, BENCH_PLAIN as in
# backup_now_bench.sh; BENCH_BASELINE another ArkelleService (an earlier build, say) that the small
# case also runs side by side with this one.
set -euo pipefail

exe="$(realpath "$1")"
reps="${2:-11}"
root="${3:-$(mktemp -d /var/tmp/quillarc-first-XXXXXX)}"
maker="${BENCH_MAKE_CATALOGUE:-$(dirname "$exe")/../bench/make_catalogue}"
plain="${BENCH_PLAIN:-$(dirname "$exe")/../bench/backup_now_plain}"
cases="${BENCH_CASES:-small empty}"
[[ -x "$maker" ]] || { echo "no make_catalogue at $maker" >&2; exit 1; }
mkdir -p "$root/xdg"
trap 'rm -rf "$root"' EXIT

now_ns() { date +%s%N; }
wants() { [[ " $cases " == *" $1 "* ]]; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One -backup-now of `exe` ($1) over source $2 into a fresh backup folder with a fresh catalogue;
# prints the elapsed nanoseconds of the run alone.
run_once() {
    local run="$root/run" t0 t1
    rm -rf "$run"
    mkdir -p "$run/app" "$run/work" "$run/backup"
    cp "$1" "$run/app/ArkelleService"
    printf '[Support]\nBackupFolder=%s\nServiceSupport=*.doc;\n' "$run/backup/" >"$run/app/Support.ini"
    "$maker" "$run/work/db.sqlite" "$2/"
    sync
    t0=$(now_ns)
    (cd "$run/work" && XDG_RUNTIME_DIR="$root/xdg" "$run/app/ArkelleService" -backup-now 2>"$root/run.log") ||
        { echo "run failed:" >&2; tail -5 "$root/run.log" >&2; exit 1; }
    t1=$(now_ns)
    grep -q '^Backup finished' "$root/run.log" || { echo "no summary line" >&2; exit 1; }
    echo $((t1 - t0))
}

cp_once() {
    local dest="$root/cpdest" t0 t1
    rm -rf "$dest"
    mkdir -p "$dest"
    sync
    t0=$(now_ns)
    find "$1" -name '*.doc' -print0 | xargs -0 cp -t "$dest"
    sync
    t1=$(now_ns)
    echo $((t1 - t0))
}

# Alternates A and B rep by rep; prints the medians and the median of the pairwise ratios.
# $1 label, $2 and $3 the commands (shell functions with their arguments).
side_by_side() {
    local a b ratios="" as="" bs=""
    for ((i = 0; i < reps; i++)); do
        a=$(eval "$2")
        b=$(eval "$3")
        as+="$a"$'\n'
        bs+="$b"$'\n'
        ratios+="$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", a / b }')"$'\n'
    done
    awk -v l="$1" -v a="$(printf '%s' "$as" | median)" -v b="$(printf '%s' "$bs" | median)" \
        -v r="$(printf '%s' "$ratios" | median)" \
        'BEGIN { printf "%-40s A %8.1f ms   B %8.1f ms   A/B %.2fx (median of %s pairs)\n", l, a / 1e6, b / 1e6, r, "'"$reps"'" }'
}

if wants small; then
    small="$root/small"
    for ((d = 0; d < 200; d++)); do
        dir="$small/dir$((d / 20))/sub$d"
        mkdir -p "$dir"
        for ((f = 0; f < 100; f++)); do
            if ((f % 10 == 0)); then ext=doc; else ext=dat; fi
            head -c $((512 + (f * 37) % 3000)) /dev/urandom >"$dir/file_${d}_$f.$ext"
        done
    done
    side_by_side "small: backup-now vs find|xargs cp+sync" "run_once '$exe' '$small'" "cp_once '$small'"
    if [[ -n "${BENCH_BASELINE:-}" ]]; then
        baseline="$(realpath "$BENCH_BASELINE")"
        side_by_side "small: backup-now vs baseline" "run_once '$exe' '$small'" "run_once '$baseline' '$small'"
    fi
    rm -rf "$small"
fi

if wants empty; then
    [[ -x "$plain" ]] || { echo "no backup_now_plain at $plain" >&2; exit 1; }
    empty="$root/empty"
    for ((d = 0; d < 40; d++)); do
        mkdir -p "$empty/d$d"
        (cd "$empty/d$d" && touch $(seq -f "m%g.doc" $((d * 500)) $((d * 500 + 499))))
    done
    side_by_side "empty: manifest vs none (20000 files)" "run_once '$exe' '$empty'" "run_once '$plain' '$empty'"
    rm -rf "$empty"
fi
