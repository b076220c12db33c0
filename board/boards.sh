# What the tests with the real board share, sourced by them: what the
# machine must offer, a private board laid out in a scratch directory, and
# its first start. The caller defines skip and fail, START and HERE.

# has_bytes BYTES FILE: whether FILE holds BYTES, line ends included. (grep
# -F takes each line of its pattern as a pattern of its own, and the empty
# one after a final LF matches any file.)
has_bytes() {
  python3 -c 'import os, sys
sys.exit(0 if os.fsencode(sys.argv[1]) in open(sys.argv[2], "rb").read() else 1)' "$1" "$2"
}

# need_board TOOL...: root, the tools named and the usual ones, Debian's fbb
# (installed when missing, within two minutes of START), its system files
# and network namespaces. Sets XFBBD and XFBBC.
need_board() {
  [ "$(id -u)" -eq 0 ] || skip "needs root for a network namespace and the board's install"
  local tool
  for tool in unshare nsenter ip ss python3 timeout yes "$@"; do
    command -v "$tool" >/dev/null || skip "no $tool on this machine"
  done
  # The project's setup installs it, waiting for the package manager's lock
  # while another apt or dpkg run holds it.
  if ! command -v xfbbd >/dev/null && [ ! -x /usr/sbin/xfbbd ]; then
    echo "Installing Debian's fbb ..."
    NEWS_APT_WAIT=$((120 - (SECONDS - START))) bash "$HERE/../scripts/setup.sh" fbb >/dev/null ||
      skip "fbb cannot be installed here (scripts/setup.sh fbb failed or waited over 2 minutes)"
    echo "fbb installed in $((SECONDS - START)) s"
  fi
  XFBBD=$(command -v xfbbd || echo /usr/sbin/xfbbd)
  XFBBC=$(command -v xfbbC || echo /usr/sbin/xfbbC)
  [ -d /etc/ax25/fbb ] || skip "fbb's system files are missing (/etc/ax25/fbb)"
  unshare --net true 2>/dev/null || skip "network namespaces are not allowed here"
}

# lay_out_board DIR CALL TELNET_PORT: the board's directories and system
# files under DIR, its telnet port, the sysop N0SYS (console password
# SYSPASS), and its store next to its data, the way the sysop's guide lays
# it out: DIR/drive/fbb/korvun. bbs.sys and forward.sys are the caller's.
lay_out_board() {
  local S=$1 call=$2 telnet=$3 i
  mkdir -p "$S"/{conf,data/{wp,sat,log,oldmail},fbbdos/{yapp,readonly},docs,pg,sdir,tdir,fdir,bin}
  for i in 0 1 2 3 4 5 6 7 8 9; do mkdir -p "$S/mail/mail$i" "$S/binmail/mail$i"; done
  cp -r /etc/ax25/fbb/. "$S/conf/"
  rm -rf "$S/conf/fwd"
  mkdir -p "$S/drive/fbb/korvun" "$S/drive/work"
  printf 'NumOfNews=10\r\nVerbose=ON\r\n' >"$S/drive/fbb/korvun/NEWS.CFG"
  printf 'N9BAD\r\n' >"$S/drive/fbb/korvun/CallSign.NOT"
  cat >"$S/conf/fbb.conf" <<EOF
version = FBB7.0.11
callsign = $call.#TST.USA.NOAM
ssid = 0
qraloc = JN03QL
city = Testville
name = Test
sysop = N0SYS
sysmail = N0SYS
wpcalls = N0SYS
upbatch =
dwbatch =
data = $S/data
config = $S/conf
messages = $S/mail
compressed = $S/binmail
fbbdos = *,*,$S/fbbdos,*,*,*,*,*
yapp = $S/fbbdos/yapp
docs = $S/docs
pg = $S/pg
fdir = $S/fdir
sdir = $S/sdir
tdir = $S/tdir
import = $S/mail/mail.in
logs = OK
test = NO
fbbfwd = OK 160
fbbcomp = OK 3
askinfo = NO
mask = 3616
security = 0 4 59
warning = 255
housekeeping = 2
timeout = 10 20
maxdownload = 0 0
localtime = 0
beacon = 8
scroll = 1500 1500 1500
fwdheader = [\$c] \$\$:\$R
maxbids = 30000
lifetime = 30
zipcode = 00000
unprotoes = 500 5 P
EOF
  # One telnet port and TNC 0, the file forward, both scanned every minute.
  cat >"$S/conf/port.sys" <<EOF
  1      2
 1   9        $(printf '%X' "$telnet")         0
  0   0    0   0        0     0     0     0      00/01   ----  File-fwd.
  1   4    1   0        250   2     4     10     00/01   TUY   Telnet
EOF
  printf '#\npassword\nN0SYS 63 1023 SYSPASS\n' >"$S/conf/passwd.sys"
  # The stock reject.sys holds every local bulletin for the sysop ("L B").
  printf '#\n' >"$S/conf/reject.sys"
}

# first_start DIR: the board's data files. The daemon asks Y/N for every
# missing file and, at the end of its input, asks again for ever: an endless
# supply of Y, a time bound, and a watch on the size of what it writes.
first_start() {
  local S=$1 init
  (cd "$S" && FBBCONF=$S/conf/fbb.conf exec timeout 60 unshare --net "$XFBBD" -i -n \
    < <(yes Y) >"$S/init.log" 2>&1) &
  init=$!
  while kill -0 "$init" 2>/dev/null; do
    if [ "$(stat -c %s "$S/init.log")" -ge 5000000 ]; then
      kill -TERM "$init"  # timeout passes it on to the daemon
      wait "$init"
      fail "the first start wrote a huge log"
    fi
    sleep 0.2
  done
  wait "$init"
  [ -f "$S/data/dirmes.sys" ] && [ -f "$S/data/inf.sys" ] ||
    skip "the board's first start made no data files here"
}
