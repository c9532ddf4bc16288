#!/bin/sh
# Installs the Debian packages that are missing (apt-get, through sudo
# unless run as root): those of the build with "build", those of the build
# and the tests otherwise. The one package list of the project: CI and the
# test command install through it.
set -e
BUILD_PACKAGES="build-essential cmake libopenmpi-dev openmpi-bin zlib1g-dev"
TEST_PACKAGES="libgtest-dev libgmock-dev libbenchmark-dev python3 time clang-14 \
libclang-rt-14-dev libomp-14-dev clang-format"
PACKAGES="$BUILD_PACKAGES"
[ "$1" = build ] || PACKAGES="$BUILD_PACKAGES $TEST_PACKAGES"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "Installing:$missing"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
