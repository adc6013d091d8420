#!/usr/bin/env bash
# The second run of an unchanged tree, side by side with the first run and with rsync's linked
# snapshot, and what each writes to the backup disk; ratios of medians only.
#   bench/run/second_run_bench.sh <ArkelleService> [reps] [work folder]
# Cases:
#   unchanged  20,000 small files, every tenth a .doc (2,000 matches): a first run, then per rep a
#              second run into the same backup folder and catalogue, against the first run and
#              against `rsync -a --link-dest=PREV` of the same .doc files; bytes written by each
#              second run (write_bytes of /proc/<pid>/io, children included) and the growth of
#              the backup file system's used blocks.
#   documents  as unchanged, but the 2,000 .doc are of document size (20-400 KB, about 100 MB).
#   many       100,000 unchanged empty .doc files: the second run against `cp -al PREV NEW` of the
#              set the first run made.
# Environment: BENCH_CASES (default "unchanged documents many"), BENCH_MAKE_CATALOGUE as in
# backup_now_bench.sh.
set -euo pipefail

exe="$(realpath "$1")"
reps="${2:-5}"
root="${3:-$(mktemp -d /var/tmp/quillarc-second-XXXXXX)}"
maker="${BENCH_MAKE_CATALOGUE:-$(dirname "$exe")/../bench/make_catalogue}"
cases="${BENCH_CASES:-unchanged documents many}"
[[ -x "$maker" ]] || { echo "no make_catalogue at $maker" >&2; exit 1; }
mkdir -p "$root/xdg"
trap 'rm -rf "$root"' EXIT

