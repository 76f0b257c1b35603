#!/usr/bin/env bash
# Sets up, builds and starts the station on the station folder ./station. A missing
# folder is made from the demo station (resources/demo-station): a simulated station of
# VX5150QE drives, so nothing touches this machine's own disks. Without a display the
# station runs headless until Ctrl+C.
# Arguments after the script go to the vorlane executable.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
# Only what the station needs: the executable and our two libraries, in a build folder
# of their own without the tests (scripts/test.sh builds those in build/release).
build=build/station
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_WERROR=ON \
  -DVORLANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vorlane vorlane_ombriva vorlane_vx5140qedll vorlane_demo_firmware
if [[ ! -f station/Platform.ini ]]; then
  mkdir -p station
  cp -rn resources/demo-station/. station/
fi
# Our own synthetic firmware, tables and flash database, so a production flow can run on
# the simulated drives; written once, so an operator's own files are never replaced.
if [[ ! -f station/FlashDB/Flash.Set ]]; then
  "$build/src/production/vorlane_demo_firmware" station
fi
# The build lays our two libraries out as the station folder wants them
# ($build/station-libs); the main window loads them at start.
mkdir -p station/OmbrivaneDll
cp "$build/station-libs/OmbrivaneDll/Ombriva.dll" station/OmbrivaneDll/Ombriva.dll
cp "$build/station-libs/VX5140QEDLL.dll" station/VX5140QEDLL.dll
exec "$build/src/app/vorlane" --station "$root/station" "$@"
