#!/usr/bin/env bash
# Whole runs of ArkelleService -backup-now side by side in one run, best of N each, as ratios:
#   a run recording into PostgreSQL beside the same run recording into SQLite;
#   four workstations (four processes, four HostNames) at once into one database beside one alone.
#   bench/catalogue/engines_run_bench.sh <ArkelleService> [reps] [files]
# The server is a throwaway one on a Unix socket (tests/support/pg-test-server).
set -euo pipefail
exe="$(realpath "$1")"
reps="${2:-5}"
files="${3:-2000}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
server="$here/tests/support/pg-test-server"
root="$(mktemp -d /var/tmp/quillarc-engines-XXXXXX)"
pg="/tmp/quillarc-pg-bench-$$"
trap '"$server" stop "$pg"; rm -rf "$root"' EXIT
"$server" start "$pg"

psql_admin() { psql -q -X "host=$pg dbname=postgres user=quillarc_test" -c "$1" >/dev/null; }
fresh_database() {
    PGOPTIONS="-c client_min_messages=warning" psql_admin "DROP DATABASE IF EXISTS bench WITH (FORCE)"
    psql_admin "CREATE DATABASE bench TEMPLATE template0 ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C'"
}
now_ns() { date +%s%N; }

# The source tree: $files small files in 20 folders.
for ((d = 0; d < 20; d++)); do
    mkdir -p "$root/src/d$d"
    for ((i = 0; i < files / 20; i++)); do echo "file $d $i" >"$root/src/d$d/f$i.doc"; done
done

# An app folder whose Support.ini names the catalogue and the machine, with the source folder added.
setup_app() { # host catalogue-setting
    local app="$root/app-$1"
    rm -rf "$app" "$root/work-$1" "$root/backup-$1" "$root/xdg-$1" "$root/cfg-$1"
    mkdir -p "$app" "$root/work-$1" "$root/backup-$1" "$root/cfg-$1"
    mkdir -m 0700 "$root/xdg-$1"
    cp "$exe" "$app/ArkelleService"
    printf '[Support]\nBackupFolder=%s\nServiceSupport=*.doc;\nCatalogue=%s\nHostName=%s\n' \
        "$root/backup-$1" "$2" "$1" >"$app/Support.ini"
    companion "$1" -add-source "$root/src" >/dev/null
}
companion() { # host switch...
    local host="$1"
    shift
    (cd "$root/work-$host" && XDG_RUNTIME_DIR="$root/xdg-$host" XDG_CONFIG_HOME="$root/cfg-$host" \
        "$root/app-$host/ArkelleService" "$@")
}
run_one() { # host; prints nanoseconds
    local t0 t1
    t0=$(now_ns)
    companion "$1" -backup-now 2>"$root/log-$1" || { echo "run of $1 failed:" >&2; tail -3 "$root/log-$1" >&2; exit 1; }
    t1=$(now_ns)
    echo $((t1 - t0))
}
best() { # current candidate
    if [[ -z "$1" || $2 -lt $1 ]]; then echo "$2"; else echo "$1"; fi
}

pg_setting="postgresql:host=$pg dbname=bench user=quillarc_test"
best_sqlite="" best_pg="" best_alone="" best_four="" best_four_sqlite=""
# Four runs at once, each machine in its own folders; prints nanoseconds.
run_four() {
    local t0 t1 pids=()
    t0=$(now_ns)
    for h in ws1 ws2 ws3 ws4; do
        companion "$h" -backup-now 2>"$root/log-$h" &
        pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p" || { echo "a run of the four failed" >&2; exit 1; }; done
    t1=$(now_ns)
    echo $((t1 - t0))
}
for ((r = 0; r < reps; r++)); do
    setup_app ws1 ""
    sync
    best_sqlite=$(best "$best_sqlite" "$(run_one ws1)")

    fresh_database
    setup_app ws1 "$pg_setting"
    sync
    best_pg=$(best "$best_pg" "$(run_one ws1)")

    fresh_database
    for h in ws1 ws2 ws3 ws4; do setup_app "$h" "$pg_setting"; done
    sync
    best_alone=$(best "$best_alone" "$(run_one ws1)")
    fresh_database
    for h in ws1 ws2 ws3 ws4; do setup_app "$h" "$pg_setting"; done
    sync
    best_four=$(best "$best_four" "$(run_four)")
    rows=$(psql -X -At "host=$pg dbname=bench user=quillarc_test" -c "SELECT count(*) FROM TableMain")
    [[ "$rows" == $((4 * files)) ]] || { echo "four workstations: $rows rows, not $((4 * files))" >&2; exit 1; }
    # The same four machines each with its own db.sqlite: how much of the slowdown is the copying's.
    for h in ws1 ws2 ws3 ws4; do setup_app "$h" ""; done
    sync
    best_four_sqlite=$(best "$best_four_sqlite" "$(run_four)")
done
awk -v q="$best_four_sqlite" -v s="$best_sqlite" -v p="$best_pg" -v a="$best_alone" -v f="$best_four" -v n="$files" 'BEGIN {
    printf "%d-file run: sqlite %.1f ms, postgresql %.1f ms, ratio %.2fx\n", n, s / 1e6, p / 1e6, p / s
    printf "four workstations at once: %.1f ms, one alone %.1f ms, ratio %.2fx (every row in)\n", f / 1e6, a / 1e6, f / a
    printf "four machines at once, each its own db.sqlite: %.1f ms, ratio %.2fx one sqlite run alone\n", q / 1e6, q / s
}'
