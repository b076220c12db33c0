#!/usr/bin/env bash
# One newspaper on two real boards that forward to each other, end to end.
#
#   two_boards.sh BUILD_DIR
#
# Two private boards, N0AAA and N0BBB (Debian's fbb, installed when
# missing), each with its store and the newspaper's file forward, forward
# bulletins to each other over telnet on a loopback of their own (one
# network namespace with only lo, two telnet and two console ports). A user
# of each board posts; both newspapers then show every article once with
# the same author, title, date and text, and a bulletin without a route
# stays home. N0BBB goes down, N0AAA takes a post meanwhile, N0BBB comes
# back and catches up without duplicates. Last, a copy of a forwarded
# bulletin as N0BBB received it, its newest R: line moved to the next day,
# is refused as a duplicate on both boards. Each daemon is stopped by its
# PID. Where the machine cannot run the boards the test says why and exits
# 77 (skipped). The boards forward once a minute: the run takes a few
# minutes and is bounded to under ten.
set -u
BUILD=$(cd "${1:?usage: two_boards.sh BUILD_DIR}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/boards.sh"
START=$SECONDS
LIMIT=560  # seconds for the whole test; ctest's bound is 600

skip() { echo "SKIPPED: $*"; exit 77; }
fail() {
  echo "FAILED: $*"
  if [ -n "${S:-}" ] && [ -d "$S" ]; then
    for board in aaa bbb; do
      for log in daemon.log init.log drive/work/quirax.log; do
        [ -f "$S/$board/$log" ] &&
          { echo "--- $board/$log (end)"; tail -c 1500 "$S/$board/$log" | tr -d '\r'; echo; }
      done
    done
    [ -n "${LAST_OUT:-}" ] && [ -f "$LAST_OUT" ] && { echo "--- $(basename "$LAST_OUT") (end)"; tr -d '\r' <"$LAST_OUT" | tail -40; }
  fi
  exit 1
}
left() { echo $((LIMIT - (SECONDS - START))); }

for program in quirax vestril quirax-batch; do
  [ -x "$BUILD/$program" ] || fail "$BUILD/$program is not built"
done

# --- What the machine must offer ---------------------------------------------
# Two-board runs at once on one machine (checkouts tested side by side)
# starve each other's boards of the minute scans this test waits for, and
# fail for that alone: one runs, the others are skipped as such.
exec 8>/tmp/news-two-boards.lock
flock -n 8 || skip "another two-board test is running on this machine"
need_board sleep

# --- Two private boards in a scratch directory ---------------------------------
# The board lower-cases the connect path, and keeps 79 bytes of each line of
# forward.sys: a short lower-case base.
base=${TMPDIR:-/tmp}
case $base in *[A-Z]*) base=/tmp ;; esac
S=$base/boards2-$$-$RANDOM
[ ${#S} -lt 36 ] || S=/tmp/boards2-$$-$RANDOM
mkdir "$S" || fail "cannot make $S"
declare -A PID=()
NET=
stop_board() {  # BOARD: by its PID, and wait until it is gone
  local pid=${PID[$1]:-}
  PID[$1]=
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 20); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.5; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}
cleanup() {
  for board in aaa bbb; do stop_board "$board"; done
  [ -n "$NET" ] && kill "$NET" 2>/dev/null
  [ -n "${KEEP_SCRATCH:-}" ] && { echo "scratch kept: $S"; return; }
  rm -rf "$S"
}
trap cleanup EXIT

# The loopback both boards share: a network namespace held by a sleeper,
# which outlives a board that is stopped and started again.
unshare --net sh -c 'ip link set lo up && exec sleep 900' 8>&- &
NET=$!
for _ in $(seq 1 20); do
  nsenter --net="/proc/$NET/ns/net" ip link show lo 2>/dev/null | grep -q ',UP' && break
  sleep 0.1
done
nsenter --net="/proc/$NET/ns/net" ip link show lo 2>/dev/null | grep -q ',UP' ||
  skip "no loopback in a network namespace of its own here"
in_net() { timeout "$(left)" nsenter --net="/proc/$NET/ns/net" "$@"; }

# The boards: each one's telnet and console port.
declare -A TELNET=([aaa]=6300 [bbb]=6301) CONSOLE=([aaa]=3286 [bbb]=3287)

# BOARD CALL PARTNER_BOARD PARTNER: a board, its store next to its data, the
# partner block ahead of the newspaper's block as shipped.
make_board() {
  local d=$S/$1 call=$2 partner_telnet=${TELNET[$3]} partner=$4
  lay_out_board "$d" "$call" "${TELNET[$1]}"
  printf '01 KORVUN\n02 N0AAA\n03 N0BBB\n' >"$d/conf/bbs.sys"
  # The batch job keeps a copy of every export it takes in, to be looked at.
  printf '#!/bin/sh\ncat %s/drive/fbb/korvun/news.new >>%s/exported 2>/dev/null\nexec %s\n' \
    "$d" "$d" "$BUILD/quirax-batch" >"$d/bin/quirax-batch"
  chmod +x "$d/bin/quirax-batch"
  # The sample partner block with this board's calls, its partner's address
  # and port, and the password; then the newspaper's lines.
  {
    sed -e "s/N0AAA/@SELF@/g" -e "s/N0BBB/$partner/g" -e "s/@SELF@/$call/g" \
      -e "s/192\.0\.2\.7 6300/127.0.0.1 $partner_telnet/" -e 's/[$]WPASSWORD[$]W/$Wfwdpass$W/' \
      "$HERE/../examples/forward-partner.sys"
    sed -e "s|^  C .*|  C $d/drive/fbb/korvun/news.new|" -e "s|^X .*|X $d/bin/quirax-batch|" \
      "$BUILD/board/forward.sys"
  } >"$d/conf/forward.sys"
  while IFS= read -r line; do
    [ ${#line} -lt 80 ] || fail "forward.sys line of ${#line} bytes: $line"
  done <"$d/conf/forward.sys"
  grep -q "^  C C $partner 127.0.0.1 $partner_telnet\$" "$d/conf/forward.sys" &&
    grep -q "^  V $call\$Wfwdpass\$W\$" "$d/conf/forward.sys" || fail "no partner block for $1"
}
make_board aaa N0AAA bbb N0BBB
make_board bbb N0BBB aaa N0AAA

# --- First start of each: the data files ------------------------------------------
first_start "$S/aaa"
first_start "$S/bbb"

# --- The daemons, on the shared loopback -------------------------------------------
start_board() {  # BOARD
  local board=$1 d=$S/$1
  (cd "$d" && FBBCONF=$d/conf/fbb.conf NEWS_DRIVE=$d/drive \
    exec nsenter --net="/proc/$NET/ns/net" "$XFBBD" -p "${CONSOLE[$board]}" \
    </dev/null >>"$d/daemon.log" 2>&1 8>&-) &
  PID[$board]=$!
  local ports
  for _ in $(seq 1 40); do
    sleep 0.5
    kill -0 "${PID[$board]}" 2>/dev/null || break
    [ "$(stat -c %s "$d/daemon.log")" -lt 5000000 ] || fail "the daemon of $board writes a huge log"
    ports=$(in_net ss -ltn 2>/dev/null)
    if grep -q ":${TELNET[$board]} " <<<"$ports" && grep -q ":${CONSOLE[$board]} " <<<"$ports"; then
      [ "$(cat "/proc/${PID[$board]}/comm")" = xfbbd ] || fail "PID ${PID[$board]} is not the daemon"
      return 0
    fi
  done
  return 1
}
start_board aaa || skip "the board did not start here ($(tail -c 300 "$S/aaa/daemon.log" | tr '\n' ' '))"
start_board bbb || fail "the second board did not start ($(tail -c 300 "$S/bbb/daemon.log" | tr '\n' ' '))"
echo "boards running, PIDs ${PID[aaa]} ${PID[bbb]}, $(left) s left"

telnet_session() {  # BOARD SCRIPT OUT
  LAST_OUT=$3
  in_net python3 "$HERE/board_client.py" telnet "${TELNET[$1]}" "$2" "$3" ||
    fail "telnet session $(basename "$2") did not go as scripted"
}

# --- Users: on each board a user and its partner, telnet users with passwords ------
register() {  # BOARD USER PASSWORD PARTNER
  cat >"$S/$1/users.txt" <<EOF
expect >
send EU $2
expect (Y/N)
send Y
expect zip code. >
send M
expect zip code. >
send W $3
expect zip code. >
send
expect >
send EU $4
expect (Y/N)
send Y
expect zip code. >
send M
expect zip code. >
send W fwdpass
expect zip code. >
send
expect >
EOF
  LAST_OUT=$S/$1/users.out
  in_net python3 "$HERE/board_client.py" console "$S/$1/users.txt" "$S/$1/users.out" -- \
    "$XFBBC" -r -c -h 127.0.0.1 -p "${CONSOLE[$1]}" -i N0SYS -w SYSPASS ||
    fail "the console of $1 did not register the users"
}
register aaa N0USR secret N0BBB
register bbb N0OTH other N0AAA

# --- Posts -------------------------------------------------------------------------
post() {  # BOARD USER PASSWORD COMMAND TITLE BODY_LINES...
  local board=$1 out
  out=$S/$board/post-$((++POSTS)).txt
  {
    printf 'expect Callsign :\nsend %s\nexpect Password :\nsend %s\nexpect >\n' "$2" "$3"
    printf 'send %s\nexpect title\nsend %s\nexpect /EX\n' "$4" "$5"
    shift 5
    for line in "$@"; do printf 'send %s\n' "$line"; done
    printf 'send /EX\nexpect Bid:\nexpect >\nsend B\n'
  } >"$out"
  telnet_session "$board" "$out" "${out%.txt}.out"
}
POSTS=0
FROM_A="A bulletin from the first board"
FROM_B="A bulletin from the second board"
LOCAL_A="A local bulletin stays home"
DOWN_A="Posted while the partner was down"
# Body lines that look like header lines stay body text on both boards.
post aaa N0USR secret "SB NEWS @ WW" "$FROM_A" "Caf\\xe9 au lait, in Latin-1" \
  "R:991231/2359Z @:N0ZZZ.#TST.USA.NOAM a body line like a routing line" \
  "From: N0ZZZ@N0ZZZ" "To  : NEWS@ALL" "with a mark -[@] inside."
post aaa N0USR secret "SB NEWS" "$LOCAL_A" "No route: only the first board has it."
post bbb N0OTH other "SB NEWS @ WW" "$FROM_B" "Gr\\xc3\\xbc\\xc3\\x9fe from the second board."
echo "posted, $(left) s left"

# --- Both newspapers -----------------------------------------------------------------
# The records of a store, one a line: author|date|title.
records() {  # BOARD
  python3 - "$S/$1/drive/fbb/korvun/NEWS.DT1" <<'EOF'
import sys
try:
    d = open(sys.argv[1], "rb").read()
except FileNotFoundError:
    d = b""
for at in range(0, len(d) - len(d) % 102, 102):
    f = lambda o: d[at + o + 1:at + o + 1 + d[at + o]].decode("latin-1")
    print("%s|%s|%s" % (f(0), f(7), f(14)))
EOF
}
holds() {  # BOARD TITLE: how many of its articles have that title
  records "$1" | awk -F'|' -v t="$2" '$3 == t' | wc -l
}
exported() {  # BOARD: nothing waits in news.new
  ! ls "$S/$1/drive/fbb/korvun" | grep -qi -e '^news\.new$' -e '^news\.lck$'
}
running() {  # whether every board that was started still runs
  local board
  for board in aaa bbb; do
    [ -z "${PID[$board]:-}" ] || kill -0 "${PID[$board]}" 2>/dev/null || return 1
  done
}
wait_for() {  # WHAT BOARD TITLE...: until the board holds each title
  local what=$1 board=$2 title
  shift 2
  for title in "$@"; do
    while [ "$(holds "$board" "$title")" -eq 0 ] || ! exported "$board"; do
      [ "$(left)" -gt 30 ] || fail "$what: \"$title\" did not reach $board in time"
      running || fail "$what: a daemon died"
      sleep 2
    done
  done
}
wait_for "both up" aaa "$FROM_A" "$LOCAL_A" "$FROM_B"
wait_for "both up" bbb "$FROM_B" "$FROM_A"
echo "both newspapers hold both bulletins, $(left) s left"

reader() {  # BOARD ARGS...
  (cd "$S/$1/drive/work" && NEWS_DRIVE=$S/$1/drive "$BUILD/vestril" "${@:2}" </dev/null)
}
number() {  # BOARD TITLE: the article's number on that board
  records "$1" | awk -F'|' -v t="$2" '$3 == t { print NR; exit }'
}
# The same article on both: once each, the same record fields and text.
same_on_both() {  # TITLE
  local a b
  [ "$(holds aaa "$1")" -eq 1 ] || fail "\"$1\" stands $(holds aaa "$1") times on aaa"
  [ "$(holds bbb "$1")" -eq 1 ] || fail "\"$1\" stands $(holds bbb "$1") times on bbb"
  a=$(records aaa | awk -F'|' -v t="$1" '$3 == t')
  b=$(records bbb | awk -F'|' -v t="$1" '$3 == t')
  [ "$a" = "$b" ] || fail "\"$1\": $a on aaa, $b on bbb"
  reader aaa R "$(number aaa "$1")" >"$S/aaa/read.out"
  reader bbb R "$(number bbb "$1")" >"$S/bbb/read.out"
  cmp -s "$S/aaa/read.out" "$S/bbb/read.out" || fail "\"$1\" reads differently on the two boards"
}
same_on_both "$FROM_B"
same_on_both "$FROM_A"
[ "$(holds bbb "$LOCAL_A")" -eq 0 ] || fail "a bulletin without a route reached the partner"
# What bbb read of the first board's bulletin, the last one compared: its
# body lines as sent, those that look like header lines included.
has_bytes $'\r\nCaf\xe9 au lait, in Latin-1\r\nR:991231/2359Z @:N0ZZZ.#TST.USA.NOAM a body line like a routing line\r\nFrom: N0ZZZ@N0ZZZ\r\nTo  : NEWS@ALL\r\nwith a mark --[@] inside.\r\n' \
  "$S/bbb/read.out" || fail "the body of \"$FROM_A\" changed on its way: $(tr -d '\r' <"$S/bbb/read.out")"
echo "both newspapers agree, $(left) s left"

# --- One board down and back -----------------------------------------------------------
# The board logs each forward call it makes (fbblog*): bbb comes back once
# aaa has called it in vain.
calls() { cat "$S"/aaa/data/log/fbblog* 2>/dev/null | grep -ac 'CA N0BBB'; }
stop_board bbb
called=$(calls)
post aaa N0USR secret "SB NEWS @ WW" "$DOWN_A" "The partner catches up when it is back."
wait_for "partner down" aaa "$DOWN_A"
while [ "$(calls)" -le "$called" ]; do
  [ "$(left)" -gt 30 ] || fail "aaa did not call its partner while the partner was down"
  sleep 1
done
[ "$(holds bbb "$DOWN_A")" -eq 0 ] || fail "a board that was down filed an article"
start_board bbb || fail "the second board did not start again"
echo "the second board is back, $(left) s left"
wait_for "partner back" bbb "$DOWN_A"
for title in "$FROM_A" "$FROM_B" "$DOWN_A"; do same_on_both "$title"; done
[ "$(records aaa | wc -l)" -eq 4 ] || fail "aaa holds $(records aaa | wc -l) articles, not 4"
[ "$(records bbb | wc -l)" -eq 3 ] || fail "bbb holds $(records bbb | wc -l) articles, not 3"

# --- A copy of a later day ---------------------------------------------------------------
# The bulletin from aaa as bbb received it: bbb's R: line on top, aaa's
# last. Moved to the next day (as if it reached a board after midnight, or
# by a second path), it keeps the origin's date and is refused on both.
python3 - "$S/bbb/exported" "$FROM_A" "$S/copy.new" <<'EOF' || fail "no forwarded copy of \"$FROM_A\" in what bbb exported"
import datetime, re, sys
data = open(sys.argv[1], "rb").read()
title = sys.argv[2].encode()
for message in data.split(b"/EX\r\n"):
    lines = message.split(b"\r\n")
    if len(lines) > 3 and lines[1] == title:
        break
else:
    sys.exit("not found")
routing = []
for line in lines[2:]:
    if not line.startswith(b"R:"):
        break
    routing.append(line)
if len(routing) < 2 or b"@:N0BBB" not in routing[0] or b"@:N0AAA" not in routing[-1]:
    sys.exit("R: lines %r" % routing)
day = datetime.datetime.strptime(routing[0][2:8].decode(), "%y%m%d") + datetime.timedelta(days=1)
lines[2] = b"R:" + day.strftime("%y%m%d").encode() + lines[2][8:]
open(sys.argv[3], "wb").write(b"\r\n".join(lines) + b"/EX\r\n")
EOF
# The boards are stopped first: no scan of theirs runs the batch job meanwhile.
running || fail "a daemon died"
for board in aaa bbb; do stop_board "$board"; done
for board in aaa bbb; do
  d=$S/$board
  before=$(records "$board")
  : >"$d/drive/work/quirax.log"
  cp "$S/copy.new" "$d/drive/fbb/korvun/news.new"
  NEWS_DRIVE=$d/drive "$BUILD/quirax-batch" </dev/null || fail "quirax-batch on $board: status $?"
  has_bytes $'News "'"$FROM_A"$'" by N0USR  : \r\nThe article is exist.\r\n' "$d/drive/work/quirax.log" ||
    fail "the copy of a later day was not refused on $board: $(tr -d '\r' <"$d/drive/work/quirax.log")"
  [ "$(records "$board")" = "$before" ] || fail "the copy of a later day changed the newspaper of $board"
  exported "$board" || fail "news.new is still there on $board"
  if [ -x "$BUILD/newscheck" ]; then
    (cd "$d/drive/work" && NEWS_DRIVE=$d/drive "$BUILD/newscheck") >"$S/check.out" 2>&1 ||
      fail "newscheck on $board: $(cat "$S/check.out")"
  fi
done

echo "two boards end to end: passed in $((SECONDS - START)) s"
