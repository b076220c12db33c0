#!/usr/bin/env bash
# Builds the Debian package and checks it, without touching the machine's
# own packages: an installed korvun-news stays as it is, and another apt or
# dpkg run may go on meanwhile.
#
#   scripts/package.sh           build build-package/korvun-news_*.deb, check its
#                                control fields and contents (dpkg-deb) and run
#                                lintian
#   scripts/package.sh --check   also install it with dpkg into a scratch root
#                                (dpkg --root), check the installed tree and run
#                                the programs there (board/install_test.sh),
#                                then purge it and check that nothing is left
#                                (root only: dpkg sets the files' owners)
#
# The package is built from a Release build configured for /usr. dpkg-dev
# and lintian are installed when missing (scripts/setup.sh waits for the
# package manager's lock). Ends with status 0 only when every check passed
# and lintian reports no error and no warning.
set -euo pipefail
cd "$(dirname "$0")/.."
check=
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: scripts/package.sh [--check]" >&2; exit 2 ;;
esac
fail() { echo "package: $*" >&2; exit 1; }
if [ -n "$check" ] && [ "$(id -u)" -ne 0 ]; then fail "--check needs root"; fi

bash scripts/setup.sh dpkg-dev lintian

build=build-package
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/*.deb)
echo "package: $deb"

# Control fields.
dpkg-deb --field "$deb"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = korvun-news ] || fail "Package is $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is $(field Architecture)"
[ "$(field Section)" = hamradio ] || fail "Section is $(field Section)"
grep -q 'libc6' <<<"$(field Depends)" || fail "Depends names no libc6: $(field Depends)"
[ "$build/$(field Package)_$(field Version)_$(field Architecture).deb" = "$deb" ] ||
  fail "the file name does not follow the fields: $deb"

# Contents: exactly the list, owned by root, everything below /usr but the
# logrotate rule, a conffile.
contents=$(dpkg-deb --contents "$deb")
printf '%s\n' "$contents" | awk '{ print $1, $2, $6, $7, $8 }'
! grep -v ' root/root ' <<<"$contents" || fail "files not owned by root/root"
listed=$(awk '$6 !~ /\/$/ { p = $6; sub(/^\.\/usr\//, "", p); sub(/^\.\//, "", p); print p (NF >= 8 ? " -> " $8 : "") }' \
             <<<"$contents")
wanted=$(grep -v -e '^#' -e '^$' cmake/package-files.txt)
diff <(sort <<<"$wanted") <(sort <<<"$listed") >&2 ||
  fail "contents differ from cmake/package-files.txt (< the list, > the package)"
! awk '{ print $6 }' <<<"$contents" | grep -v -e '^\./$' -e '^\./usr/' -e '^\./etc/$' \
    -e '^\./etc/logrotate\.d/' || fail "files outside /usr and the logrotate rule"

echo "--- lintian"
report=$(lintian --tag-display-limit 0 "$deb" 2>&1) || true
printf '%s\n' "$report"
if grep -q '^[EW]:' <<<"$report"; then fail "lintian reports errors or warnings"; fi
echo "lintian: no errors, no warnings"

[ -n "$check" ] || exit 0

echo "--- dpkg --root: install, check, remove"
root=$(mktemp -d "${TMPDIR:-/tmp}/korvun-news-root.XXXXXX")
trap 'rm -rf "$root"' EXIT
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
: >"$admin/available"
# The scratch database knows the packages this one depends on, as this
# machine has them (read from its database, never changed), so dpkg checks
# the dependencies against the machine and nothing else.
depends=$(field Depends | tr ',|' '\n\n' | sed 's/(.*)//; s/:.*//; s/ //g' | sort -u)
for package in $depends; do
  dpkg-query -s "$package" 2>/dev/null || fail "this machine lacks $package, which the package depends on"
  echo
done >"$admin/status"
# --path-include: a slim image's dpkg.cfg that leaves out manual pages or
# documents must not hide them from the check.
dpkg_root() { dpkg --root="$root" --log=/dev/null --path-include='/*' "$@"; }
dpkg_root -i "$deb" >"$root/dpkg.log" 2>&1 || { cat "$root/dpkg.log"; fail "dpkg --root -i"; }
[ "$(dpkg-query --admindir="$admin" -W -f='${Status}' korvun-news)" = "install ok installed" ] ||
  fail "not installed in the scratch root"
bash board/install_test.sh --installed "$root/usr" || fail "the installed tree"
grep -qx /etc/logrotate.d/korvun-news "$admin/info/korvun-news.conffiles" ||
  fail "the logrotate rule is no conffile"
# Purged: the conffile goes too.
dpkg_root -P korvun-news >"$root/dpkg.log" 2>&1 || { cat "$root/dpkg.log"; fail "dpkg --root -P"; }
left=$(cd "$root" && find . -path ./var -prune -o \( -type f -o -type l \) ! -name dpkg.log -print)
[ -z "$left" ] || fail "left after dpkg -P: $left"
[ ! -d "$root/usr/share/doc/korvun-news" ] || fail "left after dpkg -P: /usr/share/doc/korvun-news"
echo "dpkg --root -i and -P: clean"
