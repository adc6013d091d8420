#!/usr/bin/env bash
# Times ArkelleService -backup-now against find + cp on the same trees, side by side in one run, and
# reports ratios (best of N each) and the peak memory of a large run.
#   bench/run/backup_now_bench.sh <ArkelleService> [reps] [work folder]
set -euo pipefail

exe="$(realpath "$1")"
reps="${2:-5}"
root="${3:-$(mktemp -d /var/tmp/quillarc-bench-XXXXXX)}"
mkdir -p "$root"
trap 'rm -rf "$root"' EXIT

now_ns() { date +%s%N; }

# An app folder with the executable and its settings, and a working folder whose catalogue lists
# one source folder. $1 app, $2 work, $3 source, $4 backup folder, $5 ServiceSupport.
setup_app() {
    rm -rf "$1" "$2" "$4"
    mkdir -p "$1" "$2" "$4"
    cp "$exe" "$1/ArkelleService"
    printf '[Support]\nBackupFolder=%s\nServiceSupport=%s\n' "$4" "$5" >"$1/Support.ini"
    sqlite3 "$2/db.sqlite" "PRAGMA journal_mode=WAL;
        CREATE TABLE TableMain(ID INTEGER PRIMARY KEY AUTOINCREMENT, FileName TEXT, BackupName TEXT,
          FileType TEXT, FilePath TEXT, BackupPath TEXT, BackupDate TEXT, FileDate TEXT);
        CREATE TABLE TablePath(SourceFolder TEXT);
        CREATE INDEX TableMainBackupDate ON TableMain(BackupDate);
        CREATE INDEX TableMainFileType ON TableMain(FileType, BackupDate);
        CREATE INDEX TablePathSourceFolder ON TablePath(SourceFolder);
        INSERT INTO TablePath VALUES('$3/');" >/dev/null
}

# Runs the companion once; prints elapsed nanoseconds.
time_companion() { # app work
    local t0 t1
    t0=$(now_ns)
    (cd "$2" && XDG_RUNTIME_DIR="$root/xdg" "$1/ArkelleService" -backup-now 2>"$root/companion.log") ||
        { echo "companion run failed:" >&2; tail -5 "$root/companion.log" >&2; exit 1; }
    t1=$(now_ns)
    echo $((t1 - t0))
}

# Prints "cp_ns cp_and_sync_ns": cp alone, and cp until its data is on the disk (the run ends with
# a flush of the backup folder's file system, cp does not).
time_cp() { # source dest
    local t0 t1 t2
    rm -rf "$2"
    mkdir -p "$2"
    sync
    t0=$(now_ns)
    find "$1" -iname '*.doc' -exec cp --preserve=mode,timestamps -t "$2" {} +
    t1=$(now_ns)
    sync
    t2=$(now_ns)
    echo $((t1 - t0)) $((t2 - t0))
}

# Alternates the two contenders rep by rep so both see the same machine; prints "best_cp best_run".
compare() { # source label
    local best_cp="" best_sync="" best_run="" t ts
    for ((i = 0; i < reps; i++)); do
        read -r t ts < <(time_cp "$1" "$root/cpdest")
        [[ -z "$best_cp" || $t -lt $best_cp ]] && best_cp=$t
        [[ -z "$best_sync" || $ts -lt $best_sync ]] && best_sync=$ts
        setup_app "$root/app" "$root/work" "$1" "$root/backup" "*.doc;"
        sync
        t=$(time_companion "$root/app" "$root/work")
        [[ -z "$best_run" || $t -lt $best_run ]] && best_run=$t
    done
    awk -v c="$best_cp" -v s="$best_sync" -v r="$best_run" -v l="$2" \
        'BEGIN { printf "%-28s cp %8.1f ms   backup-now %8.1f ms   ratio %.2fx   (cp+sync %8.1f ms, ratio %.2fx)\n",
                 l, c/1e6, r/1e6, r/c, s/1e6, r/s }'
}

mkdir -p "$root/xdg"

# 1. 20,000 small files in 200 folders, every tenth one a .doc (2,000 matches).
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
compare "$small" "small: 20000 files, 2000 .doc"

# 2. 20 files of 64 MiB.
large="$root/large"
mkdir -p "$large"
for ((f = 0; f < 20; f++)); do head -c $((64 << 20)) /dev/urandom >"$large/big$f.doc"; done
line=$(compare "$large" "large: 20 x 64 MiB")
echo "$line"
echo "$line" | awk '{ n = 0; for (i = 1; i <= NF; i++) if ($i == "ratio") { r[++n] = $(i + 1); gsub(/[x)]/, "", r[n]) }
    printf "%-28s throughput of backup-now relative to cp: %.2fx, to cp+sync: %.2fx\n", "", 1 / r[1], 1 / r[2] }'
rm -rf "$large" "$root/cpdest" "$root/backup"

# 3. Peak memory of a run over 200,000 matches (empty files, so the records and rows dominate).
many="$root/many"
for ((d = 0; d < 400; d++)); do
    mkdir -p "$many/d$d"
    (cd "$many/d$d" && touch $(seq -f "m${d}_%g.doc" 0 499))
done
setup_app "$root/app" "$root/work" "$many" "$root/backup" "*.doc;"
(cd "$root/work" && XDG_RUNTIME_DIR="$root/xdg" /usr/bin/time -v "$root/app/ArkelleService" -backup-now \
    2>"$root/many.log") || true
awk -F: '/Maximum resident set size/ { printf "memory: 200000 matches        peak RSS %.1f MB\n", $2 / 1024 }' \
    "$root/many.log"
grep -m1 '^Backup finished' "$root/many.log" || true
