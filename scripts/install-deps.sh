#!/bin/sh
# Installs the Debian packages that the build and the tests need, when they
# are missing (apt-get, through sudo unless run as root).
set -e
PACKAGES="build-essential cmake libopenmpi-dev openmpi-bin libgtest-dev libgmock-dev \
libbenchmark-dev zlib1g-dev python3 time clang-14 libclang-rt-14-dev libomp-14-dev clang-format"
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
