#!/usr/bin/env bash
# Renders each manual page as man and lintian do and fails on any warning.
# Also checks that the texts a script may meet stand in the pages as the
# programs write them.
set -u
command -v man >/dev/null && command -v groff >/dev/null || { echo "no man or groff: skipped"; exit 77; }
status=0
for page in "$@"; do
  for device in utf8 ascii; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -T"$device" -Z "./$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
      echo "$page ($device): $warnings"
      status=1
    fi
  done
done

# name|text: the page must hold the text (roff's \- and \e read as - and \).
while IFS='|' read -r page text; do
  [ -f "$page" ] || continue
  plain=$(sed -e 's/\\-/-/g' -e 's/\\e/\\/g' -e 's/\\(lq/"/g' "$page")
  if ! grep -qF -- "$text" <<<"$plain"; then
    echo "$page lacks: $text"
    status=1
  fi
done <<'TEXTS'
quirax.1|\FBB\KORVUN\NEWS.CFGNot found.
quirax.1|\FBB\KORVUN\CallSign.NOTError not found.
quirax.1|Help not found.
quirax.1|Specify the number to delete:
quirax.1|Number ERROR...
quirax.1|OK deleting message
quirax.1|Newspaper is empty.
quirax.1|ERROR... the message is wrong.
quirax.1|Accept.
quirax.1|Not valid callsign.
quirax.1|The article is exist.
quirax.1|Accepted article bat waiting (Full newpaper).
quirax.1|Actived.
quirax.1|Waiting.
quirax.1|Locked.
quirax.1|Press any key to continue . . .
quirax.1|NEWS_DRIVE
vestril.1|Write the number to read:
vestril.1|Specify the number to delete:
vestril.1|Number ERROR...
vestril.1|OK deleting message
vestril.1|Newspaper is empty.
vestril.1|Press any key to continue . . .
vestril.1|NEWS_DRIVE
vestril-pg.1|Only the sysop may kill articles.
vestril-pg.1|The newspaper is not available now.
vestril-pg.1|Newspaper (L, R n, Q) >
vestril-pg.1|/usr/libexec/korvun-news/vestril-pg
quirax-batch.1|X /usr/libexec/korvun-news/quirax-batch
quirax.1|NEWS_CHARSET
quirax.1|--version
vestril.1|NEWS_CHARSET
vestril.1|--version
newscheck.1|--version
TEXTS

# Every installed path that a page or a document names is one the package
# ships (cmake/package-files.txt), or a directory of one; the board's own
# paths (its PG directory under /usr/lib) are the board's.
root=$(cd "$(dirname "$0")/.." && pwd)
shipped=$(grep -v -e '^#' -e '^$' "$root/cmake/package-files.txt" | sed 's/ -> .*//; s|^|/usr/|')
for file in "$@" "$root/README.md" "$root"/doc/*.md; do
  [ -f "$file" ] || continue
  for path in $(sed -e 's/\\-/-/g' -e 's/\\e//g' "$file" | grep -o '/usr/[A-Za-z0-9_./-]*[A-Za-z0-9_]' | sort -u); do
    case "$path" in /usr/lib/*) continue ;; esac
    if ! grep -qxF -- "$path" <<<"$shipped" && ! grep -qF -- "$path/" <<<"$shipped"; then
      echo "$(basename "$file") names $path, which the package does not ship"
      status=1
    fi
  done
done
[ "$status" -eq 0 ] && echo "manual pages: no warnings, every message present"
exit "$status"
