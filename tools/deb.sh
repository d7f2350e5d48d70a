#!/usr/bin/env bash
# Builds the Debian package from a built tree: the program from BUILD, the
# rest from the source tree and debian/. Writes quelmar_VERSION_ARCH.deb in
# OUTDIR (default BUILD) and prints its path.
#   tools/deb.sh BUILD [OUTDIR]
#
# Layout: /usr/bin/quelmar; the manual page; README, docs/,
# copyright and changelog.Debian.gz in /usr/share/doc/quelmar; the sample menu,
# TREVALIN.DOC and the xinetd and systemd samples in
# /usr/share/quelmar/examples (where --help and the manual page send the
# sysop; /usr/share/doc/quelmar/examples links there); the systemd units in
# /lib/systemd/system, where systemd finds them, but not enabled: the
# service runs as the account bbs in /srv/bbs/doors/quelmar, which the sysop
# sets up (or changes with systemctl edit) before enabling the socket.
set -euo pipefail
umask 022
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: tools/deb.sh BUILD [OUTDIR]}" && pwd)
out=$(mkdir -p "${2:-$build}" && cd "${2:-$build}" && pwd)
[ -x "$build/quelmar" ] || { echo "tools/deb.sh: $build/quelmar is not built" >&2; exit 1; }

work=$out/deb-root
rm -rf "$work"
mkdir -p "$work/debian"
cp "$src/debian/control" "$src/debian/changelog" "$work/debian/"
root=$work/debian/quelmar

make -s -C "$src" install-files BUILD="$build" DESTDIR="$root" PREFIX=/usr >/dev/null
# A build whose door links the C library statically (the default outside
# `make deb`) packages its twin with the shared C library, as Debian wants.
if [ -x "$build/quelmar-preloadable" ]; then
  install -m 755 "$build/quelmar-preloadable" "$root/usr/bin/quelmar"
fi
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/bin/quelmar"
doc=$root/usr/share/doc/quelmar
gzip -9n "$root/usr/share/man/man1/quelmar.1" "$doc/README.md" "$doc/docs/boards.md" "$doc/docs/performance.md"
install -m 644 "$src/debian/copyright" "$doc/copyright"
gzip -9nc "$src/debian/changelog" >"$doc/changelog.Debian.gz"
ln -s ../../quelmar/examples "$doc/examples"
install -d "$root/lib/systemd/system"
install -m 644 "$root/usr/share/quelmar/examples/quelmar.socket" \
  "$root/usr/share/quelmar/examples/quelmar@.service" "$root/lib/systemd/system/"

# Every file and directory dated from the changelog, so the same tree gives
# the same package.
SOURCE_DATE_EPOCH=$(cd "$work" && dpkg-parsechangelog -STimestamp)
export SOURCE_DATE_EPOCH
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

mkdir -p "$root/DEBIAN"
(cd "$root" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
  >"$root/DEBIAN/md5sums"
(
  cd "$work"
  dpkg-shlibdeps -Tdebian/quelmar.substvars debian/quelmar/usr/bin/quelmar
  dpkg-gencontrol -pquelmar -Pdebian/quelmar -Tdebian/quelmar.substvars -fdebian/files
)
version=$(cd "$work" && dpkg-parsechangelog -SVersion)
deb=$out/quelmar_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
