#!/usr/bin/env bash
# Times ArkelleService -backup-now against find + cp on the same trees, side by side in one run, and
# reports ratios (best of N each) and the peak memory of the large runs. Beside it runs the same
# backup without the manifest and the copies' hashes (backup_now_plain), to show what they cost.
#   bench/run/backup_now_bench.sh <ArkelleService> [reps] [work folder]
# Environment:
#   BENCH_CASES    cases to run, of: small large unique clash (default: all four)
#   BENCH_FILES    files of the unique and clash cases (default 200000)
#   BENCH_NAMES    distinct names in the clash case, a multiple of 500 (default 1000: each name
#                  BENCH_FILES/1000 times)
#   BENCH_TIMEOUT  seconds one run of a large case may take before it is stopped (default 600)
#   BENCH_MAKE_CATALOGUE  the make_catalogue driver (default: <build>/bench/make_catalogue)
#   BENCH_PLAIN    the run without a manifest (default: <build>/bench/backup_now_plain; "none" skips it)
set -euo pipefail

exe="$(realpath "$1")"
# The catalogue maker: BENCH_MAKE_CATALOGUE, else beside the benchmarks of the build that made $1.
maker="${BENCH_MAKE_CATALOGUE:-$(dirname "$exe")/../bench/make_catalogue}"
[[ -x "$maker" ]] || { echo "no make_catalogue at $maker (cmake --build <build> --target make_catalogue)" >&2; exit 1; }
plain="${BENCH_PLAIN:-$(dirname "$exe")/../bench/backup_now_plain}"
if [[ "$plain" != none ]]; then
    [[ -x "$plain" ]] || { echo "no backup_now_plain at $plain (or BENCH_PLAIN=none)" >&2; exit 1; }
    plain="$(realpath "$plain")"
fi
reps="${2:-5}"
root="${3:-$(mktemp -d /var/tmp/quillarc-bench-XXXXXX)}"
cases="${BENCH_CASES:-small large unique clash}"
files="${BENCH_FILES:-200000}"
names="${BENCH_NAMES:-1000}"
limit="${BENCH_TIMEOUT:-600}"
mkdir -p "$root"
trap 'rm -rf "$root"' EXIT

now_ns() { date +%s%N; }
wants() { [[ " $cases " == *" $1 "* ]]; }

# An app folder with the executable and its settings, and a working folder whose catalogue lists
# one source folder. The catalogue is made by the program's own code (make_catalogue, built beside
# the benchmarks), so it has the tool's own tables and indexes.
# $1 app, $2 work, $3 source, $4 backup, $5 ServiceSupport, $6 the executable (default: ArkelleService).
setup_app() {
    rm -rf "$1" "$2" "$4"
    mkdir -p "$1" "$2" "$4"
    cp "${6:-$exe}" "$1/ArkelleService"
    printf '[Support]\nBackupFolder=%s\nServiceSupport=%s\n' "$4" "$5" >"$1/Support.ini"
    "$maker" "$2/db.sqlite" "$3/"
}

# Runs the companion once; prints elapsed nanoseconds, or "timeout" when it was stopped at the limit.
# Its standard error (log lines, and the peak memory from time -v) goes to $3.
time_companion() { # app work log
    local t0 t1 status=0
    t0=$(now_ns)
    (cd "$2" && XDG_RUNTIME_DIR="$root/xdg" timeout "$limit" /usr/bin/time -v "$1/ArkelleService" -backup-now \
        2>"$3") || status=$?
    t1=$(now_ns)
    if ((status == 124)); then echo timeout; return; fi
    ((status == 0)) || { echo "companion run failed:" >&2; grep -v '^\s' "$3" | tail -5 >&2; exit 1; }
    echo $((t1 - t0))
}

# Prints "find_ns cp_ns cp_and_sync_ns": the listing alone, cp alone, and cp until its data is on
# the disk (the run ends with a flush of the backup folder's file system, cp does not). Flat copies
# when every name is unique; the tree's own layout when names repeat (flat cp would overwrite).
time_cp() { # source dest flat|tree
    local t0 t1 t2 f0 f1
    rm -rf "$2"
    mkdir -p "$2"
    sync
    f0=$(now_ns)
    find "$1" -iname '*.doc' >/dev/null
    f1=$(now_ns)
    t0=$(now_ns)
    if [[ "$3" == flat ]]; then
        find "$1" -iname '*.doc' -exec cp --preserve=mode,timestamps -t "$2" {} +
    else
        cp -r --preserve=mode,timestamps "$1" "$2/"
    fi
    t1=$(now_ns)
    sync
    t2=$(now_ns)
    echo $((f1 - f0)) $((t1 - t0)) $((t2 - t0))
}

