#!/usr/bin/env bash
# What a sysop installs: make install into a scratch DESTDIR with a PREFIX of
# its own (the samples must run that PREFIX's program), then the Debian
# package built from the same program (its files where Debian and systemd
# look for them, its samples running /usr/bin/quelmar).
#   package_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
unset MAKEFLAGS MFLAGS MAKELEVEL
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
# has FILE TEXT: the file holds the text.
has() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }

# ---- make install PREFIX=/opt/bbs DESTDIR=... ---------------------------------
dest=$tmp/dest
make -s -C "$src" install-files BUILD="$build" PREFIX=/opt/bbs DESTDIR="$dest" || fail "make install-files"
ex=$dest/opt/bbs/share/quelmar/examples
for f in bin/quelmar share/man/man1/quelmar.1 share/doc/quelmar/README.md share/doc/quelmar/docs/boards.md \
  share/doc/quelmar/docs/performance.md share/quelmar/examples/MENU.CFG \
  share/quelmar/examples/TREVALIN.DOC share/quelmar/examples/quelmar.xinetd share/quelmar/examples/quelmar.socket \
  share/quelmar/examples/quelmar@.service; do
  [ -f "$dest/opt/bbs/$f" ] || fail "make install did not install $f"
done
[ "$("$dest/opt/bbs/bin/quelmar" --version)" = "quelmar 1.2" ] || fail "the installed program does not run"
has "$ex/quelmar.xinetd" "QUELMAR_COM1=fd:0,telnet /opt/bbs/bin/quelmar /C:1"
has "$ex/quelmar@.service" "ExecStart=/opt/bbs/bin/quelmar /C:1"
grep -n /usr/local "$ex"/quelmar.xinetd "$ex"/quelmar.socket "$ex"/quelmar@.service && fail "an installed sample still names /usr/local"
# Apart from the program's path, the samples are installed as they are.
for f in quelmar.xinetd quelmar.socket quelmar@.service; do
  sed 's|/opt/bbs/bin/quelmar|/usr/local/bin/quelmar|g' "$ex/$f" | cmp -s - "$src/examples/$f" ||
    fail "$f was changed beyond the program's path"
done

# TREVALIN.DOC's and the manual page's lists of installed files name every
# file installed in share/quelmar/examples (the sample menu's text files by
# name, or in the manual page as "its three text files").
for f in "$ex"/*; do
  name=$(basename "$f")
  case $name in
    *.TXT) grep -qF -- "$name" "$src/examples/TREVALIN.DOC" || fail "TREVALIN.DOC does not list the installed $name" ;;
    *) for doc in examples/TREVALIN.DOC man/quelmar.1; do
      grep -qF -- "share/quelmar/examples/$name" "$src/$doc" || fail "$doc does not list the installed $name"
    done ;;
  esac
done

# ---- the Debian package ---------------------------------------------------------
deb=$(bash "$src/tools/deb.sh" "$build" "$tmp/deb") || fail "tools/deb.sh"
dpkg-deb -c "$deb" | awk '{print $6}' >"$tmp/contents"
for f in ./usr/bin/quelmar ./usr/share/man/man1/quelmar.1.gz ./usr/share/doc/quelmar/copyright \
  ./usr/share/doc/quelmar/changelog.Debian.gz ./usr/share/doc/quelmar/README.md.gz \
  ./usr/share/doc/quelmar/docs/boards.md.gz ./usr/share/doc/quelmar/docs/performance.md.gz \
  ./usr/share/quelmar/examples/TREVALIN.DOC ./usr/share/quelmar/examples/MENU.CFG \
  ./usr/share/quelmar/examples/quelmar.xinetd ./lib/systemd/system/quelmar.socket \
  ./lib/systemd/system/quelmar@.service; do
  grep -qxF -- "$f" "$tmp/contents" || fail "the package lacks $f"
done
# Nothing enables the units: no maintainer scripts, nothing in /etc.
grep -q '^\./etc/' "$tmp/contents" && fail "the package installs in /etc"
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'postinst|prerm|postrm|preinst' && fail "the package has maintainer scripts"
[ "$(dpkg-deb -f "$deb" Package)" = quelmar ] || fail "package name"
dpkg-deb -f "$deb" Depends | grep -q '\blibc6 (>= ' || fail "Depends: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -x "$deb" "$tmp/root"
r=$tmp/root
has "$r/lib/systemd/system/quelmar@.service" "ExecStart=/usr/bin/quelmar /C:1"
has "$r/usr/share/quelmar/examples/quelmar.xinetd" "QUELMAR_COM1=fd:0,telnet /usr/bin/quelmar /C:1"
cmp -s "$r/lib/systemd/system/quelmar.socket" "$src/examples/quelmar.socket" || fail "the packaged socket unit"
has "$r/usr/share/doc/quelmar/copyright" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
zcat "$r/usr/share/doc/quelmar/changelog.Debian.gz" | head -1 | grep -q "^quelmar (1.2-" || fail "changelog.Debian.gz"
zcat "$r/usr/share/man/man1/quelmar.1.gz" | cmp -s - "$src/man/quelmar.1" || fail "the packaged manual page"
cmp -s "$r/usr/share/quelmar/examples/TREVALIN.DOC" "$src/examples/TREVALIN.DOC" || fail "the packaged TREVALIN.DOC"
[ "$("$r/usr/bin/quelmar" --version)" = "quelmar 1.2" ] || fail "the packaged program does not run"
# The package's version is the program's.
[ "$(dpkg-deb -f "$deb" Version)" = "$("$r/usr/bin/quelmar" --version | cut -d' ' -f2)-1" ] ||
  fail "package version $(dpkg-deb -f "$deb" Version)"

[ $failed = 0 ] && echo "make install and the Debian package: all files in place"
exit $failed
