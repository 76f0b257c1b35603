#!/usr/bin/env bash
# Sets up, builds and starts the station on the station folder ./station, or on the one
# --station DIR names. A missing or empty folder is made from the demo station
# (resources/demo-station): a simulated station of VX5150QE drives, so nothing touches
# this machine's own disks (scripts/station-folder.sh lays it out). Without a display the
# station runs headless until Ctrl+C.
# The other arguments after the script go to the vorlane executable.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The station folder: ./station of the repository, or the one --station names (also
# --station=DIR), taken from where the script was started; the other arguments go on.
station="$root/station"
args=()
while (($#)); do
  case "$1" in
    --station)
      if (($# < 2)) || [[ -z "$2" ]]; then
        echo "station: --station needs a folder" >&2
        exit 2
      fi
      station=$2
      shift 2
      ;;
    --station=*)
      station=${1#--station=}
      if [[ -z "$station" ]]; then
        echo "station: --station needs a folder" >&2
        exit 2
      fi
      shift
      ;;
    *)
      args+=("$1")
      shift
      ;;
  esac
done
[[ "$station" == /* ]] || station="$PWD/$station"
cd "$root"
bash scripts/setup.sh
# Only what the station needs: the executable and our two libraries, in a build folder
# of their own without the tests (scripts/test.sh builds those in build/release).
build=build/station
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_WERROR=ON \
  -DVORLANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vorlane vorlane_ombriva vorlane_vx5140qedll vorlane_demo_firmware
bash scripts/station-folder.sh "$station" "$root/$build"
exec "$build/src/app/vorlane" --station "$station" "${args[@]}"
