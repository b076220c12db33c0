#!/usr/bin/env bash
# The benchmark of quirax and vestril: builds the release programs, makes
# its data, runs every scenario together with its baseline (in turn, in the
# same run), prints a table of medians and ratios and plots the intake time
# against the store size. Results go to bench/results/.
#
#   bash scripts/bench.sh                 the full benchmark (about 5 minutes)
#   bash scripts/bench.sh --smoke         every scenario on tiny data; judges no target
#   options: --only list,read,kill,promote,intake,memory
#            --build-dir DIR (default build-bench/, a release build of its own)
#            --no-build (use DIR as it is)
#            --results DIR (default bench/results/; in smoke mode BUILD-DIR/bench/smoke/,
#            so that a smoke run never overwrites the table of a full one)
#   BENCH_TMP names the directory for the data (default TMPDIR or /tmp); the
#   full run needs about 2.5 GB there and removes its data when it ends.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)

mode=full
build=yes
build_dir=$root/build-bench
results=
only=list,read,kill,promote,intake,memory
while [ $# -gt 0 ]; do
  case $1 in
    --smoke) mode=smoke ;;
    --no-build) build=no ;;
    --build-dir) build_dir=$2; shift ;;
    --results) results=$2; shift ;;
    --only) only=$2; shift ;;
    *) echo "bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
build_dir=$(realpath -m "$build_dir")
[ -z "$results" ] || results=$(realpath -m "$results")
wants() { [[ ",$only," == *",$1,"* ]]; }

MiB=$((1024 * 1024))
if [ "$mode" = full ]; then
  big=$((200 * MiB))          # the 200 MB store of reading, deletion and promotion
  huge=$((1024 * MiB))        # the 1 GB text file of the memory scenario
  intake_n=10000              # the intake scenario; the scaling doubles it
  scale_points="2500 5000 10000 20000"
  runs_fast=300 warm_fast=30  # start-up: sub-millisecond runs
  runs_read=15 warm_read=2
  runs_write=10 warm_write=1
  runs_intake=5 warm_intake=1
  runs_memory=3
  need_kb=$((2600 * 1024))
else
  big=$((2 * MiB))
  huge=$((4 * MiB))
  intake_n=100
  scale_points="50 100 200"
  runs_fast=3 warm_fast=1
  runs_read=2 warm_read=0
  runs_write=2 warm_write=0
  runs_intake=2 warm_intake=0
  runs_memory=1
  need_kb=$((100 * 1024))
fi
intake_2n=$((2 * intake_n))
if [ -z "$results" ]; then
  if [ "$mode" = smoke ]; then results=$build_dir/bench/smoke; else results=$root/bench/results; fi
fi
say() { printf '%s\n' "$*" >&2; }
fail() { say "bench.sh: $*"; exit 1; }

# --- tools and build --------------------------------------------------------
if [ "$build" = yes ]; then
  bash "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DNEWS_SANITIZE=OFF >/dev/null
  # Two jobs: the machines this runs on have two cores, shared with others.
  cmake --build "$build_dir" -j"${BENCH_JOBS:-2}" >/dev/null
fi
plot=yes
if ! command -v gnuplot >/dev/null; then
  if [ "$mode" = full ]; then
    if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq gnuplot-nox >/dev/null
  else
    plot=no  # the smoke run installs nothing
  fi
fi
quirax=$build_dir/quirax
vestril=$build_dir/vestril
timer=$build_dir/bench/news_bench_timer
gen=$build_dir/bench/news_bench_gen
minimal=$build_dir/bench/news_bench_minimal
floor=$build_dir/bench/news_bench_floor
for exe in "$quirax" "$vestril" "$timer" "$gen" "$minimal" "$floor"; do
  [ -x "$exe" ] || fail "missing $exe (build it, or drop --no-build)"
done