# Alternates the contenders rep by rep so all see the same machine; prints one line of best times
# and ratios, then the run's peak memory and its summary line, then the run without the manifest.
compare() { # source label reps flat|tree
    local best_find="" best_cp="" best_sync="" best_run="" best_plain="" f t ts r p
    for ((i = 0; i < $3; i++)); do
        read -r f t ts < <(time_cp "$1" "$root/cpdest" "$4")
        rm -rf "$root/cpdest"
        [[ -z "$best_find" || $f -lt $best_find ]] && best_find=$f
        [[ -z "$best_cp" || $t -lt $best_cp ]] && best_cp=$t
        [[ -z "$best_sync" || $ts -lt $best_sync ]] && best_sync=$ts
        if [[ "$plain" != none && "$best_plain" != timeout ]]; then
            setup_app "$root/app" "$root/work" "$1" "$root/backup" "*.doc;" "$plain"
            sync
            p=$(time_companion "$root/app" "$root/work" "$root/plain.log")
            if [[ "$p" == timeout ]]; then best_plain=timeout; else
                [[ -z "$best_plain" || $p -lt $best_plain ]] && best_plain=$p; fi
        fi
        setup_app "$root/app" "$root/work" "$1" "$root/backup" "*.doc;"
        sync
        r=$(time_companion "$root/app" "$root/work" "$root/companion.log")
        if [[ "$r" == timeout ]]; then best_run=timeout; break; fi
        [[ -z "$best_run" || $r -lt $best_run ]] && best_run=$r
    done
    if [[ "$best_run" == timeout ]]; then
        awk -v f="$best_find" -v c="$best_cp" -v l="$2" -v lim="$limit" \
            'BEGIN { printf "%-34s find %8.1f ms   cp %8.1f ms   backup-now > %d s (stopped)   ratio > %.0fx cp\n",
                     l, f/1e6, c/1e6, lim, lim*1e9/c }'
    else
        awk -v f="$best_find" -v c="$best_cp" -v s="$best_sync" -v r="$best_run" -v l="$2" \
            'BEGIN { printf "%-34s find %8.1f ms   cp %8.1f ms   backup-now %9.1f ms   ratio %.2fx cp, %.2fx find   (cp+sync %8.1f ms, ratio %.2fx)\n",
                     l, f/1e6, c/1e6, r/1e6, r/c, r/f, s/1e6, r/s }'
    fi
    awk -F: '/Maximum resident set size/ { printf "%-34s peak RSS of the run %.1f MB\n", "", $2 / 1024 }' \
        "$root/companion.log"
    grep -m1 '^Backup finished' "$root/companion.log" | sed 's/^/                                   /' || true
    if [[ "$plain" != none && -n "$best_plain" ]]; then
        if [[ "$best_plain" == timeout || "$best_run" == timeout ]]; then
            printf '%-34s without the manifest: stopped at the limit\n' ""
        else
            awk -v p="$best_plain" -v r="$best_run" -v c="$best_cp" -v s="$best_sync" \
                'BEGIN { printf "%-34s without the manifest %9.1f ms   ratio %.2fx cp, %.2fx cp+sync   manifest and hash cost %+.1f %%\n",
                         "", p/1e6, p/c, p/s, (r/p - 1) * 100 }'
        fi
    fi
    rm -rf "$root/backup"
}

mkdir -p "$root/xdg"

# 1. 20,000 small files in 200 folders, every tenth one a .doc (2,000 matches).
if wants small; then
    small="$root/small"
    mkdir -p "$small"
    for ((d = 0; d < 200; d++)); do
        dir="$small/dir$((d / 20))/sub$d"
        mkdir -p "$dir"
        for ((f = 0; f < 100; f++)); do
            if ((f % 10 == 0)); then ext=doc; else ext=dat; fi
            head -c $((512 + (f * 37) % 3000)) /dev/urandom >"$dir/file_${d}_$f.$ext"
        done
    done
    compare "$small" "small: 20000 files, 2000 .doc" "$reps" flat
    rm -rf "$small"
fi

# 2. 20 files of 64 MiB.
if wants large; then
    large="$root/large"
    mkdir -p "$large"
    for ((f = 0; f < 20; f++)); do head -c $((64 << 20)) /dev/urandom >"$large/big$f.doc"; done
    line=$(compare "$large" "large: 20 x 64 MiB" "$reps" flat)
    echo "$line"
    echo "$line" | head -1 | awk '{ n = 0; for (i = 1; i <= NF; i++) if ($i == "ratio") { r[++n] = $(i + 1); gsub(/[x,)]/, "", r[n]) }
        printf "%-34s throughput of backup-now relative to cp: %.2fx, to cp+sync: %.2fx\n", "", 1 / r[1], 1 / r[2] }'
    rm -rf "$large"
fi

# Empty .doc files in folders of 500, so the scan, the names and the rows dominate. $1 folder,
# $2 files, $3 distinct names (0: every name unique).
make_many() {
    local folders=$(($2 / 500)) start
    for ((d = 0; d < folders; d++)); do
        mkdir -p "$1/d$d"
        if (($3 == 0)); then start=$((d * 500)); else start=$(((d * 500) % $3)); fi
        (cd "$1/d$d" && touch $(seq -f "m%g.doc" "$start" $((start + 499))))
    done
}

# 3. Many matches, every name unique: the scan and the rows.
if wants unique; then
    make_many "$root/unique" "$files" 0
    compare "$root/unique" "unique: $files .doc" 1 flat
    rm -rf "$root/unique"
fi

# 4. As many files made of few names: every copy after the first of a name is numbered.
if wants clash; then
    make_many "$root/clash" "$files" "$names"
    compare "$root/clash" "clash: $files .doc of $names names" 1 tree
    rm -rf "$root/clash"
fi
