#!/usr/bin/env bash
# The benchmark of quirax and vestril: builds the release programs, makes
# its data, runs every scenario together with its baseline (in turn, in the
# same run), prints a table of medians, ratios and targets and plots the
# intake time and peak memory against the length of the waiting list.
# Results go to bench/results/.
#
#   bash scripts/bench.sh                 the full benchmark (3 to 5 minutes)
#   bash scripts/bench.sh --smoke         every scenario on tiny data; judges no target
#   options: --only list,read,kill,promote,intake,small,deny,scale,memory
#            --build-dir DIR (default build-bench/, a release build of its own)
#            --no-build (use DIR as it is)
#            --results DIR (default bench/results/; in smoke mode BUILD-DIR/bench/smoke/,
#            so that a smoke run never overwrites the table of a full one)
#   BENCH_TMP names the directory for the data (default TMPDIR or /tmp); the
#   full run needs about 5.5 GB there and removes its data when it ends.
#
# The scenarios (sizes of the full run; the smoke run shrinks every size):
#   list     vestril L and quirax L of 255 articles, output to a pipe, against
#            a C++ program that only starts and ends (target 1.3x).
#   read     vestril R 1 of one article of 200 MB, to /dev/null against cat of
#            the text file, and into a pipe read by cat against cat | cat;
#            vestril R 255 of 255 articles in 200 MB against cat (1.5x).
#   kill     quirax K 1 of 255 articles in 200 MB against dd conv=fsync of
#            the bytes the deletion keeps, then rm of the old files (1.2x).
#   promote  the batch job promoting 255 waiting articles of 200 MB against
#            dd conv=fsync of the waiting list, then its rm (1.2x).
#   intake   10,000 messages of 2 KB into 255 + 10,000 articles against the
#            durable floor program: read NEWS.NEW, append as much text as the
#            intake stores to NEWS.TX2 and a record per message to NEWS.DT2,
#            fsync both, erase NEWS.NEW, fsync the directory (1.3x); the plain
#            floor (all of NEWS.NEW appended, no record, no fsync) is shown
#            beside it for reference.
#   small    the common batch job: one message into a newspaper of 10
#            articles, against the least a durable intake of it must do (the
#            durable floor with one record and its note: create the note and
#            fsync it and the directory, read NEWS.NEW, append the stored text
#            and the record, fsync both, erase NEWS.NEW and the note, fsync
#            the directory) (1.2x); for reference, the same floor without the
#            note (an intake that a power cut could leave half done).
#   deny     the same message with a CallSign.NOT of 1, 10 and 100 MB, against
#            the same durable floor (its note too) that also reads the deny
#            list once, comparing
#            each line's first six upper-cased bytes in place with the
#            author's (1.3x).
#   scale    m = 1,000 and 10,000 messages into waiting lists of N = 10,000,
#            100,000 and 1,000,000 articles against the durable floor that
#            also reads both index files once (1.5x at every point), the
#            plain floor that reads them beside it; the plot.
#   memory   the peak resident size of every command (vestril L, R, K; quirax
#            L, ?, K, the batch job with a promotion and an intake) on a
#            newspaper of 1 GB, a waiting list of 1,000,000 articles (1 GB)
#            and a CallSign.NOT of 100 MB; and the batch job on 1,000,000 small
#            messages into an empty store, and newscheck on the waiting list
#            of 999,744 articles it leaves (under 8 MiB each).
#            and a CallSign.NOT of 100 MB (under 8 MiB).
# Every timed row also shows the peak memory of its command.
#
# All article text is board text from bench/gen.cpp: words, R: routing lines
# and '@' addresses, lines of dashes, broken separator marks.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)

mode=full
build=yes
build_dir=$root/build-bench
results=
only=list,read,kill,promote,intake,small,deny,scale,memory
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
  big=$((200 * MiB))          # the text of reading, deletion and promotion
  huge=$((1024 * MiB))        # the newspaper and the waiting list of the memory scenario
  huge_waiting=1000000        # articles of that waiting list
  deny_bytes=$((100 * MiB))   # its CallSign.NOT
  memory_messages=1000        # its NEWS.NEW
  million=1000000             # the small messages of the batch job's memory bound
  deny_sizes="1 10 100"       # MB of the deny-list rows
  intake_n=10000              # the intake scenario
  scale_lists="10000 100000 1000000"
  scale_messages="1000 10000"
  runs_fast=300 warm_fast=30  # start-up: sub-millisecond runs
  runs_read=15 warm_read=1
  runs_write=11 warm_write=1
  runs_intake=11 warm_intake=1
  runs_small=41 warm_small=3
  need_kb=$((5500 * 1024))
