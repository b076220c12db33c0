#!/usr/bin/env bash
# Builds the Debian package and checks it.
#
#   scripts/package.sh           build build-package/korvun-news_*.deb, run lintian
#   scripts/package.sh --check   also install it with dpkg -i, try the installed
#                                programs, and remove it with dpkg -r (root only;
#                                refused when the package is already installed)
#
# The package is built from a Release build configured for /usr. lintian is
# installed when it is missing. Ends with status 0 only when lintian reports
# no error (and, with --check, the install and the removal were clean).
set -euo pipefail
cd "$(dirname "$0")/.."
check=
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: scripts/package.sh [--check]" >&2; exit 2 ;;
esac

bash scripts/setup.sh
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
command -v dpkg-shlibdeps >/dev/null || {
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq dpkg-dev >/dev/null
}
command -v lintian >/dev/null || {
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq lintian >/dev/null
}

build=build-package
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/*.deb)
echo "package: $deb"
dpkg-deb --field "$deb"
dpkg-deb --contents "$deb" | awk '{print $1, $2, $6}'

echo "--- lintian"
report=$(lintian --tag-display-limit 0 "$deb" 2>&1) || true
printf '%s\n' "$report"
if grep -q '^E:' <<<"$report"; then
  echo "lintian reports errors" >&2
  exit 1
fi
echo "lintian: no errors"

[ -n "$check" ] || exit 0

echo "--- dpkg -i / dpkg -r"
[ -z "$sudo" ] || { echo "--check needs root" >&2; exit 1; }
if dpkg-query -W -f='${Status}' korvun-news 2>/dev/null | grep -q 'installed'; then
  echo "korvun-news is installed on this machine already; --check would remove it" >&2
  exit 1
fi
dpkg -i "$deb"
trap 'dpkg -r korvun-news >/dev/null 2>&1 || true' EXIT
for program in quirax vestril newscheck vestril-pg quirax-batch; do
  [ -x "/usr/bin/$program" ] || { echo "not installed: /usr/bin/$program" >&2; exit 1; }
  man -w "$program" >/dev/null || { echo "no manual page: $program" >&2; exit 1; }
done
# The installed server and reader on the sample drive.
scratch=$(mktemp -d)
cp -r examples/drive "$scratch/drive"
mkdir -p "$scratch/drive/work"
(cd "$scratch/drive/work" && NEWS_DRIVE="$scratch/drive" quirax </dev/null >/dev/null)
(cd "$scratch/drive/work" && NEWS_DRIVE="$scratch/drive" vestril L </dev/null) | grep -q '1     ' ||
  { echo "the installed programs did not file the sample" >&2; exit 1; }
rm -rf "$scratch"
dpkg -r korvun-news
trap - EXIT
left=$(dpkg -L korvun-news 2>/dev/null | grep -v '^/\.$' || true)
for program in quirax vestril newscheck vestril-pg quirax-batch; do
  [ ! -e "/usr/bin/$program" ] || { echo "left after removal: /usr/bin/$program" >&2; exit 1; }
done
[ ! -d /usr/share/doc/korvun-news ] || { echo "left after removal: /usr/share/doc/korvun-news" >&2; exit 1; }
[ -z "$left" ] || { echo "dpkg still lists: $left" >&2; exit 1; }
echo "dpkg -i and dpkg -r: clean"