now_ns() { date +%s%N; }
wants() { [[ " $cases " == *" $1 "* ]]; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
used_kb() { df -k --output=used "$1" | tail -1 | tr -d ' '; }

# Runs "$@" in a shell that reports, once it has reaped it, the nanoseconds it took and the bytes
# it and its children caused to be written ("ns bytes").
measured() {
    bash -c 't0=$(date +%s%N); "$@" || exit 1; t1=$(date +%s%N)
             echo $((t1 - t0)) $(awk "/^write_bytes/ { print \$2 }" /proc/$$/io)' measured "$@"
}

# An app folder, a working folder with a catalogue listing $1, and an empty backup folder.
setup() {
    rm -rf "$root/app" "$root/work" "$root/backup"
    mkdir -p "$root/app" "$root/work" "$root/backup"
    cp "$exe" "$root/app/ArkelleService"
    printf '[Support]\nBackupFolder=%s\nServiceSupport=*.doc;\n' "$root/backup/" >"$root/app/Support.ini"
    "$maker" "$root/work/db.sqlite" "$1/"
}

backup_now() {
    (cd "$root/work" && XDG_RUNTIME_DIR="$root/xdg" measured "$root/app/ArkelleService" -backup-now 2>"$root/run.log") ||
        { echo "run failed:" >&2; tail -5 "$root/run.log" >&2; exit 1; }
}

# The newest set folder of the backup folder.
newest_set() { ls -1d "$root/backup/"*/ | sort | tail -1; }

make_small() {
    for ((d = 0; d < 200; d++)); do
        local dir="$1/dir$((d / 20))/sub$d"
        mkdir -p "$dir"
        for ((f = 0; f < 100; f++)); do
            if ((f % 10 == 0)); then ext=doc; else ext=dat; fi
            head -c $((512 + (f * 37) % 3000)) /dev/urandom >"$dir/file_${d}_$f.$ext"
        done
    done
}

# 2,000 .doc of document size (20-400 KB, about 100 MB in all, sizes fixed by the file's number)
# among 20,000 files whose other 18,000 are small.
make_documents() {
    for ((d = 0; d < 200; d++)); do
        local dir="$1/dir$((d / 20))/sub$d"
        mkdir -p "$dir"
        for ((f = 0; f < 100; f++)); do
            if ((f % 10 == 0)); then
                local i=$((d * 10 + f / 10)) kb
                if ((i % 25 == 0)); then kb=$((100 + (i * 13) % 301)); else kb=$((20 + (i * 37) % 41)); fi
                head -c $((kb * 1024)) /dev/urandom >"$dir/file_${d}_$f.doc"
            else
                head -c $((512 + (f * 37) % 3000)) /dev/urandom >"$dir/file_${d}_$f.dat"
            fi
        done
    done
}

# A first and a second run of the tree `make_$1` makes, against rsync's linked snapshot; $2 names it.
second_run_case() {
    local label="$2"
    src="$root/src"
    "make_$1" "$src"
    data=$(find "$src" -name '*.doc' -printf '%s\n' | awk '{ s += $1 } END { print s }')
    firsts="" seconds="" rsyncs="" r2f="" r2r="" ourbytes="" rbytes="" ourkb="" rkb=""
    for ((i = 0; i < reps; i++)); do
        setup "$src"
        sync
        read -r first _ < <(backup_now)
        sleep 1  # a set folder is named by the second
        sync
        before=$(used_kb "$root/backup")
        read -r second bytes < <(backup_now)
        sync
        ourkb+="$(($(used_kb "$root/backup") - before))"$'\n'
        linked=$(grep -m1 '^Backup finished' "$root/run.log" || true)

        rm -rf "$root/rsync"
        mkdir -p "$root/rsync"
        rsync -a --include='*/' --include='*.doc' --exclude='*' "$src/" "$root/rsync/prev/"
        sync
        before=$(used_kb "$root/rsync")
        read -r rs rb < <(measured rsync -a --include='*/' --include='*.doc' --exclude='*' \
            --link-dest="$root/rsync/prev" "$src/" "$root/rsync/new/")
        sync
        rkb+="$(($(used_kb "$root/rsync") - before))"$'\n'

        firsts+="$first"$'\n'
        seconds+="$second"$'\n'
        rsyncs+="$rs"$'\n'
        ourbytes+="$bytes"$'\n'
        rbytes+="$rb"$'\n'
        r2f+="$(awk -v a="$second" -v b="$first" 'BEGIN { printf "%.4f", a / b }')"$'\n'
        r2r+="$(awk -v a="$second" -v b="$rs" 'BEGIN { printf "%.4f", a / b }')"$'\n'
    done
    m() { printf '%s' "$1" | median; }
    awk -v f="$(m "$firsts")" -v s="$(m "$seconds")" -v r="$(m "$rsyncs")" -v a="$(m "$r2f")" \
        -v b="$(m "$r2r")" -v ob="$(m "$ourbytes")" -v rb="$(m "$rbytes")" -v ok="$(m "$ourkb")" \
        -v rk="$(m "$rkb")" -v d="$data" -v n="$reps" -v l="$label" 'BEGIN {
        printf "%s, %d reps (medians)\n", l, n
        printf "  first run %8.1f ms   second run %8.1f ms   rsync --link-dest %8.1f ms\n", f / 1e6, s / 1e6, r / 1e6
        printf "  second/first %.2fx   second/rsync %.2fx\n", a, b
        printf "  written by the second run: %d bytes (%.2f %% of the data), used blocks +%d KiB\n", ob, ob * 100 / d, ok
        printf "  written by rsync --link-dest: %d bytes, used blocks +%d KiB; data %d bytes\n", rb, rk, d }'
    echo "  last second run: ${linked:-no summary}"
    rm -rf "$src" "$root/rsync"
}

if wants unchanged; then second_run_case small "unchanged: 2000 .doc among 20000 files"; fi
if wants documents; then
    second_run_case documents "documents: 2000 .doc of 20-400 KB among 20000 files"
fi

if wants many; then
    src="$root/many"
    for ((d = 0; d < 200; d++)); do
        mkdir -p "$src/d$d"
        (cd "$src/d$d" && touch $(seq -f "m%g.doc" $((d * 500)) $((d * 500 + 499))))
    done
    ours="" cps="" ratios=""
    for ((i = 0; i < reps; i++)); do
        setup "$src"
        backup_now >/dev/null
        sleep 1
        prev=$(newest_set)
        sync
        read -r second _ < <(backup_now)
        rm -rf "$root/cpal"
        sync
        read -r c _ < <(measured cp -al "$prev" "$root/cpal")
        ours+="$second"$'\n'
        cps+="$c"$'\n'
        ratios+="$(awk -v a="$second" -v b="$c" 'BEGIN { printf "%.4f", a / b }')"$'\n'
    done
    awk -v s="$(printf '%s' "$ours" | median)" -v c="$(printf '%s' "$cps" | median)" \
        -v r="$(printf '%s' "$ratios" | median)" -v n="$reps" \
        'BEGIN { printf "many: 100000 unchanged .doc, %d reps: second run %8.1f ms   cp -al %8.1f ms   ratio %.2fx\n", n, s / 1e6, c / 1e6, r }'
    rm -rf "$src" "$root/cpal"
fi
