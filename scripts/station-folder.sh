#!/usr/bin/env bash
# Lays out a station folder from a build tree: a missing or empty folder (or one that
# holds only what a station start made there) gets the demo station
# (resources/demo-station), our firmware set while FlashDB/Flash.Set is missing (an
# operator's own files are never replaced) and our two libraries, as the main window
# loads them at start. A folder that holds other files but no Platform.ini is refused:
# it is no station folder, and the demo is not spread over someone's files.
# Usage: station-folder.sh FOLDER BUILD-DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if (($# != 2)); then
  echo "usage: station-folder.sh FOLDER BUILD-DIR" >&2
  exit 2
fi
folder=$1
build=$2
if [[ -e "$folder" && ! -d "$folder" ]]; then
  echo "station: $folder is no folder; name a new or empty folder, or a station folder" >&2
  exit 2
fi
if [[ ! -f "$folder/Platform.ini" ]]; then
  # What a station started on the folder made of its own may be there already.
  if [[ -d "$folder" ]]; then
    for entry in "$folder"/* "$folder"/.[!.]* "$folder"/..?*; do
      [[ -e "$entry" || -L "$entry" ]] || continue
      case "${entry##*/}" in
        "Log File" | "File For Linux Tool" | "RDT File" | TestResult | Vorlane.lock | System.ini) ;;
        *)
          echo "station: $folder holds other files and no Platform.ini; name a new or empty folder, or a station folder" >&2
          exit 2
          ;;
      esac
    done
  fi
  mkdir -p "$folder"
  cp -rn "$root/resources/demo-station/." "$folder/"
fi
# Our own synthetic firmware, tables and flash database, so a production flow can run on
# the simulated drives; written once, so an operator's own files are never replaced.
if [[ ! -f "$folder/FlashDB/Flash.Set" ]]; then
  "$build/src/production/vorlane_demo_firmware" "$folder"
fi
# The build lays our two libraries out as the station folder wants them
# ($build/station-libs).
mkdir -p "$folder/OmbrivaneDll"
cp "$build/station-libs/OmbrivaneDll/Ombriva.dll" "$folder/OmbrivaneDll/Ombriva.dll"
cp "$build/station-libs/VX5140QEDLL.dll" "$folder/VX5140QEDLL.dll"