# --- scratch space ----------------------------------------------------------
# The store and the current directory share one file system, as on the
# board: the programs rename their temporaries into the store.
base=${BENCH_TMP:-${TMPDIR:-/tmp}}
free_kb=$(df -Pk "$base" | awk 'NR == 2 { print $4 }')
[ "$free_kb" -ge "$need_kb" ] || fail "$base has ${free_kb} KiB free, $need_kb needed (set BENCH_TMP)"
scratch=$(mktemp -d "$base/news-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
drive=$scratch/drive
store=$drive/FBB/KORVUN
work=$scratch/work
masters=$scratch/master
out=$scratch/out
mkdir -p "$store" "$work" "$masters" "$out" "$results"
export NEWS_DRIVE=$drive
cd "$work"
summary=$results/summary.tsv
raw=$results/runs.tsv
: >"$summary"
: >"$raw"

q() { printf '%q' "$1"; }
# A master holds the whole store directory of a scenario, settings included.
new_master() {
  local m=$masters/$1
  mkdir -p "$m"
  printf 'NumOfNews=255\r\nVerbose=OFF\r\n' >"$m/NEWS.CFG"
  printf 'N0BAD\r\nXX9XX\r\nDL0SPM\r\n' >"$m/CallSign.NOT"
  printf '%s' "$m"
}
# Shell text that puts a fresh copy of a master in place of the store,
# empties the current directory and writes everything out, so that no
# earlier run's dirty pages are flushed during the next timed run.
reset_to() {
  printf 'rm -rf %s && cp -r %s %s && find %s -mindepth 1 -delete && sync' \
    "$(q "$store")" "$(q "$1")" "$(q "$store")" "$(q "$work")"
}
drop_master() { rm -rf "$masters/$1"; }
records() { echo $(($(stat -c %s "$1") / 102)); }
check() { # condition message...
  local condition=$1
  shift
  eval "$condition" || fail "check failed: $* [$condition]"
}
# One untimed run, as the timer runs it: the scenario's checks look at what
# it did, so that no figure comes from a run that did not do its work.
run_checked() { # output-file program args...
  local file=$1
  shift
  "$@" </dev/null >"$file" || fail "$* ended with status $?"
}
# Runs the timer and files its lines in the summary.
timed() {
  "$timer" --raw "$raw" "$@" | tee -a "$summary" >&2
}
quiet_cp() { cp -r "$1/." "$store/"; }

# --- scenarios --------------------------------------------------------------
if wants list; then
  say "== vestril L, 255 articles, output to a pipe / a minimal C++ program"
  m=$(new_master list)
  "$gen" store "$m/NEWS.DT1" "$m/NEWS.TX1" --articles 255 --bytes $((255 * 2048))
  rm -rf "$store" && cp -r "$m" "$store"
  run_checked "$out/list" "$vestril" L
  check '[ "$(grep -ac "Report 000254" "$out/list")" -eq 1 ]' "the table shows article 255"
  check '[ "$(tr -cd "\r" <"$out/list" | wc -c)" -ge 255 ]' "the table has a row per article"
  timed --runs "$runs_fast" --warmup "$warm_fast" \
    --name list --stdout pipe -- "$vestril" L \; \
    --name list.base --stdout pipe -- "$minimal" \;
  check 'cmp -s "$m/NEWS.TX1" "$store/NEWS.TX1" && cmp -s "$m/NEWS.DT1" "$store/NEWS.DT1"' \
    "listing leaves the store as it was"
  drop_master list
fi

if wants read || wants kill; then
  m=$(new_master news)
  "$gen" store "$m/NEWS.DT1" "$m/NEWS.TX1" --articles 255 --bytes "$big"
  # Where article 2 begins: what deleting article 1 must leave.
  second=$(grep -abo -m 2 -F -e '-[@] ' "$m/NEWS.TX1" | sed -n 2p | cut -d: -f1)
  last=$(grep -abo -F -e '-[@] ' "$m/NEWS.TX1" | tail -n 1 | cut -d: -f1)
fi

if wants read; then
  say "== vestril R 255 on a $((big / MiB)) MB NEWS.TX1 / cat NEWS.TX1 > /dev/null"
  rm -rf "$store" && cp -r "$m" "$store" && sync
  run_checked "$out/read" "$vestril" R 255
  size=$(stat -c %s "$m/NEWS.TX1")
  check '[ "$(grep -ac "Report 000254" "$out/read")" -ge 1 ]' "R 255 shows article 255"
  check '[ "$(stat -c %s "$out/read")" -ge $(((size - last) * 9 / 10)) ]' \
    "R 255 shows the whole body of article 255"
  timed --runs "$runs_read" --warmup "$warm_read" \
    --name read --stdout null -- "$vestril" R 255 \; \
    --name read.base --stdout null -- cat "$store/NEWS.TX1" \;
fi

if wants kill; then
  say "== quirax K 1 on a $((big / MiB)) MB newspaper / dd conv=fsync of both files"
  prepare=$(reset_to "$m")
  copy="dd if=$(q "$store/NEWS.TX1") of=$(q "$work/copy.tx1") bs=64K conv=fsync status=none"
  copy+=" && dd if=$(q "$store/NEWS.DT1") of=$(q "$work/copy.dt1") bs=64K conv=fsync status=none"
  # A reference, not a target: replacing a file also erases the old one.
  erase="rm $(q "$store/NEWS.TX1") $(q "$store/NEWS.DT1")"
  eval "$prepare"
  run_checked "$out/kill" "$quirax" K 1
  check '[ "$(records "$store/NEWS.DT1")" -eq 254 ]' "K 1 leaves 254 records"
  check 'tail -c +103 "$m/NEWS.DT1" | cmp -s - "$store/NEWS.DT1"' "K 1 removes record 1 only"
  check 'tail -c +$((second + 1)) "$m/NEWS.TX1" | cmp -s - "$store/NEWS.TX1"' \
    "K 1 removes the text of article 1 only"
  check '[ -z "$(ls -A "$work")" ]' "K 1 leaves no temporary behind"
  timed --runs "$runs_write" --warmup "$warm_write" \
    --name kill --prepare "$prepare" --stdout null -- "$quirax" K 1 \; \
    --name kill.base --prepare "$prepare" --stdout null -- /bin/sh -c "$copy" \; \
    --name kill.erase --prepare "$prepare" --stdout null -- /bin/sh -c "$copy && $erase" \;
fi
if wants read || wants kill; then drop_master news; fi

if wants promote; then
  say "== batch job: 255 waiting articles promoted from a $((big / MiB)) MB waiting list" \
    "/ dd conv=fsync of the moved bytes"
  m=$(new_master promote)
  "$gen" store "$m/NEWS.DT2" "$m/NEWS.TX2" --articles 255 --bytes "$big" --title Waiting
  prepare=$(reset_to "$m")
  copy="dd if=$(q "$store/NEWS.TX2") of=$(q "$work/copy.tx2") bs=64K conv=fsync status=none"
  copy+=" && dd if=$(q "$store/NEWS.DT2") of=$(q "$work/copy.dt2") bs=64K conv=fsync status=none"
  erase="rm $(q "$store/NEWS.TX2") $(q "$store/NEWS.DT2")"
  eval "$prepare"
  run_checked "$out/promote" "$quirax"
  check '[ "$(records "$store/NEWS.DT1")" -eq 255 ]' "the batch job promotes 255 articles"
  check 'cmp -s "$m/NEWS.TX2" "$store/NEWS.TX1"' "the promoted text is the waiting text"
  # Only the stamps (bytes 96 to 102 of a record) may differ.
  check '[ "$(stat -c %s "$m/NEWS.DT2")" -eq "$(stat -c %s "$store/NEWS.DT1")" ] &&
         { cmp -l "$m/NEWS.DT2" "$store/NEWS.DT1" || true; } |
           awk "{ if ((\$1 - 1) % 102 < 95) bad = 1 } END { exit bad }"' \
    "the promoted records are the waiting records, with a new stamp"
  check '[ ! -e "$store/NEWS.DT2" ] && [ ! -e "$store/NEWS.TX2" ]' "the waiting list is gone"
  check '[ -z "$(ls -A "$work")" ]' "the batch job leaves no temporary behind"
  timed --runs "$runs_write" --warmup "$warm_write" \
    --name promote --prepare "$prepare" --stdout null -- "$quirax" \; \
    --name promote.base --prepare "$prepare" --stdout null -- /bin/sh -c "$copy" \; \
    --name promote.erase --prepare "$prepare" --stdout null -- /bin/sh -c "$copy && $erase" \;
  drop_master promote
fi

if wants intake; then
  say "== intake of $intake_n messages of 2 KB into 255 + $intake_n articles / cp NEWS.NEW;" \
    "scaling over $scale_points"
  groups=()
  for n in $scale_points; do
    m=$(new_master "intake$n")
    "$gen" store "$m/NEWS.DT1" "$m/NEWS.TX1" --articles 255 --bytes $((255 * 2048))
    "$gen" store "$m/NEWS.DT2" "$m/NEWS.TX2" --articles "$n" --bytes $((n * 2048)) --title Waiting
    "$gen" incoming "$m/NEWS.NEW" --messages "$n" --size 2048
    prepare=$(reset_to "$m")
    eval "$prepare"
    run_checked "$out/intake$n" "$quirax"
    check '[ "$(grep -ac "^News \"Incoming" "$out/intake$n")" -eq "$n" ]' "a news line per message"
    check '[ "$(records "$store/NEWS.DT2")" -eq $((2 * n)) ]' "every message queued ($n)"
    check 'cmp -s "$m/NEWS.DT1" "$store/NEWS.DT1" && cmp -s "$m/NEWS.TX1" "$store/NEWS.TX1"' \
      "the full newspaper stays as it was"
    check 'cmp -s "$m/NEWS.TX2" <(head -c "$(stat -c %s "$m/NEWS.TX2")" "$store/NEWS.TX2")' \
      "the waiting articles stay in front"
    check '[ "$(grep -ac "^-\[@\] " "$store/NEWS.TX2")" -eq $((2 * n)) ]' \
      "a separator line per queued article"
    check '[ ! -e "$store/NEWS.NEW" ] && [ -z "$(ls -A "$work")" ]' "NEWS.NEW and the temporary are gone"
    groups+=(--name "intake$n" --prepare "$prepare" --stdout null -- "$quirax" \;)
    groups+=(--name "intake$n.base" --prepare "$prepare" --stdout null --
             cp "$store/NEWS.NEW" "$work/copy.new" \;)
    # The intake also erases NEWS.NEW, which cp does not: freeing its blocks
    # costs about as much as the copy itself (on a file system mounted with
    # discard, the erase waits for the disk to discard them). The floor is
    # what no intake can do without: reading NEWS.NEW, appending its bytes to
    # the waiting list's text and erasing it, and nothing else.
    if [ "$n" = "$intake_n" ]; then
      groups+=(--name "intake$n.erase" --prepare "$prepare" --stdout null -- /bin/sh -c
               "cp '$store/NEWS.NEW' '$work/copy.new' && rm '$store/NEWS.NEW'" \;)
      groups+=(--name "intake$n.floor" --prepare "$prepare" --stdout null --
               "$floor" "$store/NEWS.NEW" "$store/NEWS.TX2" \;)
    fi
  done
  timed --runs "$runs_intake" --warmup "$warm_intake" "${groups[@]}"
  for n in $scale_points; do drop_master "intake$n"; done
fi

if wants memory; then
  say "== peak memory of vestril R and quirax K on a $((huge / MiB)) MB text file"
  rm -rf "$store" && cp -r "$(new_master memory)" "$store"
  regenerate="$(q "$gen") store $(q "$store/NEWS.DT1") $(q "$store/NEWS.TX1") --articles 255"
  regenerate+=" --bytes $huge && find $(q "$work") -mindepth 1 -delete && sync"
  eval "$regenerate"
  run_checked "$out/memory-read" "$vestril" R 255
  check '[ "$(stat -c %s "$out/memory-read")" -ge $((huge / 255 * 9 / 10)) ]' "R 255 shows article 255"
  timed --runs "$runs_memory" --warmup 0 --name memory.read --stdout null -- "$vestril" R 255 \;
  timed --runs "$runs_memory" --warmup 0 --name memory.kill --prepare "$regenerate" --stdout null \
    -- "$quirax" K 1 \;
  check '[ "$(records "$store/NEWS.DT1")" -eq 254 ]' "K 1 leaves 254 records"
  rm -rf "$store"
fi

# --- table and plot ---------------------------------------------------------
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
memory_gb=$(awk '/^MemTotal/ { printf "%.0f", $2 / 1048576 }' /proc/meminfo)
fs=$(df -PT "$scratch" | awk 'NR == 2 { print $2 }')
machine="${cpu:-unknown CPU}, $(nproc) cores, ${memory_gb} GB, Linux $(uname -r), $fs"
table=$results/table.txt
{
  printf 'Benchmark of quirax and vestril, %s mode, %s\n' "$mode" "$(date -u '+%Y-%m-%d %H:%M UTC')"
  printf 'Machine: %s\n' "$machine"
  printf 'Medians of wall time, warm page cache; each run that changes the store starts from a fresh copy.\n\n'
  awk -F'\t' -v mode="$mode" -v n="$intake_n" -v n2="$intake_2n" \
      -v mb="$((big / MiB))" -v gb="$((huge / MiB))" '
    function ms(s) { return s >= 10 ? sprintf("%.2f s", s) : sprintf("%.2f ms", s * 1000) }
    function mib(kb) { return sprintf("%.1f MiB", kb / 1024) }
    function line(label, value, blabel, bvalue, ratio, target, verdict, peak) {
      printf "%-44s %10s  %-30s %10s %7s %8s %-7s %9s\n", label, value, blabel, bvalue, ratio,
             target, verdict, peak
    }
    # target 0: a reference figure, judged by nobody
    function row(label, a, blabel, b, target, r, verdict) {
      if (!(a in median) || !(b in median)) return
      r = median[a] / median[b]
      verdict = mode == "smoke" || target == 0 ? "-" : (r <= target ? "met" : "MISSED")
      line(label, ms(median[a]), blabel, ms(median[b]), sprintf("%.2fx", r),
           target == 0 ? "-" : "<= " target "x", verdict, mib(rss[a]))
    }
    function memory(label, a, verdict) {
      if (!(a in rss)) return
      verdict = mode == "smoke" ? "-" : (rss[a] < 8192 ? "met" : "MISSED")
      line(label, mib(rss[a]), "none", "-", "-", "< 8 MiB", verdict, mib(rss[a]))
    }
    { median[$1] = $3; rss[$1] = $10 }
    END {
      line("scenario", "median", "baseline", "median", "ratio", "target", "result", "peak mem")
      row("vestril L, 255 articles, to a pipe", "list", "minimal C++ program", "list.base", 1.5)
      row("vestril R 255, " mb " MB NEWS.TX1", "read", "cat NEWS.TX1 > /dev/null", "read.base", 2)
      row("quirax K 1, " mb " MB newspaper", "kill", "dd conv=fsync of both files", "kill.base", 1.5)
      row("  (reference)", "kill", "the same dd, then rm of the old", "kill.erase", 0)
      row("batch job, 255 promoted from " mb " MB", "promote", "dd conv=fsync of moved bytes",
          "promote.base", 1.5)
      row("  (reference)", "promote", "the same dd, then rm of the old", "promote.erase", 0)
      row("intake " n " x 2 KB into 255 + " n, "intake" n, "cp NEWS.NEW", "intake" n ".base", 3)
      row("  (reference)", "intake" n, "the same cp, then rm NEWS.NEW", "intake" n ".erase", 0)
      row("  (floor) read, append, erase NEWS.NEW", "intake" n ".floor", "cp NEWS.NEW",
          "intake" n ".base", 0)
      row("intake " n2 " into 255 + " n2, "intake" n2, "intake " n " into 255 + " n, "intake" n, 2.2)
      memory("peak memory, vestril R 255, " gb " MB text", "memory.read")
      memory("peak memory, quirax K 1, " gb " MB text", "memory.kill")
    }' "$summary"
} >"$table"

if wants intake; then
  dat=$results/intake-scaling.dat
  {
    printf '# messages\tstore_articles\tintake_s\tcp_s\n'
    for n in $scale_points; do
      awk -F'\t' -v n="$n" '$1 == "intake" n { t = $3 } $1 == "intake" n ".base" { c = $3 }
                            END { printf "%d\t%d\t%s\t%s\n", n, 255 + n, t, c }' "$summary"
    done
  } >"$dat"
  if [ "$plot" = yes ]; then
    ref=$(awk -v n="$intake_n" '$1 == n { print $3 / $2 }' "$dat")
    xrange=$(awk 'NR > 1 { if (lo == "" || $2 < lo) lo = $2; if ($2 > hi) hi = $2 }
                  END { printf "[%d:%d]", lo * 0.8, hi * 1.25 }' "$dat")
    gnuplot <<EOF || fail "gnuplot failed"
set terminal png size 720,480
set output '$results/intake-scaling.png'
set title "quirax intake of N messages of 2 KB into a store of 255 + N articles"
set xlabel "articles in the store before the intake (255 + N)"
set ylabel "median wall time (s)"
set logscale xy
set xrange $xrange
set key bottom right
set grid
plot '$dat' using 2:3 with linespoints lw 2 pt 7 title "quirax batch job", \
     '$dat' using 2:4 with linespoints lw 2 pt 5 title "cp NEWS.NEW", \
     $ref * x title "linear through the $intake_n point" dt 2
EOF
  fi
fi

cat "$table"
say ""
say "Results in $results: table.txt, summary.tsv (one line per command), runs.tsv (every run)"
if [ "$plot" = yes ] && wants intake; then say "Plot: $results/intake-scaling.png"; fi
