#!/usr/bin/env bash
# Soak: SIGKILLs ArkelleService -backup-now at random moments many times, then runs it once more and
# checks that every copy in the backup folder has exactly one catalogue row and every row its copy.
#   bench/run/kill_soak.sh <ArkelleService> [kills] [work folder]
# Environment: BENCH_MAKE_CATALOGUE as for backup_now_bench.sh; SOAK_FILES (default 2000).
set -euo pipefail

exe="$(realpath "$1")"
maker="${BENCH_MAKE_CATALOGUE:-$(dirname "$exe")/../bench/make_catalogue}"
[[ -x "$maker" ]] || { echo "no make_catalogue at $maker" >&2; exit 1; }
kills="${2:-50}"
root="${3:-$(mktemp -d /var/tmp/quillarc-soak-XXXXXX)}"
files="${SOAK_FILES:-2000}"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/app" "$root/work" "$root/backup" "$root/xdg" "$root/src"
cp "$exe" "$root/app/ArkelleService"
printf '[Support]\nBackupFolder=%s\nServiceSupport=*.doc;*.txt;\n' "$root/backup" >"$root/app/Support.ini"
"$maker" "$root/work/db.sqlite" "$root/src/"
# Names repeat across folders, so copies are numbered as well.
for ((f = 0; f < files; f++)); do
    d="$root/src/d$((f % 20))"
    mkdir -p "$d"
    head -c $((100 + f % 4000)) /dev/urandom >"$d/f$((f / 20 % 50)).$([[ $((f % 2)) == 0 ]] && echo doc || echo txt)"
done

run() { (cd "$root/work" && XDG_RUNTIME_DIR="$root/xdg" "$root/app/ArkelleService" -backup-now 2>/dev/null); }

t0=$(date +%s%N)
run
span_us=$((($(date +%s%N) - t0) / 1000))
echo "one whole run: $((span_us / 1000)) ms; killing $kills runs at random moments inside that"
for ((k = 0; k < kills; k++)); do
    (cd "$root/work" && XDG_RUNTIME_DIR="$root/xdg" exec "$root/app/ArkelleService" -backup-now 2>/dev/null) &
    pid=$!
    sleep "$(awk -v s="$span_us" -v r="$RANDOM$RANDOM" 'BEGIN { srand(r); printf "%.6f", rand() * s / 1e6 }')"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
done
run

find "$root/backup" -type f ! -name quillarc-manifest.txt | sort >"$root/copies.txt"
sqlite3 "$root/work/db.sqlite" "select BackupPath from TableMain" | sort >"$root/rows.txt"
copies=$(wc -l <"$root/copies.txt")
rows=$(wc -l <"$root/rows.txt")
echo "copies on disk: $copies, rows: $rows, sets: $(find "$root/backup" -mindepth 1 -maxdepth 1 -type d | wc -l)"
if diff -q "$root/copies.txt" "$root/rows.txt" >/dev/null; then
    echo "every copy has its row and every row its copy"
else
    echo "MISMATCH:"; diff "$root/copies.txt" "$root/rows.txt" | head -20
    exit 1
fi

# The manifests alone give the same rows: a catalogue rebuilt in another folder.
mkdir -p "$root/rebuilt"
(cd "$root/rebuilt" && XDG_RUNTIME_DIR="$root/xdg" "$root/app/ArkelleService" -rebuild-catalogue "$root/backup" 2>/dev/null)
columns="FileName, BackupName, FileType, FilePath, BackupPath, BackupDate, FileDate"
sqlite3 "$root/work/db.sqlite" "select $columns from TableMain" | sort >"$root/rows-run.txt"
sqlite3 "$root/rebuilt/db.sqlite" "select $columns from TableMain" | sort >"$root/rows-rebuilt.txt"
if diff -q "$root/rows-run.txt" "$root/rows-rebuilt.txt" >/dev/null; then
    echo "the catalogue rebuilt from the manifests holds the same $(wc -l <"$root/rows-rebuilt.txt") rows"
else
    echo "REBUILD MISMATCH:"; diff "$root/rows-run.txt" "$root/rows-rebuilt.txt" | head -20
    exit 1
fi
