#!/usr/bin/env bash
# Sets up, builds and starts the station on the station folder ./station (made fresh
# when missing). Without a display the station runs headless until Ctrl+C.
# Arguments after the script go to the vorlane executable.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
mkdir -p station
exec build/release/src/app/vorlane --station "$root/station" "$@"
