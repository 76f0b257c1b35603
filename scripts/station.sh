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
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [[ ! -f station/Platform.ini ]]; then
  mkdir -p station
  cp -n resources/demo-station/* station/
fi
# The station loads our two vendor libraries from its program folder; the build lays
# them out as the folder wants them (build/release/station-libs).
mkdir -p station/OmbrivaneDll
cp build/release/station-libs/OmbrivaneDll/Ombriva.dll station/OmbrivaneDll/Ombriva.dll
cp build/release/station-libs/VX5140QEDLL.dll station/VX5140QEDLL.dll
exec build/release/src/app/vorlane --station "$root/station" "$@"
