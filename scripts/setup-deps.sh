#!/bin/sh
# Installs the Debian 12 packages Halvex builds and runs with, when any is missing.
# Runs apt through sudo when not run as root. With --check it installs nothing: it lists what is
# missing and exits with 1 when anything is.
#
# libuemf-dev writes the chart's EMF and WMF exports. emf2svg, libwmf-bin, librsvg2-bin and
# poppler-utils are the independent readers the export tests open the exported pictures with;
# fonts-urw-base35 holds the fonts libwmf draws a metafile's texts with (only recommended by it, so
# --no-install-recommends would leave wmf2gd refusing every file with text).
#
# Every name below is a real package as dpkg reports it (no virtual or transitional names, which dpkg
# never reports installed and which would make every start install again). python3-scipy is for the
# analysis benchmark, which times SciPy's filters and peak search beside ours on the same curve, and
# python3-numpy for the data-file benchmark, which times numpy loading the same points beside ours;
# clang (with its sanitizer and libFuzzer runtimes in libclang-rt-14-dev) builds the fuzz targets.
# umockdev (its preload library in libumockdev0, libumockdev-dev to build against) emulates the USB bus
# for halvex-usb-emulator: the real USB transport tested, and an installation checked, without an
# instrument.
set -eu

PACKAGES="cmake g++ ninja-build pkg-config ccache
qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6opengl6-dev libqcustomplot-dev
libusb-1.0-0-dev libuemf-dev libgtest-dev libgmock-dev libbenchmark-dev
xvfb xauth fonts-dejavu-core help2man dpkg-dev
emf2svg libwmf-bin fonts-urw-base35 librsvg2-bin poppler-utils
python3-numpy python3-scipy python3-pytest python3-dev pybind11-dev clang clang-14 libclang-rt-14-dev
umockdev libumockdev-dev libumockdev0"

missing=""
for package in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi
if [ "${1:-}" = "--check" ]; then
    echo "Missing:$missing"
    exit 1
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
