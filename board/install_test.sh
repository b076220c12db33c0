#!/usr/bin/env bash
# A --prefix install into a scratch directory: every file in its place, the
# manual pages readable, and the installed programs working from there as
# the board runs them (the batch script finds its server, the PG program its
# reader, through the links the sysop makes).
#
#   install_test.sh BUILD_DIR
set -u
BUILD=$(cd "${1:?usage: install_test.sh BUILD_DIR}" && pwd)
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "FAILED: $*"; exit 1; }

T=$(mktemp -d "${TMPDIR:-/tmp}/news-install.XXXXXX") || fail "no scratch directory"
trap 'rm -rf "$T"' EXIT
P=$T/prefix

cmake --install "$BUILD" --prefix "$P" >"$T/install.log" 2>&1 || { cat "$T/install.log"; fail "cmake --install"; }

want=(bin/quirax bin/vestril bin/vestril-pg bin/quirax-batch
      share/man/man1/quirax.1.gz share/man/man1/vestril.1.gz
      share/man/man1/vestril-pg.1.gz share/man/man1/quirax-batch.1.gz
      share/doc/korvun-news/README.md share/doc/korvun-news/copyright
      share/doc/korvun-news/changelog.gz share/doc/korvun-news/examples/forward.sys)
if [ -x "$BUILD/newscheck" ]; then
  want+=(bin/newscheck share/man/man1/newscheck.1.gz)
fi
for sample in NEWS.CFG CallSign.NOT QUIRAX.HLP; do
  [ -f "$SOURCE/examples/drive/FBB/KORVUN/$sample" ] && want+=("share/doc/korvun-news/examples/$sample")
done
for file in "${want[@]}"; do
  [ -f "$P/$file" ] || fail "not installed: $file"
done
for program in quirax vestril vestril-pg quirax-batch; do
  [ -x "$P/bin/$program" ] || fail "not executable: bin/$program"
done
# Nothing but these: no stray build files in the tree.
extra=$(cd "$P" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "${want[@]}" | sort))
[ -z "$extra" ] || fail "installed beyond the list: $extra"

# The pages read as man reads them.
for page in "$P"/share/man/man1/*.1.gz; do
  name=$(basename "$page" .1.gz)
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>&1) || fail "man -l $page"
  grep -q "^NAME" <<<"$out" || fail "$name.1 has no NAME section"
  grep -q "^SYNOPSIS" <<<"$out" || fail "$name.1 has no SYNOPSIS section"
done

# The forward.sys lines: under 80 bytes, the store's path in lower case.
while IFS= read -r line; do
  [ ${#line} -lt 80 ] || fail "forward.sys line of ${#line} bytes"
done <"$P/share/doc/korvun-news/examples/forward.sys"

# The installed pair at work: a store in lower case as the board writes it,
# the batch script run through a link from another directory, the PG
# program through a link in a PG directory.
D=$T/drive
mkdir -p "$D/fbb/korvun" "$T/tool" "$T/pg"
if [ -f "$P/share/doc/korvun-news/examples/NEWS.CFG" ]; then
  cp "$P/share/doc/korvun-news/examples/NEWS.CFG" "$D/fbb/korvun/NEWS.CFG"
else
  printf 'NumOfNews=10\r\nVerbose=OFF\r\n' >"$D/fbb/korvun/NEWS.CFG"
fi
printf 'N9BAD\r\n' >"$D/fbb/korvun/CallSign.NOT"
printf '%s\r\n' "SB NEWS < N0USR \$101_N0BBS" "Installed and running" \
  "R:261222/0300Z @:N0BBS.#TST.USA.NOAM #:101 [Testville] \$:101_N0BBS" "" \
  "From: N0USR@N0BBS.#TST.USA.NOAM" "To  : NEWS@" "" "It works." "/EX" >"$D/fbb/korvun/news.new"
ln -s "$P/bin/quirax-batch" "$T/tool/batch"
ln -s "$P/bin/vestril-pg" "$T/pg/news"

(cd "$T/tool" && env NEWS_DRIVE="$D" TZ=GMT0 ./batch </dev/null) || fail "the installed batch script"
[ -e "$D/fbb/korvun/news.new" ] && fail "news.new was not taken in"
[ "$(stat -c %s "$D/fbb/korvun/NEWS.DT1" 2>/dev/null)" = 102 ] || fail "no article in the newspaper"
grep -q "Installed and running" "$D/work/quirax.log" || fail "no news line in the log"

out=$(cd "$T/pg" && NEWS_DRIVE="$D" ./news N0USR-0 1 3744 1 $'L\r' </dev/null)
status=$?
[ "$status" -eq 1 ] || fail "the installed PG program ended with $status"
grep -qF "| 1     | Installed and running                          | N0USR  | 22-12-26 |" <<<"$out" ||
  fail "the installed PG program's list: $out"
out=$(cd "$T/pg" && NEWS_DRIVE="$D" ./news N0USR-0 1 3744 1 $'1\r' </dev/null)
grep -qF "It works." <<<"$out" || fail "the installed PG program's article: $out"

echo "install into a scratch prefix: passed"
