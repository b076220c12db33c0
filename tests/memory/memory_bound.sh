#!/bin/bash
# The peak resident memory of the batch job on 1,000,000 small messages
# (into an empty store: 255 go into the newspaper, the rest wait) and of
# newscheck on the store it leaves, a waiting list of 999,744 articles; both
# must stay under 8 MiB. A bound, not a time: the peak comes from wait4 (the
# benchmark's timer), and the runs are checked to have done their work.
#
#   bash tests/memory/memory_bound.sh PLAIN-BUILD-DIR
set -euo pipefail
export LC_ALL=C
plain=$1
limit_kb=$((8 * 1024))
messages=${MEMORY_MESSAGES:-1000000}
for tool in quirax newscheck bench/news_bench_gen bench/news_bench_timer; do
  [ -x "$plain/$tool" ] || { echo "memory_bound: $plain/$tool was not built" >&2; exit 1; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/memory_bound.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
store=$scratch/drive/FBB/KORVUN
mkdir -p "$store" "$scratch/work"
printf 'NumOfNews=255\r\nVerbose=OFF\r\n' >"$store/NEWS.CFG"
printf 'N0BAD\r\nXX9XX\r\nDL0SPM\r\n' >"$store/CallSign.NOT"
"$plain/bench/news_bench_gen" incoming "$store/NEWS.NEW" --messages "$messages" --size 200
export NEWS_DRIVE=$scratch/drive
cd "$scratch/work"

# The peak resident size, in KiB, of one run of the command.
peak() {
  "$plain/bench/news_bench_timer" --runs 1 --warmup 0 --name "$1" --stdout null -- "${@:2}" \; |
    awk -F'\t' '{ print $10 }'
}
records() { echo $(($(stat -c %s "$1") / 102)); }

status=0
batch_kb=$(peak batch "$plain/quirax")
# One generated author of the million stands in the deny list.
waiting=$(records "$store/NEWS.DT2")
if [ -e "$store/NEWS.NEW" ] || [ "$(records "$store/NEWS.DT1")" -ne 255 ] ||
   [ "$waiting" -lt $((messages - 256)) ] || [ "$waiting" -gt $((messages - 255)) ]; then
  echo "memory_bound: the batch job did not file every message" >&2
  exit 1
fi
echo "batch job, $messages messages: peak $batch_kb KiB (limit $limit_kb KiB)"
[ "$batch_kb" -lt "$limit_kb" ] || status=1

"$plain/newscheck" -q >"$scratch/verdict" || { cat "$scratch/verdict" >&2; exit 1; }
check_kb=$(peak newscheck "$plain/newscheck")
echo "newscheck, $waiting waiting: peak $check_kb KiB (limit $limit_kb KiB)"
[ "$check_kb" -lt "$limit_kb" ] || status=1
exit $status