else
  big=$((2 * MiB))
  huge=$((4 * MiB))
  huge_waiting=2000
  deny_bytes=$((1 * MiB))
  memory_messages=50
  million=2000
  deny_sizes="1"
  intake_n=100
  scale_lists="100 1000"
  scale_messages="10 100"
  runs_fast=3 warm_fast=1
  runs_read=2 warm_read=0
  runs_write=2 warm_write=0
  runs_intake=2 warm_intake=0
  runs_small=2 warm_small=0
  need_kb=$((100 * 1024))
fi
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
newscheck=$build_dir/newscheck
timer=$build_dir/bench/news_bench_timer
gen=$build_dir/bench/news_bench_gen
minimal=$build_dir/bench/news_bench_minimal
floor=$build_dir/bench/news_bench_floor
for exe in "$quirax" "$vestril" "$newscheck" "$timer" "$gen" "$minimal" "$floor"; do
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
settings() { # directory
  printf 'NumOfNews=255\r\nVerbose=OFF\r\n' >"$1/NEWS.CFG"
  printf 'N0BAD\r\nXX9XX\r\nDL0SPM\r\n' >"$1/CallSign.NOT"
}
# A master holds the whole store directory of a scenario, settings included.
new_master() {
  local m=$masters/$1
  mkdir -p "$m"
  settings "$m"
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
size_of() { stat -c %s "$1"; }
check() { # condition message...
  local condition=$1
  shift
  eval "$condition" || fail "check failed: $* [$condition]"
}
# The store checker of the build: every record has its separator, and the
# text holds no more marks than the index holds records.
check_sound() { # what
  "$newscheck" -q --no-lock >"$out/newscheck" || fail "check failed: $1: $(cat "$out/newscheck")"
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

# --- scenarios --------------------------------------------------------------
if wants list; then
  say "== vestril L and quirax L, 255 articles, output to a pipe / a minimal C++ program"
  m=$(new_master list)
  "$gen" store "$m/NEWS.DT1" "$m/NEWS.TX1" --articles 255 --bytes $((255 * 2048))
  rm -rf "$store" && cp -r "$m" "$store"
  check_sound "the listing's store"
  run_checked "$out/list" "$vestril" L
  check '[ "$(grep -ac "Report 000254" "$out/list")" -eq 1 ]' "vestril L shows article 255"
  check '[ "$(tr -cd "\r" <"$out/list" | wc -c)" -ge 255 ]' "vestril L has a row per article"
  run_checked "$out/list-server" "$quirax" L
  check '[ "$(grep -ac "Report 000254" "$out/list-server")" -eq 1 ]' "quirax L shows article 255"
  check '[ "$(tr -cd "\r" <"$out/list-server" | wc -c)" -ge 255 ]' "quirax L has a row per article"
  timed --runs "$runs_fast" --warmup "$warm_fast" \
    --name list --stdout pipe -- "$vestril" L \; \
    --name list.server --stdout pipe -- "$quirax" L \; \
    --name list.base --stdout pipe -- "$minimal" \;
  check 'cmp -s "$m/NEWS.TX1" "$store/NEWS.TX1" && cmp -s "$m/NEWS.DT1" "$store/NEWS.DT1"' \
    "listing leaves the store as it was"
  drop_master list
fi

if wants read; then
  say "== vestril R 1, one article of $((big / MiB)) MB / cat NEWS.TX1, to /dev/null and to a pipe"
  m=$(new_master single)
  "$gen" store "$m/NEWS.DT1" "$m/NEWS.TX1" --articles 1 --bytes "$big"
  rm -rf "$store" && cp -r "$m" "$store" && sync
  check_sound "the single article's store"
  size=$(size_of "$m/NEWS.TX1")
  run_checked "$out/read1" "$vestril" R 1
  check '[ "$(grep -ac "Report 000000" "$out/read1")" -ge 1 ]' "R 1 shows the article's header"
  check '[ "$(size_of "$out/read1")" -ge "$size" ]' "R 1 shows the whole article"
  # The same pipe for both: vestril's or cat's output read by a second cat.
  to_pipe="$(q "$vestril") R 1 | cat >/dev/null"
  cat_to_pipe="cat $(q "$store/NEWS.TX1") | cat >/dev/null"
  "$vestril" R 1 </dev/null | cat >"$out/read1" || fail "vestril R 1 into a pipe failed"
  check '[ "$(size_of "$out/read1")" -ge "$size" ]' "R 1 into a pipe shows the whole article"
  rm "$out/read1"
  timed --runs "$runs_read" --warmup "$warm_read" \
    --name read1 --stdout null -- "$vestril" R 1 \; \
    --name read1.base --stdout null -- cat "$store/NEWS.TX1" \; \
    --name read1.pipe --stdout null -- /bin/sh -c "$to_pipe" \; \
    --name read1.pipe.base --stdout null -- /bin/sh -c "$cat_to_pipe" \;
  drop_master single
fi

if wants read || wants kill; then
  m=$(new_master news)
  "$gen" store "$m/NEWS.DT1" "$m/NEWS.TX1" --articles 255 --bytes "$big"
  # Where article 2 and article 255 begin (every separator begins a line).
  second=$(grep -abo -m 2 '^-\[@\] ' "$m/NEWS.TX1" | sed -n 2p | cut -d: -f1)
  last=$(grep -abo '^-\[@\] ' "$m/NEWS.TX1" | tail -n 1 | cut -d: -f1)
  [ "$(grep -ac '^-\[@\] ' "$m/NEWS.TX1")" -eq 255 ] || fail "the generator wrote a mark at a line start"
fi

if wants read; then
  say "== vestril R 255, 255 articles in $((big / MiB)) MB / cat NEWS.TX1 > /dev/null"
  rm -rf "$store" && cp -r "$m" "$store" && sync
  check_sound "the newspaper of 255 articles"
  run_checked "$out/read" "$vestril" R 255
  size=$(size_of "$m/NEWS.TX1")
  check '[ "$(grep -ac "Report 000254" "$out/read")" -ge 1 ]' "R 255 shows article 255"
  check '[ "$(size_of "$out/read")" -ge $((size - last)) ]' "R 255 shows the whole body of article 255"
  timed --runs "$runs_read" --warmup "$warm_read" \
    --name read --stdout null -- "$vestril" R 255 \; \
    --name read.base --stdout null -- cat "$store/NEWS.TX1" \;
fi

if wants kill; then
  say "== quirax K 1, 255 articles in $((big / MiB)) MB / dd conv=fsync of the kept bytes, rm"
  prepare=$(reset_to "$m")
  copy="dd if=$(q "$store/NEWS.TX1") of=$(q "$work/copy.tx1") bs=64K iflag=skip_bytes"
  copy+=" skip=$second conv=fsync status=none"
  copy+=" && dd if=$(q "$store/NEWS.DT1") of=$(q "$work/copy.dt1") bs=64K iflag=skip_bytes"
  copy+=" skip=102 conv=fsync status=none"
  erase="rm $(q "$store/NEWS.TX1") $(q "$store/NEWS.DT1")"
  eval "$prepare"
  run_checked "$out/kill" "$quirax" K 1
  check '[ "$(records "$store/NEWS.DT1")" -eq 254 ]' "K 1 leaves 254 records"
  check 'tail -c +103 "$m/NEWS.DT1" | cmp -s - "$store/NEWS.DT1"' "K 1 removes record 1 only"
  check 'tail -c +$((second + 1)) "$m/NEWS.TX1" | cmp -s - "$store/NEWS.TX1"' \
    "K 1 removes the text of article 1 only"
  check '[ -z "$(ls -A "$work")" ]' "K 1 leaves no temporary behind"
  check_sound "the newspaper after K 1"
  eval "$prepare && $copy"
  check 'tail -c +$((second + 1)) "$m/NEWS.TX1" | cmp -s - "$work/copy.tx1" &&
         tail -c +103 "$m/NEWS.DT1" | cmp -s - "$work/copy.dt1"' "the baseline copies the kept bytes"
  timed --runs "$runs_write" --warmup "$warm_write" \
    --name kill --prepare "$prepare" --stdout null -- "$quirax" K 1 \; \
    --name kill.base --prepare "$prepare" --stdout null -- /bin/sh -c "$copy && $erase" \; \
    --name kill.copy --prepare "$prepare" --stdout null -- /bin/sh -c "$copy" \;
fi
if wants read || wants kill; then drop_master news; fi

if wants promote; then
  say "== batch job: 255 waiting articles promoted from $((big / MiB)) MB" \
    "/ dd conv=fsync of the waiting list, rm"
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
  check '[ "$(size_of "$m/NEWS.DT2")" -eq "$(size_of "$store/NEWS.DT1")" ] &&
         { cmp -l "$m/NEWS.DT2" "$store/NEWS.DT1" || true; } |
           awk "{ if ((\$1 - 1) % 102 < 95) bad = 1 } END { exit bad }"' \
    "the promoted records are the waiting records, with a new stamp"
  check '[ ! -e "$store/NEWS.DT2" ] && [ ! -e "$store/NEWS.TX2" ]' "the waiting list is gone"
  check '[ -z "$(ls -A "$work")" ]' "the batch job leaves no temporary behind"
  check_sound "the newspaper after the promotion"
  timed --runs "$runs_write" --warmup "$warm_write" \
    --name promote --prepare "$prepare" --stdout null -- "$quirax" \; \
    --name promote.base --prepare "$prepare" --stdout null -- /bin/sh -c "$copy && $erase" \; \
    --name promote.copy --prepare "$prepare" --stdout null -- /bin/sh -c "$copy" \;
  drop_master promote
fi

# The checks of an intake of `count` messages into a waiting list of
# `before` records whose text was `text_before` bytes long and ended in the
# bytes of $out/tail-before.
check_intake() { # output count before text_before
  local output=$1 count=$2 before=$3 text_before=$4
  check '[ "$(grep -ac "^News \"Incoming" "$output")" -eq "$count" ]' "a news line per message"
  check '[ "$(records "$store/NEWS.DT2")" -eq $((before + count)) ]' "every message queued ($count)"
  check '[ "$(grep -ac "^-\[@\] [^ ]* *[0-9]* Incoming " "$store/NEWS.TX2")" -eq "$count" ]' \
    "a separator line per queued article"
  check 'cmp -s -n 4096 -i $((text_before - 4096)):0 "$store/NEWS.TX2" "$out/tail-before"' \
    "the waiting articles stay in front"
  check '[ ! -e "$store/NEWS.NEW" ] && [ -z "$(ls -A "$work")" ]' "NEWS.NEW and the temporary are gone"
}

if wants intake; then
  say "== intake of $intake_n messages of 2 KB into 255 + $intake_n articles / the durable floor"
  m=$(new_master intake)
  "$gen" store "$m/NEWS.DT1" "$m/NEWS.TX1" --articles 255 --bytes $((255 * 2048))
  "$gen" store "$m/NEWS.DT2" "$m/NEWS.TX2" --articles "$intake_n" --bytes $((intake_n * 2048)) \
    --title Waiting
  "$gen" incoming "$m/NEWS.NEW" --messages "$intake_n" --size 2048
  prepare=$(reset_to "$m")
  eval "$prepare"
  check_sound "the store before the intake"
  tail -c 4096 "$m/NEWS.TX2" >"$out/tail-before"
  run_checked "$out/intake" "$quirax"
  check_intake "$out/intake" "$intake_n" "$intake_n" "$(size_of "$m/NEWS.TX2")"
  # The text the intake stored, which the durable floor writes too.
  intake_text=$(($(size_of "$store/NEWS.TX2") - $(size_of "$m/NEWS.TX2")))
  check 'cmp -s "$m/NEWS.DT1" "$store/NEWS.DT1" && cmp -s "$m/NEWS.TX1" "$store/NEWS.TX1"' \
    "the full newspaper stays as it was"
  check_sound "the store after the intake"
  # The durable floor writes what the intake writes: as much text and a
  # record per message.
  eval "$prepare"
  "$floor" --index "$store/NEWS.DT2" --records "$intake_n" --text-bytes "$intake_text" --sync \
    "$store/NEWS.NEW" "$store/NEWS.TX2" || fail "the floor failed"
  check '[ ! -e "$store/NEWS.NEW" ] && [ "$(records "$store/NEWS.DT2")" -eq $((2 * intake_n)) ] &&
         [ "$(size_of "$store/NEWS.TX2")" -eq $(($(size_of "$m/NEWS.TX2") + intake_text)) ]' \
    "the durable floor appends the intake's text and a record per message and erases NEWS.NEW"
  timed --runs "$runs_intake" --warmup "$warm_intake" \
    --name intake --prepare "$prepare" --stdout null -- "$quirax" \; \
    --name intake.floor --prepare "$prepare" --stdout null -- \
      "$floor" --index "$store/NEWS.DT2" --records "$intake_n" --text-bytes "$intake_text" \
        --sync "$store/NEWS.NEW" "$store/NEWS.TX2" \; \
    --name intake.floor.plain --prepare "$prepare" --stdout null -- \
      "$floor" "$store/NEWS.NEW" "$store/NEWS.TX2" \;
  drop_master intake
fi

# The one-message intake and its floor, with the deny list `list` (a path).
# Each run starts from the master's newspaper of 10 articles, NEWS.NEW of one
# message and the deny list in place.
small_groups() { # name-prefix master deny-list
  local name=$1 m=$2 list=$3
  local prepare
  prepare=$(reset_to "$m")
  eval "$prepare"
  run_checked "$out/small" "$quirax"
  check '[ "$(grep -ac "^News \"Incoming" "$out/small")" -eq 1 ] &&
         [ "$(records "$store/NEWS.DT1")" -eq 11 ] && [ ! -e "$store/NEWS.NEW" ] &&
         [ -z "$(ls -A "$work")" ]' "the batch job files the one message ($name)"
  check_sound "the newspaper after the one-message intake"
  local stored=$(($(size_of "$store/NEWS.TX1") - $(size_of "$m/NEWS.TX1")))
  local deny=()
  [ -z "$list" ] || deny=(--deny "$store/CallSign.NOT" --author "$small_author")
  # The floor keeps the intake's promise: its note on disk, with its
  # directory, before the first appended byte (--note).
  local floor_args=("${deny[@]}" --index "$store/NEWS.DT1" --records 1 --text-bytes "$stored"
                    --sync)
  eval "$prepare"
  "$floor" "${floor_args[@]}" --note "$store/NEWS.JNL" "$store/NEWS.NEW" "$store/NEWS.TX1" ||
    fail "the floor failed"
  check '[ ! -e "$store/NEWS.NEW" ] && [ ! -e "$store/NEWS.JNL" ] &&
         [ "$(records "$store/NEWS.DT1")" -eq 11 ] &&
         [ "$(size_of "$store/NEWS.TX1")" -eq $(($(size_of "$m/NEWS.TX1") + stored)) ]' \
    "the floor appends the stored text and one record ($name)"
  groups+=(--name "$name" --prepare "$prepare" --stdout null -- "$quirax" \;)
  groups+=(--name "$name.floor" --prepare "$prepare" --stdout null --
           "$floor" "${floor_args[@]}" --note "$store/NEWS.JNL" "$store/NEWS.NEW"
           "$store/NEWS.TX1" \;)
  # For reference: the same without the note, an intake that could not be
  # undone after a power cut.
  [ -n "$list" ] || groups+=(--name "$name.floor.plain" --prepare "$prepare" --stdout null --
           "$floor" "${floor_args[@]}" "$store/NEWS.NEW" "$store/NEWS.TX1" \;)
}
small_author=DL0AAA  # the author of the generator's first message

if wants small || wants deny; then
  m=$(new_master small)
  "$gen" store "$m/NEWS.DT1" "$m/NEWS.TX1" --articles 10 --bytes $((10 * 2048))
  "$gen" incoming "$m/NEWS.NEW" --messages 1 --size 2048
  check 'head -1 "$m/NEWS.NEW" | grep -aq "< $small_author "' "the message's author is $small_author"
fi
if wants small; then
  say "== the batch job of one message into a newspaper of 10 / the durable floor of one message"
  groups=()
  small_groups small "$m" ""
  timed --runs "$runs_small" --warmup "$warm_small" "${groups[@]}"
fi
if wants deny; then
  say "== one message with a CallSign.NOT of ${deny_sizes// /, } MB / the floor with one pass over it"
  groups=()
  for size in $deny_sizes; do
    "$gen" denylist "$m/CallSign.NOT" --bytes $((size * MiB))
    check '! grep -aqi "^$small_author" "$m/CallSign.NOT"' "the deny list lets the author through"
    cp -r "$m" "$masters/deny.$size"
    small_groups "deny.$size" "$masters/deny.$size" "$masters/deny.$size/CallSign.NOT"
  done
  timed --runs "$runs_intake" --warmup "$warm_intake" "${groups[@]}"
  for size in $deny_sizes; do drop_master "deny.$size"; done
fi
if wants small || wants deny; then drop_master small; fi

if wants scale; then
  say "== intake of m = ${scale_messages// /, } messages into waiting lists of N = ${scale_lists// /, }" \
    "/ the durable floor that also reads both index files"
  # The incoming files, one per m; the store of each N is made once and put
  # back after every run by cutting its two waiting files to their old
  # lengths (the intake only appends to them), which is far cheaper than a
  # copy of a million articles.
  for count in $scale_messages; do
    "$gen" incoming "$masters/NEWS.NEW.$count" --messages "$count" --size 2048
  done
  for n in $scale_lists; do
    rm -rf "$store" && mkdir -p "$store" && settings "$store"
    "$gen" store "$store/NEWS.DT1" "$store/NEWS.TX1" --articles 255 --bytes $((255 * 2048))
    "$gen" store "$store/NEWS.DT2" "$store/NEWS.TX2" --articles "$n" --bytes $((n * 1024)) \
      --title Waiting
    index_size=$(size_of "$store/NEWS.DT2")
    text_size=$(size_of "$store/NEWS.TX2")
    tail -c 4096 "$store/NEWS.TX2" >"$out/tail-before"
    sync
    [ "$n" != "${scale_lists%% *}" ] || check_sound "the first waiting list"
    groups=()
    for count in $scale_messages; do
      prepare="truncate -s $index_size $(q "$store/NEWS.DT2")"
      prepare+=" && truncate -s $text_size $(q "$store/NEWS.TX2")"
      prepare+=" && cp $(q "$masters/NEWS.NEW.$count") $(q "$store/NEWS.NEW")"
      prepare+=" && find $(q "$work") -mindepth 1 -delete && sync"
      eval "$prepare"
      run_checked "$out/scale" "$quirax"
      check_intake "$out/scale" "$count" "$n" "$text_size"
      stored_text=$(($(size_of "$store/NEWS.TX2") - text_size))
      check '[ "$(ls "$store" | tr "\n" " ")" = "CallSign.NOT NEWS.CFG NEWS.DT1 NEWS.DT2 NEWS.TX1 NEWS.TX2 " ]' \
        "the intake leaves the store's files only"
      eval "$prepare"
      check '[ "$(size_of "$store/NEWS.TX2")" -eq "$text_size" ] && [ "$(records "$store/NEWS.DT2")" -eq "$n" ]' \
        "the store is put back"
      groups+=(--name "scale.$n.$count" --prepare "$prepare" --stdout null -- "$quirax" \;)
      groups+=(--name "scale.$n.$count.floor" --prepare "$prepare" --stdout null --
               "$floor" --read "$store/NEWS.DT1" --read "$store/NEWS.DT2"
               --index "$store/NEWS.DT2" --records "$count" --text-bytes "$stored_text" --sync
               "$store/NEWS.NEW" "$store/NEWS.TX2" \;)
      groups+=(--name "scale.$n.$count.floor.plain" --prepare "$prepare" --stdout null --
               "$floor" --read "$store/NEWS.DT1" --read "$store/NEWS.DT2"
               "$store/NEWS.NEW" "$store/NEWS.TX2" \;)
    done
    timed --runs "$runs_intake" --warmup "$warm_intake" "${groups[@]}"
  done
  rm -rf "$store" "$masters"/NEWS.NEW.*
fi

if wants memory; then
  say "== peak memory of every command: a $((huge / MiB)) MB newspaper, a waiting list of" \
    "$huge_waiting articles, a CallSign.NOT of $((deny_bytes / MiB)) MB"
  # No master: the commands run once each, in an order in which each finds
  # the store that the one before left.
  rm -rf "$store" && mkdir -p "$store" && settings "$store"
  printf 'QUIRAX commands:\r\n  L  list\r\n  K  kill\r\n' >"$store/QUIRAX.HLP"
  # 253 short articles, then one that holds the rest of the newspaper's text.
  "$gen" store "$store/NEWS.DT1" "$store/NEWS.TX1" --articles 253 --bytes $((253 * 2048))
  "$gen" store "$out/huge.dt" "$out/huge.tx" --articles 1 --bytes "$huge" --first 253
  cat "$out/huge.dt" >>"$store/NEWS.DT1" && cat "$out/huge.tx" >>"$store/NEWS.TX1"
  huge_article=$(size_of "$out/huge.tx")
  rm "$out/huge.dt" "$out/huge.tx"
  "$gen" store "$store/NEWS.DT2" "$store/NEWS.TX2" --articles "$huge_waiting" --bytes "$huge" \
    --title Waiting
  "$gen" denylist "$store/CallSign.NOT" --bytes "$deny_bytes"
  "$gen" incoming "$store/NEWS.NEW" --messages "$memory_messages" --size 2048
  find "$work" -mindepth 1 -delete && sync
  peak() { # name program args...
    timed --runs 1 --warmup 0 --name "$1" --stdout null -- "${@:2}" \;
  }
  # The commands that only read: one checked run, then the measured one.
  run_checked "$out/m" "$vestril" L
  check 'grep -aq "Report 000253" "$out/m"' "vestril L lists article 254"
  peak memory.vestril.list "$vestril" L
  run_checked "$out/m" "$vestril" R 254
  check '[ "$(size_of "$out/m")" -ge "$huge_article" ]' "R 254 shows the big article"
  rm "$out/m"
  peak memory.vestril.read "$vestril" R 254
  run_checked "$out/m" "$quirax" L
  check 'grep -aq "Report 000253" "$out/m"' "quirax L lists article 254"
  peak memory.quirax.list "$quirax" L
  run_checked "$out/m" "$quirax" "?"
  check 'grep -aq "QUIRAX commands" "$out/m"' "quirax ? types the help"
  peak memory.quirax.help "$quirax" "?"
  # The commands that change the store: the measured run, then the checks.
  peak memory.quirax.batch "$quirax"
  check '[ "$(records "$store/NEWS.DT1")" -eq 255 ] && [ ! -e "$store/NEWS.NEW" ] &&
         [ "$(records "$store/NEWS.DT2")" -eq $((huge_waiting - 1 + memory_messages)) ]' \
    "the batch job promotes one article and queues every message"
  peak memory.vestril.kill "$vestril" K 1
  check '[ "$(records "$store/NEWS.DT1")" -eq 254 ]' "vestril K 1 leaves 254 articles"
  peak memory.quirax.kill "$quirax" K 1
  check '[ "$(records "$store/NEWS.DT1")" -eq 255 ] &&
         [ "$(records "$store/NEWS.DT2")" -eq $((huge_waiting - 3 + memory_messages)) ]' \
    "quirax K 1 deletes one article and promotes two"
  check '[ -z "$(ls -A "$work")" ]' "no temporary left behind"
  rm -rf "$store"
  say "== peak memory of the batch job on $million small messages and newscheck on what it leaves"
  rm -rf "$store" && mkdir -p "$store" && settings "$store"
  "$gen" incoming "$store/NEWS.NEW" --messages "$million" --size 200
  sync
  peak memory.quirax.million "$quirax"
  # One generated author stands in the deny list.
  check '[ ! -e "$store/NEWS.NEW" ] && [ "$(records "$store/NEWS.DT1")" -eq 255 ] &&
         [ "$(records "$store/NEWS.DT2")" -ge $((million - 256)) ]' \
    "the batch job files every message of the $million"
  check_sound "the store of the $million"
  million_waiting=$(records "$store/NEWS.DT2")
  peak memory.newscheck.million "$newscheck"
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
  printf 'Programs: commit %s\n' "$(git -C "$root" log -1 --format='%h %cd' --date=short 2>/dev/null || echo unknown)"
  printf 'Medians of wall time, warm page cache; each run that changes the store starts from the same store.\n\n'
  awk -F'\t' -v mode="$mode" -v n="$intake_n" -v lists="$scale_lists" -v counts="$scale_messages" \
      -v mb="$((big / MiB))" -v gb="$((huge / MiB))" -v waiting="$huge_waiting" \
      -v deny="$((deny_bytes / MiB))" -v incoming="$memory_messages" \
      -v deny_sizes="$deny_sizes" -v million="$million" -v million_waiting="${million_waiting:-0}" '
    function ms(s) { return s >= 10 ? sprintf("%.2f s", s) : sprintf("%.2f ms", s * 1000) }
    function mib(kb) { return sprintf("%.1f MiB", kb / 1024) }
    function line(label, value, blabel, bvalue, ratio, target, verdict, peak) {
      printf "%-42s %10s  %-32s %10s %7s %8s %-7s %9s\n", label, value, blabel, bvalue, ratio,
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
      row("vestril L, 255 articles, to a pipe", "list", "minimal C++ program", "list.base", 1.3)
      row("quirax L, 255 articles, to a pipe", "list.server", "minimal C++ program", "list.base", 1.3)
      row("vestril R 1, one " mb " MB article", "read1", "cat NEWS.TX1 > /dev/null", "read1.base", 1.5)
      row("  the same into a pipe (| cat)", "read1.pipe", "cat NEWS.TX1 | cat", "read1.pipe.base", 1.5)
      row("vestril R 255, 255 articles in " mb " MB", "read", "cat NEWS.TX1 > /dev/null", "read.base", 1.5)
      row("quirax K 1, 255 articles in " mb " MB", "kill", "dd conv=fsync kept bytes, rm", "kill.base", 1.2)
      row("  (reference)", "kill", "the same dd alone", "kill.copy", 0)
      row("batch job, 255 promoted from " mb " MB", "promote", "dd conv=fsync of NEWS.?X2, rm",
          "promote.base", 1.2)
      row("  (reference)", "promote", "the same dd alone", "promote.copy", 0)
      row("intake " n " x 2 KB into 255 + " n, "intake", "durable floor (fsync)", "intake.floor", 1.3)
      row("  (reference)", "intake", "plain floor, no fsync", "intake.floor.plain", 0)
      row("batch job, 1 message into 10", "small", "durable floor of 1 message", "small.floor", 1.2)
      row("  (reference)", "small", "the same floor without its note", "small.floor.plain", 0)
      row("  (reference)", "small.floor", "the same floor without its note", "small.floor.plain", 0)
      split(deny_sizes, ds, " ")
      for (i = 1; i in ds; i++)
        row("  the same, CallSign.NOT of " ds[i] " MB", "deny." ds[i],
            "the same + one pass of the list", "deny." ds[i] ".floor", 1.3)
      split(lists, ns, " ")
      split(counts, ms_, " ")
      for (i = 1; i in ns; i++)
        for (j = 1; j in ms_; j++) {
          row("intake " ms_[j] " into 255 + " ns[i] " waiting", "scale." ns[i] "." ms_[j],
              "durable floor, both indexes", "scale." ns[i] "." ms_[j] ".floor", 1.5)
          row("  (reference)", "scale." ns[i] "." ms_[j],
              "plain floor, both indexes", "scale." ns[i] "." ms_[j] ".floor.plain", 0)
        }
      if (!("memory.vestril.list" in rss)) exit
      print ""
      print "Peak memory: a newspaper of " gb " MB (article 254 alone holds it), a waiting list of " \
            waiting " articles (" gb " MB), CallSign.NOT of " deny " MB, " incoming " messages in NEWS.NEW."
      memory("  vestril L", "memory.vestril.list")
      memory("  vestril R 254 (the " gb " MB article)", "memory.vestril.read")
      memory("  vestril K 1", "memory.vestril.kill")
      memory("  quirax L", "memory.quirax.list")
      memory("  quirax ?", "memory.quirax.help")
      memory("  quirax K 1 (and a promotion)", "memory.quirax.kill")
      memory("  quirax batch job (promotion, intake)", "memory.quirax.batch")
      if (!("memory.quirax.million" in rss)) exit
      print ""
      print "Peak memory: the batch job on " million " messages of 200 bytes into an empty store, newscheck on the " \
            million_waiting " waiting articles it leaves."
      memory("  quirax batch job, " million " messages", "memory.quirax.million")
      memory("  newscheck, " million_waiting " waiting", "memory.newscheck.million")
    }' "$summary"
} >"$table"

if wants scale; then
  dat=$results/intake-scaling.dat
  {
    printf '# waiting\tmessages\tintake_s\tfloor_s\tintake_rss_kib\tfloor_rss_kib\n'
    # One block per m, two empty lines apart: gnuplot's data sets.
    for count in $scale_messages; do
      for n in $scale_lists; do
        awk -F'\t' -v a="scale.$n.$count" -v n="$n" -v m="$count" '
          $1 == a { t = $3; r = $10 } $1 == a ".floor" { f = $3; fr = $10 }
          END { printf "%d\t%d\t%s\t%s\t%s\t%s\n", n, m, t, f, r, fr }' "$summary"
      done
      printf '\n\n'
    done
  } >"$dat"
  if [ "$plot" = yes ]; then
    set -- $scale_messages
    m1=$1 m2=${2:-$1}
    xtics=$(for n in $scale_lists; do
              printf '"%s" %s, ' "$(echo "$n" | sed -e :a -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e ta)" "$n"
            done)
    gnuplot <<EOF || fail "gnuplot failed"
set terminal pngcairo size 800,900
set output '$results/intake-scaling.png'
set multiplot layout 2,1 title "quirax intake of m messages of 2 KB into a waiting list of N articles"
set lmargin 12
set logscale x
set xtics (${xtics%, })
set offsets graph 0.05, graph 0.05, graph 0.05, 0
set xlabel "articles in the waiting list before the intake (N)"
set grid
set key top left Left reverse opaque
set logscale y
set ylabel "median wall time (s)"
plot '$dat' index 0 using 1:3 with linespoints lw 2 pt 7 lc 1 title "intake, m = $m1", \
     '$dat' index 0 using 1:4 with linespoints lw 2 pt 4 lc 1 dt 2 title "durable floor, m = $m1", \
     '$dat' index 1 using 1:3 with linespoints lw 2 pt 7 lc 2 title "intake, m = $m2", \
     '$dat' index 1 using 1:4 with linespoints lw 2 pt 4 lc 2 dt 2 title "durable floor, m = $m2"
unset logscale y
set yrange [0:*]
set ylabel "peak resident size (MiB)"
plot '$dat' index 0 using 1:(\$5 / 1024) with linespoints lw 2 pt 7 lc 1 title "intake, m = $m1", \
     '$dat' index 0 using 1:(\$6 / 1024) with linespoints lw 2 pt 4 lc 1 dt 2 title "durable floor, m = $m1", \
     '$dat' index 1 using 1:(\$5 / 1024) with linespoints lw 2 pt 7 lc 2 title "intake, m = $m2", \
     '$dat' index 1 using 1:(\$6 / 1024) with linespoints lw 2 pt 4 lc 2 dt 2 title "durable floor, m = $m2", \
     8 with lines lc 0 dt 3 title "8 MiB"
unset multiplot
EOF
  fi
fi

cat "$table"
say ""
say "Results in $results: table.txt, summary.tsv (one line per command), runs.tsv (every run)"
if [ "$plot" = yes ] && wants scale; then say "Plot: $results/intake-scaling.png"; fi
