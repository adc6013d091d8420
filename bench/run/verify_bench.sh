#!/usr/bin/env bash
# Verify of a backup set beside `xxhsum -H2` (the same XXH3 128-bit hash) over the same copies, side
# by side in one run, the copies in the page cache for both, so the figure is the hash and the reads.
#   bench/run/verify_bench.sh <ArkelleService> [reps] [MiB]
# The set holds 8 files of MiB/8 each (default 2048 MiB in all). Prints each rep's elapsed and user
# times and the median ratios verify / xxhsum.
set -euo pipefail
exe="$(realpath "$1")"
reps="${2:-7}"
mib="${3:-2048}"
root="$(mktemp -d /var/tmp/quillarc-verify-XXXXXX)"
maker="${BENCH_MAKE_CATALOGUE:-$(dirname "$exe")/../bench/make_catalogue}"
trap 'rm -rf "$root"' EXIT
export XDG_RUNTIME_DIR="$root/xdg"
mkdir -p "$XDG_RUNTIME_DIR" "$root/app" "$root/work" "$root/src" "$root/backup"
chmod 700 "$XDG_RUNTIME_DIR"

for i in 0 1 2 3 4 5 6 7; do
    head -c "$((mib * 1024 * 1024 / 8))" /dev/urandom >"$root/src/part$i.doc"
done
cp "$exe" "$root/app/ArkelleService"
printf '[Support]\nBackupFolder=%s\nServiceSupport=*.doc;\n' "$root/backup/" >"$root/app/Support.ini"
"$maker" "$root/work/db.sqlite" "$root/src/" >/dev/null
(cd "$root/work" && "$root/app/ArkelleService" -backup-now 2>"$root/run.log") || { tail -3 "$root/run.log"; exit 1; }
copies=("$root"/backup/*/DOC/*)
((${#copies[@]} == 8)) || { echo "the run made ${#copies[@]} copies" >&2; exit 1; }
cat "${copies[@]}" >/dev/null

# Elapsed and user seconds of one command, as "elapsed user".
timed() { /usr/bin/time -f '%e %U' -o "$root/time" "$@" >/dev/null 2>"$root/err" || { cat "$root/err" >&2; exit 1; }; cat "$root/time"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >"$root/ratios"
for ((i = 0; i < reps; i++)); do
    read -r ve vu < <(cd "$root/work" && timed "$root/app/ArkelleService" -verify)
    grep -q ' 8 copies checked, 8 sound' "$root/err" || { cat "$root/err" >&2; exit 1; }
    read -r xe xu < <(timed xxhsum -H2 "${copies[@]}")
    echo "rep $i: verify ${ve} s (user ${vu} s), xxhsum -H2 ${xe} s (user ${xu} s)"
    echo "$ve $xe $vu $xu" >>"$root/ratios"
done
# Speed is the inverse of the time: verify's speed / xxhsum's = xxhsum's time / verify's.
awk '{ print $2 / $1 }' "$root/ratios" | median | xargs printf "%d MiB: verify speed / xxhsum -H2 speed = %.2fx (median of reps)\n" "$mib"
awk '{ print ($4 > 0 ? $3 / $4 : 0) }' "$root/ratios" | median | xargs printf "verify user CPU / xxhsum -H2 user CPU = %.2fx (median)\n"
