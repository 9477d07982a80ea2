#!/bin/sh
# Builds the Debian package in a build folder, unpacks it into a scratch root with dpkg -x and starts
# the unpacked halvex-run; checks the files a user's system needs from it.
#   check_package.sh BUILD_FOLDER VERSION
set -eu
build="$1"
version="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || {
    cat "$scratch/cpack.log"
    exit 1
}
deb="$(ls "$scratch"/out/*.deb)"
dpkg-deb --info "$deb" >"$scratch/info"
grep -q "Depends:.*libqt6" "$scratch/info" || { echo "no Qt runtime dependency"; cat "$scratch/info"; exit 1; }
grep -q "postinst" "$scratch/info" || { echo "no postinst script"; exit 1; }
dpkg -x "$deb" "$scratch/root"
for file in usr/bin/halvex usr/bin/halvex-run usr/lib/halvex/halvex usr/lib/halvex/cal0.bin \
    usr/lib/halvex/manual-en.pdf usr/lib/halvex/manual/01-getting-started.md usr/lib/halvex/manual/cv.asv \
    usr/lib/udev/rules.d/60-halvex.rules \
    usr/share/applications/halvex.desktop usr/share/icons/hicolor/scalable/apps/halvex.svg \
    usr/share/man/man1/halvex-run.1.gz; do
    [ -e "$scratch/root/$file" ] || { echo "missing from the package: /$file"; exit 1; }
done
out="$("$scratch/root/usr/bin/halvex-run" --version)"
[ "$out" = "halvex-run $version" ] || { echo "halvex-run --version printed: $out"; exit 1; }
# The Python module, when the build has it: imported by Debian's python3 from the unpacked tree, and
# finding the calibration file in the program folder.
if [ -d "$build/python/halvex" ]; then
    site="$scratch/root/usr/lib/python3/dist-packages"
    [ -e "$site/halvex/__init__.py" ] || { echo "missing from the package: the halvex Python module"; exit 1; }
    py="$(PYTHONPATH="$site" /usr/bin/python3 -c 'import os, halvex; print(halvex.__version__, os.path.isfile(os.path.join(halvex._core.program_folder(), "cal0.bin")))')"
    [ "$py" = "$version True" ] || { echo "import halvex printed: $py"; exit 1; }
fi
echo "$(basename "$deb"): $out"
