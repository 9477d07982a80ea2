#!/bin/sh
# Installs the Debian 12 packages Halvex builds and runs with, when any is missing.
# Runs apt through sudo when not run as root.
set -eu

PACKAGES="cmake g++ ninja-build pkg-config ccache
qt6-base-dev qt6-base-dev-tools libqt6svg6-dev libqt6opengl6-dev libqcustomplot-dev
libusb-1.0-0-dev libgtest-dev libgmock-dev libbenchmark-dev
xvfb xauth"

missing=""
for package in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
