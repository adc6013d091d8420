#!/usr/bin/env bash
# Bytes a first run writes to the disk beside `cp -r` plus `sync` of the same tree, and the time of
# each, side by side in one run. Needs root and a loop device: the backup folder and the catalogue
# live on a fresh ext4 of their own, and the bytes are the sectors its loop device was sent to write
# (journal and metadata included), from before the command until after a `sync`.
#   bench/run/write_bytes_bench.sh <ArkelleService> [reps]
# Trees: "empty" 150,000 empty .doc files in 300 folders; "small" 2,000 .doc files of 1 to 64 KiB
# (66 MB). BENCH_CASES picks them (default "empty small"); BENCH_MAKE_CATALOGUE as elsewhere.
# The budget the run is held to: 1.25 x (cp's bytes + the catalogue's growth + the manifests).
# Beside each run, the floor of the catalogue's part: the sqlite3 shell copying the run's rows into
# a fresh catalogue of the same tables, indexes and pragmas in one transaction (the write-ahead log
# carries every page once and the checkpoint writes it again), and what the ratio would be if the
# set cost what cp costs and the catalogue only that floor.
set -euo pipefail
exe="$(realpath "$1")"
reps="${2:-3}"
cases="${BENCH_CASES:-empty small}"
maker="${BENCH_MAKE_CATALOGUE:-$(dirname "$exe")/../bench/make_catalogue}"
[[ -x "$maker" ]] || { echo "no make_catalogue at $maker" >&2; exit 1; }
root="$(mktemp -d /var/tmp/quillarc-write-XXXXXX)"
mnt="$root/mnt"
dev=""
cleanup() {
    mountpoint -q "$mnt" && umount "$mnt"
    [[ -n "$dev" ]] && losetup -d "$dev"
    rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$mnt" "$root/app" "$root/xdg"
chmod 700 "$root/xdg"
truncate -s 8G "$root/disk.img"
# Inode tables and journal written now, so no background initialisation adds to the counts.
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$root/disk.img"
dev="$(losetup -f --show "$root/disk.img")"
mount "$dev" "$mnt"
stat_file="/sys/block/$(basename "$dev")/stat"
cp "$exe" "$root/app/ArkelleService"

written() { echo $(($(awk '{ print $7 }' "$stat_file") * 512)); }
now_ns() { date +%s%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
fresh() { rm -rf "$mnt/work" "$mnt/backup" "$mnt/cp"; sync; }

# Prints "bytes ns growth catalogue" for one -backup-now of tree $1; growth is the catalogue's and
# the manifests' bytes added, catalogue the catalogue's alone.
run_once() {
    fresh
    mkdir -p "$mnt/work" "$mnt/backup"
    printf '[Support]\nBackupFolder=%s\nServiceSupport=*.doc;\n' "$mnt/backup/" >"$root/app/Support.ini"
    "$maker" "$mnt/work/db.sqlite" "$1/" >/dev/null
    sync
    local b0 t0 t1 b1 size0 size1 manifests
    size0=$(stat -c %s "$mnt/work/db.sqlite")
    b0=$(written)
    t0=$(now_ns)
    (cd "$mnt/work" && XDG_RUNTIME_DIR="$root/xdg" "$root/app/ArkelleService" -backup-now 2>"$root/run.log") ||
        { echo "run failed:" >&2; tail -5 "$root/run.log" >&2; exit 1; }
    sync
    t1=$(now_ns)
    b1=$(written)
    size1=$(cat "$mnt/work/db.sqlite"* | wc -c)
    manifests=$(find "$mnt/backup" -name 'quillarc-manifest*' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
    echo "$((b1 - b0)) $((t1 - t0)) $((size1 - size0 + manifests)) $((size1 - size0))"
}

# Prints "bytes growth" of the sqlite3 shell inserting the rows of the run's catalogue into a new
# one in one transaction, with the catalogue's pragmas.
floor_once() {
    rm -rf "$mnt/floor"
    mkdir -p "$mnt/floor"
    "$maker" "$mnt/floor/db.sqlite" >/dev/null
    sync
    local b0 b1 size0 size1
    size0=$(stat -c %s "$mnt/floor/db.sqlite")
    b0=$(written)
    sqlite3 "$mnt/floor/db.sqlite" >/dev/null <<SQL
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
PRAGMA wal_autocheckpoint=16384;
ATTACH '$mnt/work/db.sqlite' AS run;
BEGIN IMMEDIATE;
INSERT INTO main.TableMain (FileName, BackupName, FileType, FilePath, BackupPath, BackupDate, FileDate)
    SELECT FileName, BackupName, FileType, FilePath, BackupPath, BackupDate, FileDate FROM run.TableMain ORDER BY ID;
COMMIT;
SQL
    sync
    b1=$(written)
    size1=$(cat "$mnt/floor/db.sqlite"* | wc -c)
    rm -rf "$mnt/floor"
    echo "$((b1 - b0)) $((size1 - size0))"
}

cp_once() {
    fresh
    mkdir -p "$mnt/cp"
    sync
    local b0 t0 t1 b1
    b0=$(written)
    t0=$(now_ns)
    cp -r "$1" "$mnt/cp/"
    sync
    t1=$(now_ns)
    b1=$(written)
    echo "$((b1 - b0)) $((t1 - t0))"
}

measure() { # label tree
    : >"$root/pairs"
    for ((i = 0; i < reps; i++)); do
        read -r rb rt growth cg < <(run_once "$2")
        read -r fb fg < <(floor_once)
        read -r cb ct < <(cp_once "$2")
        awk -v l="$1" -v i="$i" -v rb="$rb" -v rt="$rt" -v g="$growth" -v cb="$cb" -v ct="$ct" -v fb="$fb" -v fg="$fg" 'BEGIN {
            printf "%s rep %d: run %.1f MB in %.0f ms (catalogue and manifests grew %.1f MB); cp -r + sync %.1f MB in %.0f ms; sqlite3 alone, the same rows in one transaction: %.1f MB written for %.1f MB of catalogue (%.2fx)\n",
                l, i, rb / 1e6, rt / 1e6, g / 1e6, cb / 1e6, ct / 1e6, fb / 1e6, fg / 1e6, fb / fg }'
        echo "$rb $cb $growth $rt $ct $fb $fg $cg" >>"$root/pairs"
    done
    local bytes budget time floor
    bytes=$(awk '{ print $1 / ($2 + $3) }' "$root/pairs" | median)
    budget=$(awk '{ print $1 / $2 }' "$root/pairs" | median)
    time=$(awk '{ print $4 / $5 }' "$root/pairs" | median)
    # The floor: the set as cp, the manifests once, the run's catalogue growth written as many times
    # over as the one-transaction sqlite3 wrote its own.
    floor=$(awk '{ print ($2 + ($3 - $8) + $8 * $6 / $7) / ($2 + $3) }' "$root/pairs" | median)
    printf '%s: bytes run / (cp + growth) = %.2fx (goal <= 1.25x; floor with the sqlite3 catalogue %.3fx), bytes run / cp = %.2fx, time run / cp = %.2fx (medians of %d pairs)\n' \
        "$1" "$bytes" "$floor" "$budget" "$time" "$reps"
}

wants() { [[ " $cases " == *" $1 "* ]]; }
if wants empty; then
    tree="$root/empty"
    for ((d = 0; d < 300; d++)); do
        mkdir -p "$tree/d$d"
        (cd "$tree/d$d" && touch $(seq -f "m%g.doc" $((d * 500)) $((d * 500 + 499))))
    done
    measure "150000 empty" "$tree"
    rm -rf "$tree"
fi
if wants small; then
    tree="$root/small"
    python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
for i in range(2000):
    d = os.path.join(root, "d%02d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%04d.doc" % i), "wb") as f:
        f.write(os.urandom(1024 + (i * 7919) % (64 * 1024 - 1024)))
PY
    measure "2000 small" "$tree"
    rm -rf "$tree"
fi
