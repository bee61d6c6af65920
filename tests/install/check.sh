#!/usr/bin/env bash
# The installation as a Debian user gets it: installs a build into a
# temporary DESTDIR and checks every file (the desktop entry and metainfo
# validate, the man pages render and name every option of --help, the
# completion completes, the icons have their sizes); then builds the two
# .deb packages, installs tovask-get alone with dpkg and runs it with no Qt
# library readable, installs the window's, and removes both.
# Usage: tests/install/check.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
dest="$(mktemp -d)"
trap 'rm -rf "$dest"' EXIT
fail() { echo "install check: $*" >&2; exit 1; }

DESTDIR="$dest" cmake --install "$build" --prefix /usr >/dev/null
usr="$dest/usr"
for file in bin/tovask bin/tovask-get share/applications/tovask.desktop \
  share/metainfo/org.tovask.tovask.metainfo.xml share/man/man1/tovask.1 share/man/man1/tovask-get.1 \
  share/bash-completion/completions/tovask-get; do
  [ -f "$usr/$file" ] || fail "missing $file"
done
[ -x "$usr/bin/tovask-get" ] && [ -x "$usr/bin/tovask" ] || fail "programs are not executable"
for size in 16 22 24 32 48 64 128 256; do
  png="$usr/share/icons/hicolor/${size}x${size}/apps/tovask.png"
  [ -f "$png" ] || fail "missing icon $size"
  python3 - "$png" "$size" <<'PY' || fail "icon $size has the wrong size"
import struct, sys
data = open(sys.argv[1], "rb").read(24)
width, height = struct.unpack(">II", data[16:24])
sys.exit(0 if data[:8] == b"\x89PNG\r\n\x1a\n" and width == height == int(sys.argv[2]) else 1)
PY
done

desktop-file-validate "$usr/share/applications/tovask.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$usr/share/metainfo/org.tovask.tovask.metainfo.xml" >/dev/null ||
  fail "metainfo"
for page in tovask tovask-get; do
  text="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$usr/share/man/man1/$page.1" 2>&1 >/dev/null)"
  [ -z "$text" ] || fail "man $page warns: $text"
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$usr/share/man/man1/$page.1" | grep -q "^NAME" || fail "man $page"
done
# Every option of --help is in the man page and the completion.
help="$("$usr/bin/tovask-get" --help)"
for option in $(grep -o -- '--[a-z-]*' <<<"$help" | sort -u); do
  grep -q -- "$(sed 's/-/\\\\-/g' <<<"$option")" "$usr/share/man/man1/tovask-get.1" ||
    fail "the man page lacks $option"
  grep -q -- "$option" "$usr/share/bash-completion/completions/tovask-get" ||
    fail "the completion lacks $option"
done
completed="$(bash -c 'source "$1"; COMP_WORDS=(tovask-get --ou); COMP_CWORD=1; _tovask_get; echo "${COMPREPLY[*]}"' _ \
  "$usr/share/bash-completion/completions/tovask-get")"
[ "$completed" = "--output-dir --output --output-document" ] || fail "completion of --ou gave '$completed'"
[ "$("$usr/bin/tovask-get" --version)" = "tovask-get 0.1.0" ] || fail "--version"
# The window program answers --help and --version with no display at all.
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
[ "$("${nodisplay[@]}" "$usr/bin/tovask" --version)" = "tovask 0.1.0" ] || fail "tovask --version"
"${nodisplay[@]}" "$usr/bin/tovask" --help | grep -q "^Usage: tovask " || fail "tovask --help"

# The package: built, installed, run and removed.
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
read -r get_deb gui_deb <<<"$(TOVASK_PACKAGE_BUILD="$build" ./scripts/package.sh | tail -n 1)"
[ -f "$get_deb" ] && [ -f "$gui_deb" ] || fail "no packages built"
# tovask-get stands alone: no Qt in its dependencies, and the window's
# package depends on it.
! dpkg-deb -f "$get_deb" Depends | grep -qi "qt" || fail "the tovask-get package depends on Qt"
dpkg-deb -f "$gui_deb" Depends | grep -q "tovask-get (= 0.1.0)" ||
  fail "the tovask package does not depend on tovask-get"
$sudo dpkg -i "$get_deb" >/dev/null
trap '$sudo dpkg -r tovask tovask-get >/dev/null 2>&1 || true; rm -rf "$dest"' EXIT
[ "$(/usr/bin/tovask-get --version)" = "tovask-get 0.1.0" ] || fail "the installed tovask-get"
man -w tovask-get >/dev/null || fail "man tovask-get after installing"
# With every Qt library made unreadable (in a mount namespace of its own),
# the installed tovask-get still runs and downloads; the window cannot start.
if unshare -rm true 2>/dev/null; then
  site="$(mktemp -d)"
  echo "no Qt needed" >"$site/f.txt"
  python3 -u -m http.server 0 --bind 127.0.0.1 -d "$site" >"$site/log" 2>&1 &
  server=$!
  port=""
  for _ in $(seq 100); do
    port="$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$site/log" | head -n 1)"
    [ -n "$port" ] && break
    sleep 0.1
  done
  hidden='for f in /usr/lib/*/libQt6*.so*; do mount --bind /dev/null "$f"; done; '
  unshare -rm sh -c "$hidden"'/usr/bin/tovask-get -q -O "$1/got.txt" "http://127.0.0.1:$2/f.txt"' \
    _ "$site" "$port" || fail "tovask-get without Qt"
  cmp -s "$site/f.txt" "$site/got.txt" || fail "tovask-get without Qt saved another file"
  ! unshare -rm sh -c "$hidden"'"$1" --version' _ "$usr/bin/tovask" >/dev/null 2>&1 ||
    fail "Qt was not hidden"
  kill "$server"
  rm -rf "$site"
fi
$sudo dpkg -i "$gui_deb" >/dev/null
[ "$(env -u DISPLAY /usr/bin/tovask --version)" = "tovask 0.1.0" ] || fail "the installed tovask"
man -w tovask >/dev/null || fail "man tovask after installing"
# The browsers find the host where Debian's Chromium, Google Chrome and
# Firefox look, and it answers a ping with no display.
for manifest in /etc/chromium/native-messaging-hosts/tovask.json \
  /etc/opt/chrome/native-messaging-hosts/tovask.json \
  /usr/lib/mozilla/native-messaging-hosts/tovask.json; do
  host="$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["path"])' "$manifest")" ||
    fail "$manifest is not JSON"
  [ -x "$host" ] || fail "$manifest names no program"
done
answer="$(printf '\017\000\000\000{"type":"ping"}' | env -u DISPLAY "$host" chrome-extension://x/ | tail -c +5)"
[ "$answer" = '{"result":"ready","version":"0.1.0"}' ] || fail "the installed host answered '$answer'"
$sudo dpkg -r tovask tovask-get >/dev/null
[ ! -e /usr/bin/tovask-get ] && [ ! -e /usr/bin/tovask ] || fail "dpkg -r left a program"
echo "install check: passed ($get_deb $gui_deb)"
