#!/usr/bin/env bash
# scripts/station-folder.sh as scripts/station.sh runs it for the folder a user names: a
# new folder becomes a station that starts headless with its libraries; a station folder
# keeps the operator's files; a folder of someone else's files, or a file, is refused
# with a line that says why and is left as it was.
# Usage: station-folder-test.sh SOURCE-DIR BUILD-DIR VORLANE-EXECUTABLE
set -uo pipefail
source_dir=$1
build=$2
vorlane=$3
lay_out="$source_dir/scripts/station-folder.sh"
temp=$(mktemp -d)
trap 'rm -rf "$temp"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# Runs the station headless for a moment; its exit status.
start_station() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u VORLANE_STATION_DIR -u VORLANE_DEVICE_BACKEND QT_QPA_PLATFORM=offscreen \
    "$vorlane" --station "$1" --quit-after 100 >"$temp/out" 2>"$temp/err"
}

# A new folder, given as a relative path.
(cd "$temp" && bash "$lay_out" new "$build") || fail "a new folder was not laid out"
for f in Platform.ini Station.sim.ini Config/Demo.ini System.ini FlashDB/Flash.Set OmbrivaneDll/Ombriva.dll \
  VX5140QEDLL.dll; do
  [[ -f "$temp/new/$f" ]] || fail "the new folder has no $f"
done
start_station "$temp/new" || fail "the new folder's station ended with $? ($(cat "$temp/err"))"
grep -q "DLL fail" "$temp/err" && fail "the new folder's station did not load its libraries"

# Again on the station folder: the operator's flash database stays.
echo "the operator's" >"$temp/new/FlashDB/Flash.Set"
bash "$lay_out" "$temp/new" "$build" || fail "a station folder was refused"
[[ "$(cat "$temp/new/FlashDB/Flash.Set")" == "the operator's" ]] || fail "the operator's flash database was replaced"

# A folder a station started on (without its libraries) is laid out too.
start_station "$temp/started"
bash "$lay_out" "$temp/started" "$build" || fail "a folder a station made was refused"
start_station "$temp/started" || fail "the laid-out folder's station ended with $? ($(cat "$temp/err"))"

# Someone else's folder, and a file: refused, nothing written.
mkdir -p "$temp/home"
echo notes >"$temp/home/notes.txt"
echo x >"$temp/file"
for target in home file; do
  bash "$lay_out" "$temp/$target" "$build" 2>"$temp/err"
  status=$?
  [[ $status == 2 ]] || fail "$target: status $status, not 2"
  grep -q "^station: $temp/$target .*name a new or empty folder, or a station folder" "$temp/err" ||
    fail "$target: no clear line: $(cat "$temp/err")"
done
[[ "$(ls -A "$temp/home")" == notes.txt ]] || fail "someone else's folder was written: $(ls -A "$temp/home")"

((failures == 0)) && echo "station-folder: all cases passed"
((failures == 0))
