#!/usr/bin/env bash
# System calls per copied file of a first run: `strace -f -c` of -backup-now over 2,000 small .doc
# files in 20 folders, into an empty backup folder, each call's count divided by the files.
#   bench/run/syscalls_bench.sh <ArkelleService> [work folder]
# Environment: BENCH_MAKE_CATALOGUE as in backup_now_bench.sh; BENCH_FILES (default 2000); BENCH_KEEP
# set keeps the work folder (with strace.txt and run.log) for a closer look; BENCH_BACKUP_FOLDER an
# empty folder to back up into instead of one beside the sources (a mounted stick, say).
set -euo pipefail

exe="$(realpath "$1")"
root="${2:-$(mktemp -d /var/tmp/quillarc-syscalls-XXXXXX)}"
maker="${BENCH_MAKE_CATALOGUE:-$(dirname "$exe")/../bench/make_catalogue}"
files="${BENCH_FILES:-2000}"
[[ -x "$maker" ]] || { echo "no make_catalogue at $maker" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 1; }
trap '[[ -n "${BENCH_KEEP:-}" ]] || rm -rf "$root"' EXIT

src="$root/src"
for ((f = 0; f < files; f++)); do
    dir="$src/d$((f / 100))"
    [[ -d "$dir" ]] || mkdir -p "$dir"
    head -c $((512 + (f * 37) % 3000)) /dev/urandom >"$dir/file_$f.doc"
done
mkdir -p "$root/app" "$root/work" "$root/backup" "$root/xdg"
cp "$exe" "$root/app/ArkelleService"
backup="${BENCH_BACKUP_FOLDER:-$root/backup}"
printf '[Support]\nBackupFolder=%s\nServiceSupport=*.doc;\n' "${backup%/}/" >"$root/app/Support.ini"
"$maker" "$root/work/db.sqlite" "$src/"
(cd "$root/work" && XDG_RUNTIME_DIR="$root/xdg" strace -f -c -o "$root/strace.txt" \
    "$root/app/ArkelleService" -backup-now 2>"$root/run.log") ||
    { echo "run failed:" >&2; tail -5 "$root/run.log" >&2; exit 1; }
copied=$(grep -c 'Copy OK' "$root/run.log" || true)
[[ "$copied" -eq "$files" ]] || { echo "copied $copied of $files" >&2; exit 1; }
awk -v n="$files" '
    $1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" { calls = $4; name = $NF; if (NF == 6) { name = $6 }
                                  total += calls; per[name] = calls }
    END { for (k in per) if (per[k] / n >= 0.05) printf "%-16s %6.2f\n", k, per[k] / n
          printf "%-16s %6.2f\n", "total per file", total / n }' "$root/strace.txt" | sort -k2 -rn
