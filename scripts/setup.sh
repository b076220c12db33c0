#!/usr/bin/env bash
# Installs what the build and the tests need, when it is missing, and says
# first on standard error what it installs (every package apt brings with
# it) and what it upgrades.
#
#   bash scripts/setup.sh                  # the build's and the tests' needs
#   bash scripts/setup.sh lintian clang    # also these Debian packages
#
# Another apt or dpkg run (an unattended upgrade, a build beside this one)
# may hold the package manager's lock: then the install waits for it, up to
# NEWS_APT_WAIT seconds (600 by default), instead of failing at once.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v iconv >/dev/null || need+=(libc-bin)
for package in "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' ok installed$' || need+=("$package")
done
[ ${#need[@]} -gt 0 ] || exit 0

if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
wait=${NEWS_APT_WAIT:-600}
deadline=$((SECONDS + wait))
locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
       /var/cache/apt/archives/lock)

# Waits until no process holds one of the package manager's locks open, or
# the time is up. apt itself waits for the dpkg lock (DPkg::Lock::Timeout),
# but not for the lists lock of an update; a run that still meets a lock
# (taken just after the look) is tried again below.
wait_for_package_manager() {
  local said=
  while $sudo fuser "${locks[@]}" >/dev/null 2>&1; do
    if [ $SECONDS -ge $deadline ]; then
      echo "setup: the package manager is still busy after $wait s; giving up" >&2
      return 1
    fi
    [ -n "$said" ] || { echo "setup: another apt or dpkg run holds the lock; waiting (up to $wait s)" >&2; said=1; }
    sleep 5
  done
}

apt_get() {
  local log status
  log=$(mktemp)
  while :; do
    wait_for_package_manager || { rm -f "$log"; return 1; }
    status=0
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=$((deadline - SECONDS > 0 ? deadline - SECONDS : 1)) \
      "$@" >"$log" 2>&1 || status=$?
    if [ $status -eq 0 ]; then rm -f "$log"; return 0; fi
    if grep -qi 'could not get lock\|unable to acquire\|unable to lock' "$log" && [ $SECONDS -lt $deadline ]; then
      sleep 5
      continue
    fi
    cat "$log" >&2
    rm -f "$log"
    return $status
  done
}

apt_get update -qq
# Said before anything is installed: what was asked for, and everything apt
# would install or upgrade with it (dependencies included).
plan=$(DEBIAN_FRONTEND=noninteractive apt-get -s install -y "${need[@]}" 2>/dev/null |
       awk '$1 == "Inst" { if ($3 ~ /^\[/) up = up " " $2; else new = new " " $2 }
            END { print (new == "" ? "-" : new) "|" (up == "" ? "-" : up) }')
new_packages=${plan%%|*}
upgraded=${plan#*|}
count=$(wc -w <<<"$new_packages")
echo "setup: installing ${need[*]} (needed by the build or the tests): $count new package(s):${new_packages#-}" >&2
[ "$upgraded" = "-" ] || echo "setup: and upgrading:$upgraded" >&2
apt_get install -y -qq "${need[@]}"
