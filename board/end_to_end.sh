#!/usr/bin/env bash
# The newspaper on the real board, end to end.
#
#   end_to_end.sh BUILD_DIR
#
# Installs Debian's fbb when it is missing, lays out a private board in a
# scratch directory (its store next to the board's data, in lower case),
# starts the daemon in a network namespace of its own with only loopback,
# registers a user and a sysop, sends articles over telnet (SB NEWS, SP NEWS,
# a long title, 8-bit text), waits for the board's file forward and the
# batch job it runs, checks the store with the reader (and newscheck), then
# reads the newspaper through the PG program as a user and as the sysop,
# and what is new for each user (read marks), with sessions at once and
# kills.
# The daemon is stopped by its PID. Where the machine cannot run the board
# the test says why and exits 77 (skipped). The whole run is bounded to
# under 5 minutes.
set -u
BUILD=$(cd "${1:?usage: end_to_end.sh BUILD_DIR}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/boards.sh"
START=$SECONDS
LIMIT=270  # seconds for the whole test; ctest's bound is 300

skip() { echo "SKIPPED: $*"; exit 77; }
fail() {
  echo "FAILED: $*"
  if [ -n "${S:-}" ] && [ -d "$S" ]; then
    for log in daemon.log init.log; do
      [ -f "$S/$log" ] && { echo "--- $log (end)"; tail -c 1500 "$S/$log"; echo; }
    done
    [ -f "$S/drive/work/quirax.log" ] && { echo "--- quirax.log"; tr -d '\r' <"$S/drive/work/quirax.log" | tail -30; }
    [ -n "${LAST_OUT:-}" ] && [ -f "$LAST_OUT" ] && { echo "--- $(basename "$LAST_OUT") (end)"; tr -d '\r' <"$LAST_OUT" | tail -40; }
  fi
  exit 1
}
left() { echo $((LIMIT - (SECONDS - START))); }

for program in quirax vestril vestril-pg quirax-batch; do
  [ -x "$BUILD/$program" ] || fail "$BUILD/$program is not built"
done

# --- What the machine must offer ---------------------------------------------
# The install gets at most two minutes of the five: the board itself needs
# up to two and a half (one export comes within 90 seconds).
need_board iconv

# --- A private board in a scratch directory ------------------------------------
# The board lower-cases the connect path, and keeps 79 bytes of each line of
# forward.sys: a short lower-case base.
base=${TMPDIR:-/tmp}
case $base in *[A-Z]*) base=/tmp ;; esac
S=$base/board-e2e-$$-$RANDOM
[ ${#S} -lt 40 ] || S=/tmp/board-e2e-$$-$RANDOM
mkdir "$S" || fail "cannot make $S"
PID=
cleanup() {
  if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then
    kill -TERM "$PID" 2>/dev/null
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$PID" 2>/dev/null || break; sleep 0.5; done
    kill -KILL "$PID" 2>/dev/null
  fi
  [ -n "${KEEP_SCRATCH:-}" ] && { echo "scratch kept: $S"; return; }
  rm -rf "$S"
}
trap cleanup EXIT

lay_out_board "$S" N0BBS 6300
printf '01 KORVUN\n' >"$S/conf/bbs.sys"
DRIVE=$S/drive
STORE=$DRIVE/fbb/korvun

# The newspaper's forward block and the batch job after it, as shipped; the
# board's commands are reached through short links in the scratch directory.
ln -s "$BUILD/quirax-batch" "$S/bin/quirax-batch"
ln -s "$BUILD/vestril-pg" "$S/pg/news"
sed -e "s|^  C .*|  C $STORE/news.new|" -e "s|^X .*|X $S/bin/quirax-batch|" \
  "$BUILD/board/forward.sys" >"$S/conf/forward.sys"
while IFS= read -r line; do
  [ ${#line} -lt 80 ] || fail "forward.sys line of ${#line} bytes: $line"
done <"$S/conf/forward.sys"
grep -q "^  C $STORE/news.new\$" "$S/conf/forward.sys" || fail "no connect line in forward.sys"

export FBBCONF=$S/conf/fbb.conf
export NEWS_DRIVE=$DRIVE

# --- First start: the data files --------------------------------------------------
first_start "$S"

# --- The daemon, alone on its own loopback -----------------------------------------
(cd "$S" && exec unshare --net sh -c 'ip link set lo up && exec "$0"' "$XFBBD" \
  </dev/null >"$S/daemon.log" 2>&1) &
PID=$!
ready=
for _ in $(seq 1 40); do
  sleep 0.5
  kill -0 "$PID" 2>/dev/null || break
  [ "$(stat -c %s "$S/daemon.log")" -lt 5000000 ] || fail "the daemon writes a huge log"
  ports=$(nsenter --net="/proc/$PID/ns/net" ss -ltn 2>/dev/null)
  if grep -q ':6300 ' <<<"$ports" && grep -q ':3286 ' <<<"$ports"; then
    ready=1
    break
  fi
done
[ -n "$ready" ] || skip "the board did not start here ($(tail -c 300 "$S/daemon.log" | tr '\n' ' '))"
[ "$(cat "/proc/$PID/comm")" = xfbbd ] || fail "PID $PID is not the daemon"
echo "board running, PID $PID, $(left) s left"

in_board() { timeout "$(left)" nsenter --net="/proc/$PID/ns/net" "$@"; }
telnet_session() {  # SCRIPT OUT
  LAST_OUT=$2
  in_board python3 "$HERE/board_client.py" telnet 6300 "$1" "$2" ||
    fail "telnet session $(basename "$1") did not go as scripted"
}

# --- Users: the sysop's console registers a user, and a sysop (flag S) -----------
cat >"$S/users.txt" <<'EOF'
expect >
send EU N0USR
expect (Y/N)
send Y
expect zip code. >
send M
expect zip code. >
send W secret
expect zip code. >
send N Tester
expect zip code. >
send
expect >
send EU N0OPS
expect (Y/N)
send Y
expect zip code. >
send S
expect zip code. >
send M
expect zip code. >
send W opspass
expect zip code. >
send
expect >
EOF
LAST_OUT=$S/users.out
in_board python3 "$HERE/board_client.py" console "$S/users.txt" "$S/users.out" -- \
  "$XFBBC" -r -c -h 127.0.0.1 -i N0SYS -w SYSPASS || fail "the console did not register the users"

# --- Articles over telnet -------------------------------------------------------
# The private one first: the board exports private mail ahead of bulletins,
# so the newspaper's order is the same whether both go out in one export or
# a minute boundary falls between them and each goes in one of its own.
LONG_TITLE="A rather long title that goes on past what the board keeps of a title"
cat >"$S/send.txt" <<EOF
expect Callsign :
send N0USR
expect Password :
send secret
expect >
send SP NEWS
expect title
send $LONG_TITLE
expect /EX
send A private one,
send with a mark -[@] inside.
send /EX
expect Mid:
expect >
send SB NEWS
expect title
send First article of the day
expect /EX
send Caf\\xe9 au lait, in Latin-1
send Gr\\xc3\\xbc\\xc3\\x9fe in UTF-8, and bytes \\xc4\\xcd\\xb3
send /EX
expect Bid:
expect >
send B
EOF
TODAY=$(date -u +%y%m%d)
telnet_session "$S/send.txt" "$S/send.out"
echo "articles sent, $(left) s left"

# --- The board's export and the batch job ---------------------------------------
# The file forward runs once a minute; the X line after the block runs the
# batch job right after it. Wait, bounded, until both articles are filed.
records() { [ -f "$STORE/NEWS.DT1" ] && echo $(($(stat -c %s "$STORE/NEWS.DT1") / 102)) || echo 0; }
while [ "$(records)" -lt 2 ] || [ -e "$STORE/news.new" ]; do
  [ "$(left)" -gt 40 ] || fail "the articles did not reach the newspaper in time ($(records) filed)"
  kill -0 "$PID" 2>/dev/null || fail "the daemon died"
  sleep 2
done
echo "both articles filed, $(left) s left"
ls "$STORE" | grep -qi '^news\.new$' && fail "news.new is still there"
ls "$STORE" | grep -qi '^news\.lck$' && fail "news.lck is still there"

# The store, field by field: private mail comes first in an export, then
# bulletins; the board keeps 60 bytes of a title; the date is the R: line's,
# the UTC date.
field() {  # RECORD OFFSET: the field's text (a length byte, then its characters)
  python3 -c 'import sys
d = open(sys.argv[1], "rb").read()
at = int(sys.argv[2]) * 102 + int(sys.argv[3])
sys.stdout.buffer.write(d[at + 1:at + 1 + d[at]] + b"|")' "$STORE/NEWS.DT1" "$1" "$2"
}
check_record() {  # RECORD AUTHOR TITLE
  local author date title
  author=$(field "$1" 0) date=$(field "$1" 7) title=$(field "$1" 14)
  [ "$author" = "$2|" ] || fail "record $(($1 + 1)): author '$author', not '$2'"
  [ "$date" = "$TODAY|" ] || [ "$date" = "$(date -u +%y%m%d)|" ] ||
    fail "record $(($1 + 1)): date '$date', not the UTC date $TODAY"
  [ "$title" = "$3|" ] || fail "record $(($1 + 1)): title '$title'"
}
check_record 0 "N0USR " "${LONG_TITLE:0:60}"
check_record 1 "N0USR " "First article of the day"

reader() { (cd "$DRIVE/work" && "$BUILD/vestril" "$@" </dev/null); }
listing=$(reader L | iconv -f CP437 -t UTF-8)
grep -qF "│ 1     │ ${LONG_TITLE:0:46} │ N0USR  │ ${TODAY:4:2}-${TODAY:2:2}-${TODAY:0:2} │" <<<"$listing" ||
  fail "the reader's list lacks article 1: $listing"
grep -qF "│ 2     │ First article of the day" <<<"$listing" || fail "the reader's list lacks article 2"
reader R 2 >"$S/read2.out"
has_bytes $'Caf\xe9 au lait, in Latin-1\r\n' "$S/read2.out" || fail "Latin-1 text changed on its way"
has_bytes $'Gr\xc3\xbc\xc3\x9fe in UTF-8, and bytes \xc4\xcd\xb3\r\n' "$S/read2.out" ||
  fail "UTF-8 text changed on its way"
reader R 1 >"$S/read1.out"
has_bytes $'with a mark --[@] inside.\r\n' "$S/read1.out" || fail "the mark in a body was not kept apart"
if [ -x "$BUILD/newscheck" ]; then
  (cd "$DRIVE/work" && "$BUILD/newscheck") >"$S/check.out" 2>&1 ||
    fail "newscheck: $(cat "$S/check.out")"
fi
echo "store checked, $(left) s left"

# --- Reading through the PG program, as a user -----------------------------------
cat >"$S/user.txt" <<'EOF'
expect Callsign :
send N0USR
expect Password :
send secret
expect >
send NEWS
expect Newspaper (L, R n, Q) >
send L
expect +=======+
expect +=======+
expect +=======+
expect Newspaper (L, R n, Q) >
send 2
expect (END TEXT NEWS)
expect Newspaper (L, R n, Q) >
send K 1
expect Only the sysop may kill articles.
expect Newspaper (L, R n, Q) >
send Q
expect >
send PG NEWS R 1
expect (END TEXT NEWS)
expect Newspaper (L, R n, Q) >
send
expect >
send B
EOF
telnet_session "$S/user.txt" "$S/user.out"
seen=$S/user.out
# What the user sees: the board's CR LF lines, the frame in ASCII, the
# users' bytes unchanged.
has_bytes $'\r\nVESTRA L    = read list messages.\r\n' "$seen" || fail "no help on the first call"
has_bytes $'\r\n| NUM.# |                     TITLE                      | AUTHER |   DATE   |\r\n' "$seen" ||
  fail "no table heading"
has_bytes "| 1     | ${LONG_TITLE:0:46} | N0USR  | ${TODAY:4:2}-${TODAY:2:2}-${TODAY:0:2} |"$'\r\n' "$seen" ||
  fail "no row for article 1"
has_bytes $'\r\nCaf\xe9 au lait, in Latin-1\r\nGr\xc3\xbc\xc3\x9fe in UTF-8, and bytes \xc4\xcd\xb3\r\n' "$seen" ||
  fail "the article's text did not reach the user unchanged"
has_bytes $'\r\nwith a mark --[@] inside.\r\n' "$seen" || fail "article 1 through PG NEWS R 1"
grep -qaF $'\r\r' "$seen" && fail "doubled CR in what the user sees"
# Every answer in the newspaper ends with its prompt; leaving gives the
# board's own back.
[ "$(grep -caF $'Newspaper (L, R n, Q) >\r' "$seen")" -eq 5 ] ||
  fail "the newspaper's prompt is not after each of its five answers"
[ "$(records)" -eq 2 ] || fail "a user's K changed the newspaper"

# --- As a sysop: K works ------------------------------------------------------------
cat >"$S/sysop.txt" <<'EOF'
expect Callsign :
send N0OPS
expect Password :
send opspass
expect >
send NEWS K 1
expect OK deleting message 1
expect Newspaper (L, R n, Q) >
send L
expect First article of the day
expect +=======+
expect Newspaper (L, R n, Q) >
send BYE
expect >
send B
EOF
telnet_session "$S/sysop.txt" "$S/sysop.out"
[ "$(records)" -eq 1 ] || fail "the sysop's K did not delete (records: $(records))"
check_record 0 "N0USR " "First article of the day"
grep -qaF "| 1     | First article of the day" "$S/sysop.out" || fail "the list after K"
if [ -x "$BUILD/newscheck" ]; then
  (cd "$DRIVE/work" && "$BUILD/newscheck") >"$S/check.out" 2>&1 ||
    fail "newscheck after K: $(cat "$S/check.out")"
fi

# --- What is new for each user, through the real board ---------------------------
# The marks N0USR made above are cleared the sysop's way; then two articles
# (one holding the board's $ codes) and a waiting one, filed by the server.
"$BUILD/vestril-pg" --forget N0USR-3 >"$S/forget.out" 2>&1 ||
  fail "vestril-pg --forget: $(cat "$S/forget.out")"
grep -qx "Read marks of N0USR cleared." "$S/forget.out" || fail "forget said: $(cat "$S/forget.out")"
DOLLARS='Costs $5: $I $% $1 $123_K1AB $$ end'
message() {  # BID AUTHOR TITLE BODY: one more message for NEWS.NEW, as the board writes it
  printf 'SB NEWS < %s $%s_N0BBS\r\n%s\r\nR:%s/2332Z @:N0BBS.#TST.USA.NOAM #:%s [Testville] $:%s_N0BBS\r\n\r\nFrom: %s@N0BBS.#TST.USA.NOAM\r\nTo  : NEWS@\r\n\r\n%s\r\n/EX\r\n' \
    "$2" "$1" "$3" "$TODAY" "$1" "$1" "$2" "$4" >>"$S/news.part"
}
put_incoming() { mv "$S/news.part" "$STORE/news.new"; }  # whole, as the board leaves it
printf 'NumOfNews=3\r\nVerbose=ON\r\n' >"$STORE/NEWS.CFG"
message 201 N0AAA 'Dollar codes' "$DOLLARS"
message 202 N0BBB 'Third one' 'third'
message 203 N0CCC 'Fourth one' 'fourth'
put_incoming
(cd "$DRIVE/work" && "$BUILD/quirax" >/dev/null 2>&1) || fail "the batch job failed"
[ "$(records)" -eq 3 ] || fail "the newspaper holds $(records) articles, not 3"

new_session() {  # USER PASSWORD NAME STEPS...: a session with these steps
  local user=$1 password=$2 name=$3
  shift 3
  {
    printf 'expect Callsign :\nsend %s\nexpect Password :\nsend %s\nexpect >\n' "$user" "$password"
    printf '%s\n' "$@"
    printf 'send B\n'
  } >"$S/$name.txt"
  telnet_session "$S/$name.txt" "$S/$name.out"
}
PROMPT='expect Newspaper (L, R n, Q) >'
TABLE=('expect +=======+' 'expect +=======+' 'expect +=======+' "$PROMPT")
# N0USR reads two of the three, leaves, and comes back to one new.
new_session N0USR secret marks1 'send NEWS' \
  'expect 3 new articles for you: N reads the next, LN lists them.' "$PROMPT" \
  'send N' 'expect (END TEXT NEWS)' "$PROMPT" 'send N' 'expect (END TEXT NEWS)' "$PROMPT" \
  'send Q' 'expect >' 'send NEWS' 'expect 1 new article for you: N reads it, LN lists it.' \
  "$PROMPT" 'send LN' "${TABLE[@]}" 'send Q' 'expect >'
has_bytes $'\r\n'"$DOLLARS"$'\r\n' "$S/marks1.out" ||
  fail "the article's \$ codes did not reach the user as written"
grep -qaF "Dollar codes " "$S/marks1.out" || fail "N did not show the second article"
relist=$(sed -n '/1 new article for you/,$p' "$S/marks1.out" | tr -d '\r')
grep -qF "| 3     | Third one " <<<"$relist" || fail "LN lacks the new article: $relist"
grep -qE '^\| [12] ' <<<"$relist" && fail "LN shows articles already read: $relist"
# N0OPS has read none of them.
new_session N0OPS opspass marks2 'send NEWS' 'expect 3 new articles for you' "$PROMPT" \
  'send Q' 'expect >'

# A deletion and a promotion between visits: the first article goes, the
# waiting one comes; N0USR has read the first two, so two are new.
(cd "$DRIVE/work" && "$BUILD/quirax" K 1 >/dev/null 2>&1) || fail "quirax K 1 failed"
[ "$(records)" -eq 3 ] || fail "no promotion after quirax K 1 ($(records) articles)"
new_session N0USR secret marks3 'send NEWS' 'expect 2 new articles for you' "$PROMPT" \
  'send LN' "${TABLE[@]}" 'send Q' 'expect >'
relist=$(sed -n '/2 new articles for you/,$p' "$S/marks3.out" | tr -d '\r')
grep -qF "| 2     | Third one " <<<"$relist" && grep -qF "| 3     | Fourth one " <<<"$relist" ||
  fail "LN after the deletion and the promotion: $relist"
grep -qF "| 1     | Dollar codes" <<<"$relist" && fail "LN shows the article read before it moved"
new_session N0OPS opspass marks4 'send NEWS' 'expect 3 new articles for you' "$PROMPT" \
  'send Q' 'expect >'
echo "read marks through the board checked, $(left) s left"

# Users at once, the batch job and the reader's kill beside them, and the
# PG program killed under the board while they run; marks and store sound
# after. The kills may cut the sessions short: only what they leave counts.
# The board runs the PG program through a wrapper that kills it
# part way (after 1 to 30 ms, by the wrapper's PID) in many of its runs.
cat >"$S/news-dies" <<WRAP
#!/bin/sh
timeout -s KILL "\$(printf '0.%03d' \$((\$\$ % 30 + 1)))" "$BUILD/vestril-pg" "\$@"
status=\$?
[ \$status -eq 137 ] && echo killed >>"$S/killed"
exit \$status
WRAP
chmod 755 "$S/news-dies"
ln -sfn "$S/news-dies" "$S/pg/news"
# Each line enters afresh and an empty line leaves: the same steps whether
# a run was killed (the user is back at the board) or not.
busy_steps=()
for command in N LN N 2 N L N; do busy_steps+=("send NEWS $command" 'expect >' 'send' 'expect >'); done
sessions=()
for who in "N0USR secret" "N0OPS opspass"; do
  set -- $who
  {
    printf 'expect Callsign :\nsend %s\nexpect Password :\nsend %s\nexpect >\n' "$1" "$2"
    printf '%s\n' "${busy_steps[@]}" 'send B'
  } >"$S/busy-$1.txt"
  in_board python3 "$HERE/board_client.py" telnet 6300 "$S/busy-$1.txt" "$S/busy-$1.out" &
  sessions+=($!)
done
message 204 N0DDD 'Fifth one' 'fifth'
message 205 N0EEE 'Sixth one' 'sixth'
put_incoming
(cd "$DRIVE/work" && exec "$BUILD/quirax" >/dev/null 2>&1) &
batch=$!
(cd "$DRIVE/work" && "$BUILD/vestril" K 1 >/dev/null 2>&1)
kill -KILL "$batch" 2>/dev/null
wait "$batch" 2>/dev/null
for session in "${sessions[@]}"; do wait "$session"; done
ln -sfn "$BUILD/vestril-pg" "$S/pg/news"
kill -0 "$PID" 2>/dev/null || fail "the daemon died under the PG program's kills"
echo "sessions at once: $(cat "$S/killed" 2>/dev/null | wc -l) PG runs killed under the board"
# The next batch job mends what a killed one left.
(cd "$DRIVE/work" && "$BUILD/quirax" >/dev/null 2>&1) || fail "the batch job after the kills failed"
if [ -x "$BUILD/newscheck" ]; then
  (cd "$DRIVE/work" && "$BUILD/newscheck") >"$S/check.out" 2>&1 ||
    fail "newscheck after the kills: $(cat "$S/check.out")"
  grep -qE "^Read marks of the board's users \(MARKS\): [0-9]+ sound, 0 damaged$" "$S/check.out" ||
    fail "marks after the kills: $(cat "$S/check.out")"
fi
for file in "$STORE"/MARKS/*; do
  [ "$(stat -c %a "$file")" = 600 ] || fail "$file is mode $(stat -c %a "$file")"
done
[ "$(stat -c %a "$STORE/MARKS")" = 700 ] || fail "MARKS is mode $(stat -c %a "$STORE/MARKS")"
new_session N0USR secret marks5 'send NEWS' 'expect for you' "$PROMPT" 'send N' "$PROMPT" \
  'send Q' 'expect >'

kill -0 "$PID" 2>/dev/null || fail "the daemon died"
echo "board end to end: passed in $((SECONDS - START)) s"
