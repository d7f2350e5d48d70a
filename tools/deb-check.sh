#!/usr/bin/env bash
# The Debian package as a sysop gets it, on a machine without the door
# installed (as root): make deb, lintian (no error), dpkg -i, whole calls
# through the installed /usr/bin/quelmar (the end-to-end tests of BUILD run
# on it), then dpkg -r, which leaves the machine as it was.
#   tools/deb-check.sh [BUILD]   (BUILD holds the built tests; default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if dpkg-query -W -f='${Status}' quelmar 2>/dev/null | grep -q "install ok installed"; then
  echo "tools/deb-check.sh: the package quelmar is installed already; remove it first (dpkg -r quelmar)" >&2
  exit 1
fi
make deb
deb=$(ls build-deb/quelmar_*.deb)
# Warnings that remain: initial-upload-closes-no-bugs (the package is not
# uploaded to Debian, so no bug asks for it).
lintian --fail-on error "$deb"
dpkg -i "$deb"
trap 'dpkg -r quelmar' EXIT
[ "$(dpkg -S /usr/bin/quelmar)" = "quelmar: /usr/bin/quelmar" ]
systemd-analyze verify --man=no /lib/systemd/system/quelmar.socket /lib/systemd/system/quelmar@.service
QUELMAR_TEST_PROGRAM=/usr/bin/quelmar "$build/tests/e2e/e2e_test" \
  --gtest_filter='DoorCall.WholeCallWithColourAndWithout:DoorCall.LocalModeShowsTheMenuOnTheConsole'
