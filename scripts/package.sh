#!/usr/bin/env bash
# Builds the Debian packages dist/tovask-get_<version>_<arch>.deb (the
# command-line program, its manual page and completion: no Qt) and
# dist/tovask_<version>_<arch>.deb (the window, depending on tovask-get):
# a Release build with Debian's hardening flags installed under /usr into a
# staging tree, the dependencies computed from the programs by
# dpkg-shlibdeps, each checked by lintian (pedantic; no tag allowed). The
# last line printed holds both paths.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

# TOVASK_PACKAGE_BUILD names a Release build (made with
# scripts/debian-flags.sh) to package instead of making one.
build="${TOVASK_PACKAGE_BUILD:-}"
if [ -z "$build" ]; then
  build=build-package
  (source scripts/debian-flags.sh &&
    ./scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release -DTOVASK_TESTS=OFF >/dev/null)
fi
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
all="$stage/all"
DESTDIR="$all" cmake --install "$build" --prefix /usr --strip >/dev/null
strip --remove-section=.comment --remove-section=.note "$all"/usr/bin/* # as dh_strip does
gzip -9n "$all"/usr/share/man/man1/*.1

version="$(sed -n 's/^project(Tovask VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
arch="$(dpkg --print-architecture)"
date="$(date -R -d @"${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}")"

# The files of each package, moved from the whole installation.
get_files="usr/bin/tovask-get usr/share/man/man1/tovask-get.1.gz
  usr/share/bash-completion/completions/tovask-get"
mkdir -p "$stage/debian"
for package in tovask-get tovask; do
  mkdir -p "$stage/debian/$package"
done
for file in $get_files; do
  mkdir -p "$(dirname "$stage/debian/tovask-get/$file")"
  mv "$all/$file" "$stage/debian/tovask-get/$file"
done
cp -a "$all/." "$stage/debian/tovask/"
find "$stage/debian/tovask" -type d -empty -delete

for package in tovask-get tovask; do
  root="$stage/debian/$package"
  doc="$root/usr/share/doc/$package"
  install -D -m 644 packaging/copyright "$doc/copyright"
  printf '%s (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- Tovask developers <packages@tovask.invalid>  %s\n' \
    "$package" "$version" "$version" "$date" | gzip -9n >"$doc/changelog.gz"
  find "$root" -type d -exec chmod 755 {} +
done
install -D -m 644 /dev/stdin "$stage/debian/tovask/usr/share/lintian/overrides/tovask" <<'EOF'
# Google Chrome (from Google, under /opt) reads system-wide native messaging
# hosts from /etc/opt/chrome alone.
tovask: dir-or-file-in-etc-opt
EOF

# dpkg-shlibdeps reads the package list of a source tree.
printf 'Source: tovask\n\nPackage: tovask-get\nArchitecture: any\n\nPackage: tovask\nArchitecture: any\n' \
  >"$stage/debian/control"
shlibs() {
  (cd "$stage" && dpkg-shlibdeps -O "debian/$1/usr/bin/$1" \
    2> >(grep -v "should already be installed" >&2) | sed -n 's/^shlibs:Depends=//p')
}

control() { # package depends description...
  local package="$1" depends="$2"
  shift 2
  local root="$stage/debian/$package"
  mkdir -p "$root/DEBIAN"
  {
    printf 'Package: %s\nSource: tovask\nVersion: %s\nArchitecture: %s\n' "$package" "$version" "$arch"
    printf 'Maintainer: Tovask developers <packages@tovask.invalid>\n'
    printf 'Installed-Size: %s\nDepends: %s\nSection: net\nPriority: optional\n' \
      "$(du -sk --exclude=DEBIAN "$root" | cut -f1)" "$depends"
    printf 'Homepage: https://tovask.invalid/\n'
    printf '%s\n' "$@"
  } >"$root/DEBIAN/control"
  (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
  # What lies in /etc is the administrator's to change: conffiles.
  if [ -d "$root/etc" ]; then
    (cd "$root" && find etc -type f | sort | sed 's|^|/|') >"$root/DEBIAN/conffiles"
  fi
}

control tovask-get "$(shlibs tovask-get)" \
  "Description: download manager for HTTP and HTTPS, command line" \
  " tovask-get downloads HTTP and HTTPS addresses with several worker" \
  " threads, continues partial files, splits large ones over several" \
  " connections and computes the MD5 of every file. A directory-style page" \
  " is scanned for links and every file below it is fetched too, so a whole" \
  " tree can be mirrored." \
  " ." \
  " This package holds the command-line program; it needs no graphical" \
  " libraries. The window is in the package tovask."
control tovask "$(shlibs tovask), tovask-get (= $version)" \
  "Description: download manager for HTTP and HTTPS, window" \
  " Tovask downloads HTTP and HTTPS addresses, one per line, with several" \
  " worker threads, and computes the MD5 of every file. A directory-style" \
  " page is scanned for links and every file below it is fetched too, so a" \
  " whole tree can be mirrored." \
  " ." \
  " This package holds the window, which shows one live row per download" \
  " with its progress, a speed graph and the digest."

mkdir -p dist
debs=()
for package in tovask-get tovask; do
  deb="dist/${package}_${version}_${arch}.deb"
  dpkg-deb --build --root-owner-group "$stage/debian/$package" "$deb" >/dev/null
  lintian -I --pedantic --fail-on error,warning,info,pedantic "$deb" 2> >(grep -v "root privileges" >&2)
  debs+=("$deb")
done
echo "${debs[@]}"
