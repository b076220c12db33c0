#!/usr/bin/env bash
# Writes the figures of the robustness page. Builds the sanitizer test build
# (the one scripts/test.sh builds), runs the fault matrix, the killed runs,
# the runs at once, the real faults and the bad-input table with their
# figures switched on, runs each fuzz target for a bounded time, and puts
# the tables between the figure marks of doc/robustness.md. The power-loss
# sweeps, the killed runs healed by the next run alone and the board's lock
# at every moment have marks of their own.
#
#   bash scripts/robust-figures.sh                    # 15 s per fuzz target
#   bash scripts/robust-figures.sh --fuzz-seconds 600 # the longer fuzzing run
#   bash scripts/robust-figures.sh --print            # tables to stdout only
#   bash scripts/robust-figures.sh --heal-only        # only the journal's figures
#   NEWS_KILL_RUNS=2000 bash scripts/robust-figures.sh --heal-only  # more kills
#
# Exit status: 0 when every test passed and no fuzz target found anything.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build-test"
fuzz_seconds=15
print_only=0
heal_only=0
page="$root/doc/robustness.md"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --fuzz-seconds) fuzz_seconds="$2"; shift 2 ;;
    --print) print_only=1; shift ;;
    --heal-only) heal_only=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--fuzz-seconds N] [--print] [--heal-only]" >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DNEWS_SANITIZE=ON -DNEWS_TESTS=ON >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" >/dev/null

figures=$(mktemp)
trap 'rm -f "$figures"' EXIT
status=0
group() {  # label, gtest filter, more arguments of the test program
  local begin end rc=0
  begin=$(date +%s)
  local log="$build/robust-${1// /-}.log"
  ROBUST_FIGURES="$figures" "$build/tests/news_tests" --gtest_filter="$2" "${@:3}" >"$log" 2>&1 ||
    rc=$?
  end=$(date +%s)
  echo "time|$1|$((end - begin))|$rc" >>"$figures"
  if [ $rc -ne 0 ]; then
    echo "robust-figures: $1 FAILED, see $log" >&2
    status=1
  fi
}
if [ $heal_only -eq 0 ]; then
group "fault matrix" 'Scenarios/RobustFaultMatrix.*'
group "killed runs" '*RobustKilledRuns.*:RobustKilledMidway.*'
group "runs at once" 'RobustTwoRunsAtOnce.*'
group "real faults" 'RobustRealFaults.*'
group "bad input" 'RobustBadInput.*'
group "store checker" 'RobustChecker.*'
# The power-loss sweeps are disabled tests (the stores have no journal yet):
# their failing cut points are figures, and their failures fail no run.
begin=$(date +%s)
rc=0
ROBUST_FIGURES="$figures" "$build/tests/news_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='*RobustPowerLoss.DISABLED_EveryCutPoint*' >"$build/robust-power-loss.log" 2>&1 ||
  rc=$?
echo "time|power loss (disabled tests)|$(($(date +%s) - begin))|$rc" >>"$figures"
begin=$(date +%s)
rc=0
bash scripts/robust-fuzz.sh --build "$build/fuzz" --seconds "$fuzz_seconds" --figures "$figures" \
  >"$build/robust-fuzz.log" 2>&1 || rc=$?
echo "time|fuzzing|$(($(date +%s) - begin))|$rc" >>"$figures"
if [ $rc -ne 0 ] && [ $rc -ne 77 ]; then status=1; fi
if [ $rc -eq 77 ]; then echo "skip|fuzzing|clang with libFuzzer is not on this machine" >>"$figures"; fi
fi
heal_start=$(wc -l <"$figures")
group "power loss" '*RobustPower*'
group "killed and healed" '*RobustKilledAndHealed*'
group "the board's lock" '*BoardAtEveryMoment*'

commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git status --porcelain 2>/dev/null | head -1)" ]; then commit="$commit with local changes"; fi
heal_tables=$(tail -n +"$((heal_start + 1))" "$figures" | awk -F'|' \
    -v when="$(date -u '+%Y-%m-%d %H:%M UTC')" -v cores="$(nproc)" -v commit="$commit" \
    -v kills="${NEWS_KILL_RUNS:-500}" '
function row(s) { print s }
$1 == "time" { times[++ntime] = $0 }
$1 == "power" { powers[++npower] = $0 }
$1 == "healed" { heals[++nheal] = $0 }
$1 == "fsync" { fsyncs[++nfsync] = $0 }
$1 == "boardlock" { boards[++nboard] = $0 }
END {
  row("Written by `bash scripts/robust-figures.sh --heal-only` on " when ", " cores " cores, commit " commit ",")
  row("with the AddressSanitizer and UBSan build and " kills " kills per job. Every number below comes from")
  row("that run; none is typed by hand.")
  row("")
  row("| part | seconds | result |")
  row("|---|---:|---|")
  for (i = 1; i <= ntime; i++) { split(times[i], t, "|"); row("| " t[2] " | " t[3] " | " (t[4] == 0 ? "passed" : "FAILED (" t[4] ")") " |") }
  row("")
  row("#### Power cuts: every call of the run, three ways a cut can leave the disk, then the next batch job")
  row("")
  row("| scenario | recorded run | cut points | fsyncs | distinct states tried | failing: all unsynced lost | failing: names kept, data lost | failing: unsynced kept |")
  row("|---|---|---:|---:|---:|---:|---:|---:|")
  tc = tn = t0 = t1 = t2 = 0
  for (i = 1; i <= npower; i++) { split(powers[i], x, "|"); if (x[3] != 0) continue
    what = x[10] == "recovery" ? "the batch job after the job killed there" : "the job"
    row("| " x[2] " | " what " | " x[4] " | " x[9] " | " x[8] " | " x[5] " | " x[6] " | " x[7] " |")
    tc += x[4]; tn += x[8]; t0 += x[5]; t1 += x[6]; t2 += x[7] }
  row("| **all** | | **" tc "** | | **" tn "** | **" t0 "** | **" t1 "** | **" t2 "** |")
  row("")
  row("That is " tc * 3 " simulated power cuts (each cut point in the three ways), " t0 + t1 + t2 " of them failing.")
  row("")
  row("Every place in the programs that asks for an fsync, and a cut point that fails without it:")
  row("")
  row("| fsync asked for at | needed by (scenario, the fsync removed, the first cut point that then fails) |")
  row("|---|---|")
  for (i = 1; i <= nfsync; i++) { n = index(fsyncs[i], "|"); rest = substr(fsyncs[i], n + 1); m = index(rest, "|")
    detail = substr(rest, m + 1); if (length(detail) > 220) detail = substr(detail, 1, 217) "..."
    gsub(/\|/, "/", detail)
    row("| " substr(rest, 1, m - 1) " | " detail " |") }
  row("")
  row("#### Killed runs healed by the next batch job alone (no checker, no repair)")
  row("")
  row("| job | kills | killed before any change | run had ended | journal left: intake | journal left: deletion | journal left: promotion | afterwards: job done | afterwards: as if not run | store unsound after recovery | article lost, doubled, or a state in between |")
  row("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
  hk = hu = hw = 0
  for (i = 1; i <= nheal; i++) { split(heals[i], x, "|")
    row("| " x[2] " | " x[3] " | " x[4] " | " x[5] " | " x[6] " | " x[7] " | " x[8] " | " x[9] " | " x[10] " | " x[11] " | " x[12] " |")
    hk += x[3]; hu += x[11]; hw += x[12] }
  row("| **all** | **" hk "** | | | | | | | | **" hu "** | **" hw "** |")
  row("")
  row("#### The board takes its lock at every call of the server'"'"'s intake")
  row("")
  row("| store | moments | the board took its lock | the board met the server'"'"'s |")
  row("|---|---:|---:|---:|")
  for (i = 1; i <= nboard; i++) { split(boards[i], x, "|"); row("| " x[2] " | " x[3] " | " x[4] " | " x[5] " |") }
}')
if [ $heal_only -eq 1 ]; then
  if [ $print_only -eq 1 ]; then
    printf '%s\n' "$heal_tables"
  else
    TABLES="$heal_tables" awk '
      /<!-- heal-figures:begin -->/ { print; print ""; print ENVIRON["TABLES"]; print ""; skip = 1; next }
      /<!-- heal-figures:end -->/ { skip = 0 }
      !skip { print }' "$page" >"$page.new"
    mv "$page.new" "$page"
    echo "robust-figures: the journal's figures written into $page"
  fi
  exit $status
fi
tables=$(awk -F'|' -v when="$(date -u '+%Y-%m-%d %H:%M UTC')" -v cores="$(nproc)" \
             -v commit="$commit" -v fuzz_seconds="$fuzz_seconds" '
function row(s) { print s }
{ lines[NR] = $0 }
$1 == "fault" {
  sc = $2; if (!(sc in f_runs)) f_order[++nf] = sc
  f_runs[sc] += $4; f_stop[sc] += $5; f_abs[sc] += $6; f_def[sc] += $7; f_win[sc] += $8; f_lost[sc] += $9
  k = $3; if (!(k in k_runs)) k_order[++nk] = k
  k_runs[k] += $4; k_stop[k] += $5; k_abs[k] += $6; k_def[k] += $7; k_win[k] += $8; k_lost[k] += $9
  if ($10 != "") { n = split($10, nums, ","); for (i = 1; i <= n; i++) if (index("," k_list[k] ",", "," nums[i] ",") == 0) k_list[k] = k_list[k] (k_list[k] == "" ? "" : ", ") nums[i] }
}
$1 == "kill" { kills[++nkill] = $0 }
$1 == "killpoint" { points[++npoint] = $0 }
$1 == "input" { inputs[++ninput] = $0 }
$1 == "lock" { locks[++nlock] = $0 }
$1 == "real" { reals[++nreal] = $0 }
$1 == "skip" { skips[++nskip] = $0 }
$1 == "fuzz" { fuzzes[++nfuzz] = $0 }
$1 == "power" { powers[++npower] = $0 }
$1 == "time" { times[++ntime] = $0 }
END {
  row("Written by `bash scripts/robust-figures.sh` on " when ", " cores " cores, commit " commit ", with the")
  row("AddressSanitizer and UBSan build. Every number below comes from that run; none is typed by hand.")
  row("")
  row("| part | seconds | result |")
  row("|---|---:|---|")
  for (i = 1; i <= ntime; i++) { split(times[i], t, "|"); row("| " t[2] " | " t[3] " | " (t[4] == 0 ? "passed" : (t[4] == 77 ? "skipped" : (t[2] ~ /disabled/ ? "cut points fail, see below" : "FAILED (" t[4] ")"))) " |") }
  row("")
  row("#### Fault matrix: the k-th host call fails, k = 1, 2, ... until the job runs clean")
  row("")
  row("| scenario | faults injected | stopped with the mapped error | went on, job done | went on, rest left for the next run | stopped between two renames or erases (repaired by the checker line) | store unsound or article lost or doubled |")
  row("|---|---:|---:|---:|---:|---:|---:|")
  tr = ts = ta = td = tw = tl = 0
  for (i = 1; i <= nf; i++) { s = f_order[i]
    row("| " s " | " f_runs[s] " | " f_stop[s] " | " f_abs[s] " | " f_def[s] " | " f_win[s] " | " f_lost[s] " |")
    tr += f_runs[s]; ts += f_stop[s]; ta += f_abs[s]; td += f_def[s]; tw += f_win[s]; tl += f_lost[s] }
  row("| **all** | **" tr "** | **" ts "** | **" ta "** | **" td "** | **" tw "** | **" tl "** |")
  row("")
  row("By fault (all scenarios together); \"errors\" are the exit statuses seen, each on its fatal line:")
  row("")
  row("| fault | injected | stopped | went on, done | went on, rest later | between two renames | lost | errors |")
  row("|---|---:|---:|---:|---:|---:|---:|---|")
  for (i = 1; i <= nk; i++) { k = k_order[i]
    row("| " k " | " k_runs[k] " | " k_stop[k] " | " k_abs[k] " | " k_def[k] " | " k_win[k] " | " k_lost[k] " | " k_list[k] " |") }
  row("")
  row("#### Killed runs")
  row("")
  row("SIGKILL at a random moment (fixed seed) of a large job, then the checker; SIGINT, SIGTERM and SIGHUP the same way.")
  row("")
  row("| job | signal | runs | job done | store untouched | part done, sound | window: one store unpaired | window: promoted articles in both stores | ended 255 | NEWS.LCK left | lost or doubled |")
  row("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
  kr = kw = kb = kl = 0
  for (i = 1; i <= nkill; i++) { split(kills[i], x, "|")
    row("| " x[2] " | " x[3] " | " x[4] " | " x[5] " | " x[6] " | " x[7] " | " x[8] " | " x[9] " | " x[10] " | " x[11] " | " x[12] " |")
    kr += x[4]; kw += x[8]; kb += x[9]; kl += x[12] }
  row("| **all** | | **" kr "** | | | | **" kw "** | **" kb "** | | | **" kl "** |")
  row("")
  row("SIGKILL right before the k-th call that changes a file (create, write, truncate, fsync, rename, unlink), for every k of each scenario of the fault matrix:")
  row("")
  row("| scenario | kill points | left sound | window: one store unpaired | window: promoted articles in both stores | lost or doubled |")
  row("|---|---:|---:|---:|---:|---:|")
  pr = ps = pu = pb = pl = 0
  for (i = 1; i <= npoint; i++) { split(points[i], x, "|")
    row("| " x[2] " | " x[3] " | " x[4] " | " x[5] " | " x[6] " | " x[7] " |")
    pr += x[3]; ps += x[4]; pu += x[5]; pb += x[6]; pl += x[7] }
  row("| **all** | **" pr "** | **" ps "** | **" pu "** | **" pb "** | **" pl "** |")
  row("")
  row("#### Power loss")
  row("")
  row("A power cut after every call of a job (cut point k: right after the k-th call), in three ways; then the next batch job runs on what is left. A failing cut point leaves an unsound store, an article lost or doubled, or NEWS.LCK.")
  row("")
  row("| scenario | fsync removed | cut points | failing: all unsynced lost | failing: names kept, unsynced data lost | failing: unsynced kept |")
  row("|---|---:|---:|---:|---:|---:|")
  for (i = 1; i <= npower; i++) { split(powers[i], x, "|")
    row("| " x[2] " | " (x[3] == 0 ? "none" : x[3]) " | " x[4] " | " x[5] " | " x[6] " | " x[7] " |") }
  row("")
  row("#### Runs at once, real faults")
  row("")
  row("| case | runs | stopped with an error | note |")
  row("|---|---:|---:|---|")
  for (i = 1; i <= nlock; i++) { split(locks[i], x, "|"); row("| " x[2] " | " x[3] " | | " x[4] " |") }
  for (i = 1; i <= nreal; i++) { split(reals[i], x, "|"); row("| " x[2] " | " x[3] " | " x[4] " | " x[5] " |") }
  for (i = 1; i <= nskip; i++) { split(skips[i], x, "|"); row("| " x[2] " | skipped | | " x[3] " |") }
  row("")
  row("#### Fuzzing")
  row("")
  row("| target | executions | seconds | corpus after the run | result |")
  row("|---|---:|---:|---:|---|")
  for (i = 1; i <= nfuzz; i++) { split(fuzzes[i], x, "|"); row("| " x[2] " | " x[3] " | " x[4] " | " x[5] " | " x[6] " |") }
  row("")
  row("#### Bad input")
  row("")
  row("| input | exit status | how it ends | store afterwards | result |")
  row("|---|---:|---|---|---|")
  for (i = 1; i <= ninput; i++) { split(inputs[i], x, "|"); row("| " x[2] " | " x[3] " | " x[4] " | " x[5] " | " x[6] " |") }
}' "$figures")

if [ $print_only -eq 1 ] || [ ! -f "$page" ]; then
  printf '%s\n\n%s\n' "$tables" "$heal_tables"
else
  # Between the marks; everything else of the page stays.
  TABLES="$tables" HEAL="$heal_tables" awk '
    /<!-- robust-figures:begin -->/ { print; print ""; print ENVIRON["TABLES"]; print ""; skip = 1; next }
    /<!-- robust-figures:end -->/ { skip = 0 }
    /<!-- heal-figures:begin -->/ { print; print ""; print ENVIRON["HEAL"]; print ""; skip = 1; next }
    /<!-- heal-figures:end -->/ { skip = 0 }
    !skip { print }' "$page" >"$page.new"
  mv "$page.new" "$page"
  echo "robust-figures: figures written into $page"
fi
exit $status
