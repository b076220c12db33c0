#!/usr/bin/env bash
# An installed tree, checked: every file of cmake/package-files.txt in its
# place and nothing else, the documents compressed, the manual pages
# readable, the forward.sys lines as the board needs them, and the installed
# programs at work on the sample store as the board runs them (the batch
# script finds its server, the PG program its reader, through the links the
# sysop makes).
#
#   install_test.sh BUILD_DIR            a --prefix install of BUILD_DIR into
#                                        a scratch directory, then the checks
#   install_test.sh --installed PREFIX   the checks of a tree that is there
#                                        (scripts/package.sh: the .deb in a
#                                        scratch root, PREFIX=ROOT/usr)
set -u
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "FAILED: $*"; exit 1; }

T=$(mktemp -d "${TMPDIR:-/tmp}/news-install.XXXXXX") || fail "no scratch directory"
trap 'rm -rf "$T"' EXIT
if [ "${1:-}" = "--installed" ]; then
  P=$(cd "${2:?usage: install_test.sh --installed PREFIX}" && pwd) || fail "no prefix $2"
else
  BUILD=$(cd "${1:?usage: install_test.sh BUILD_DIR | --installed PREFIX}" && pwd) || fail "no build $1"
  P=$T/prefix
  cmake --install "$BUILD" --prefix "$P" >"$T/install.log" 2>&1 || { cat "$T/install.log"; fail "cmake --install"; }
fi
DOC=$P/share/doc/korvun-news
# etc/ of the list: the prefix's own, or the scratch root's /etc for the
# package installed there.
E=$P
[ "${1:-}" != "--installed" ] || E=$P/..
at() { case "$1" in etc/*) printf '%s\n' "$E/$1" ;; *) printf '%s\n' "$P/$1" ;; esac; }

# Every file and link of the list, and nothing beyond it.
want=()
while read -r path arrow target; do
  case "$path" in ''|'#'*) continue ;; esac
  want+=("$path")
  if [ "$arrow" = "->" ]; then
    [ -L "$P/$path" ] || fail "not a link: $path"
    [ "$(readlink "$P/$path")" = "$target" ] || fail "$path links to $(readlink "$P/$path"), not $target"
    [ -e "$P/$path" ] || fail "dangling link: $path"
  else
    file=$(at "$path")
    [ -f "$file" ] && [ ! -L "$file" ] || fail "not installed: $path"
  fi
  case "$path" in
    bin/*|libexec/*) [ -x "$P/$path" ] || fail "not executable: $path" ;;
    *) [ ! -x "$(at "$path")" ] || fail "executable, but not a program: $path" ;;
  esac
  case "$path" in
    *.gz) gzip -t "$P/$path" || fail "not gzip: $path" ;;
  esac
done <"$SOURCE/cmake/package-files.txt"
extra=$(cd "$P" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort |
        comm -23 - <(printf '%s\n' "${want[@]}" | sort))
[ -z "$extra" ] || fail "installed beyond cmake/package-files.txt: $extra"
# Debian's rule for the documents: compressed, but the copyright and the
# examples, which a sysop copies as they are.
loose=$(cd "$DOC" && find . -type f ! -name '*.gz' ! -name copyright ! -path './examples/*')
[ -z "$loose" ] || fail "uncompressed documents: $loose"

# The pages read as man reads them.
for page in "$P"/share/man/man1/*.1.gz; do
  name=$(basename "$page" .1.gz)
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>&1) || fail "man -l $page"
  grep -q "^NAME" <<<"$out" || fail "$name.1 has no NAME section"
  grep -q "^SYNOPSIS" <<<"$out" || fail "$name.1 has no SYNOPSIS section"
done

# The forward.sys lines and the partner block: under 80 bytes; the store's
# path in lower case, the X line naming the installed batch script.
for example in forward.sys forward-partner.sys; do
  while IFS= read -r line; do
    [ ${#line} -lt 80 ] || fail "$example line of ${#line} bytes"
  done <"$DOC/examples/$example"
done
grep -q '^  C /[a-z0-9/._-]*/fbb/korvun/news\.new$' "$DOC/examples/forward.sys" ||
  fail "forward.sys has no lower-case C line"
grep -q '^X /.*/libexec/korvun-news/quirax-batch$' "$DOC/examples/forward.sys" ||
  fail "forward.sys does not run libexec/korvun-news/quirax-batch"

# The installed programs at work: the sample store in lower case as the
# board writes it, the sample NEWS.NEW as the board's news.new, the batch
# script run through a link from another directory, the PG program through
# a link in a PG directory, then the checker.
D=$T/drive
mkdir -p "$D/fbb/korvun" "$T/tool" "$T/pg"
for sample in NEWS.CFG CallSign.NOT QUIRAX.HLP; do
  cp "$DOC/examples/$sample" "$D/fbb/korvun/$sample"
done
cp "$DOC/examples/NEWS.NEW" "$D/fbb/korvun/news.new"
ln -s "$P/libexec/korvun-news/quirax-batch" "$T/tool/batch"
ln -s "$P/libexec/korvun-news/vestril-pg" "$T/pg/news"

(cd "$T/tool" && env NEWS_DRIVE="$D" TZ=GMT0 ./batch </dev/null) || fail "the installed batch script"
[ -e "$D/fbb/korvun/news.new" ] && fail "news.new was not taken in"
# NumOfNews=3 of the sample: three articles in the newspaper, two waiting,
# one refused call sign, one duplicate.
[ "$(stat -c %s "$D/fbb/korvun/NEWS.DT1" 2>/dev/null)" = 306 ] || fail "not three articles in the newspaper"
[ "$(stat -c %s "$D/fbb/korvun/NEWS.DT2" 2>/dev/null)" = 204 ] || fail "not two articles waiting"
grep -q "Not valid callsign." "$D/work/quirax.log" || fail "no refusal in the log"

out=$(cd "$T/pg" && NEWS_DRIVE="$D" ./news N0USR-0 1 3744 1 $'L\r' </dev/null)
status=$?
[ "$status" -eq 1 ] || fail "the installed PG program ended with $status"
grep -qF "| 1     | Field Day at the club station                  | N0USR  | 13-12-25 |" <<<"$out" ||
  fail "the installed PG program's list: $out"
out=$(cd "$T/pg" && NEWS_DRIVE="$D" ./news N0USR-0 1 3744 1 $'1\r' </dev/null)
grep -qF "Field Day starts Saturday" <<<"$out" || fail "the installed PG program's article: $out"

out=$(cd "$D/work" && NEWS_DRIVE="$D" "$P/bin/newscheck" -q </dev/null) || fail "newscheck: $out"
grep -qF "The store is sound." <<<"$out" || fail "newscheck: $out"

echo "installed tree $P: passed"
