#!/usr/bin/env bash
# The installation as a Debian user gets it: installs a build into a
# temporary DESTDIR and checks every file (the desktop entry and metainfo
# validate, the man pages render and name every option of --help, the
# completion completes, the icons have their sizes); then builds the .deb,
# installs it with dpkg, runs the installed tovask-get and removes it.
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

# The package: built, installed, run and removed.
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
deb="$(TOVASK_PACKAGE_BUILD="$build" ./scripts/package.sh | tail -n 1)"
[ -f "$deb" ] || fail "no package built"
$sudo dpkg -i "$deb" >/dev/null
trap '$sudo dpkg -r tovask >/dev/null 2>&1 || true; rm -rf "$dest"' EXIT
[ "$(/usr/bin/tovask-get --version)" = "tovask-get 0.1.0" ] || fail "the installed tovask-get"
man -w tovask-get >/dev/null || fail "man tovask-get after installing"
$sudo dpkg -r tovask >/dev/null
[ ! -e /usr/bin/tovask-get ] || fail "dpkg -r left /usr/bin/tovask-get"
echo "install check: passed ($deb)"
