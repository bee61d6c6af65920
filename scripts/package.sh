#!/usr/bin/env bash
# Builds the Debian package dist/tovask_<version>_<arch>.deb: a Release build
# installed under /usr into a staging tree, its dependencies computed from the
# programs by dpkg-shlibdeps, and checked by lintian (no errors allowed).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

# TOVASK_PACKAGE_BUILD names a Release build to package instead of making one.
build="${TOVASK_PACKAGE_BUILD:-}"
if [ -z "$build" ]; then
  build=build-package
  ./scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release -DTOVASK_TESTS=OFF >/dev/null
fi
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
root="$stage/debian/tovask" # where dpkg-shlibdeps looks for a package's files
DESTDIR="$root" cmake --install "$build" --prefix /usr --strip >/dev/null

version="$(sed -n 's/^project(Tovask VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
arch="$(dpkg --print-architecture)"
doc="$root/usr/share/doc/tovask"
install -D -m 644 packaging/copyright "$doc/copyright"
printf 'tovask (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- Tovask developers <packages@tovask.invalid>  %s\n' \
  "$version" "$version" "$(date -R -d @"${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}")" |
  gzip -9n >"$doc/changelog.gz"
gzip -9n "$root"/usr/share/man/man1/*.1
find "$root" -type d -exec chmod 755 {} +

# dpkg-shlibdeps reads the package list of a source tree.
mkdir -p "$stage/debian"
printf 'Source: tovask\n\nPackage: tovask\nArchitecture: any\n' >"$stage/debian/control"
depends="$(cd "$stage" &&
  dpkg-shlibdeps -O debian/tovask/usr/bin/tovask debian/tovask/usr/bin/tovask-get \
    2> >(grep -v "should already be installed" >&2) | sed -n 's/^shlibs:Depends=//p')"

mkdir -p "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<CONTROL
Package: tovask
Version: $version
Architecture: $arch
Maintainer: Tovask developers <packages@tovask.invalid>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Section: net
Priority: optional
Description: download manager for HTTP and HTTPS with MD5 digests
 Tovask downloads HTTP and HTTPS addresses, one per line, with several
 worker threads, and computes the MD5 of every file. A directory-style page
 is scanned for links and every file below it is fetched too, so a whole
 tree can be mirrored.
 .
 The window (tovask) shows one live row per download with its progress, a
 speed graph and the digest; tovask-get runs the same downloads from a
 terminal.
CONTROL

mkdir -p dist
deb="dist/tovask_${version}_${arch}.deb"
dpkg-deb --build --root-owner-group "$root" "$deb" >/dev/null
lintian --fail-on error "$deb" 2> >(grep -v "root privileges" >&2)
echo "$deb"
