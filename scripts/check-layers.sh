#!/usr/bin/env bash
# Holds the layer order of src/: every #include "..." may point only downwards,
#   app -> inspection -> production -> config -> device -> platform,
# with protocol/ a leaf anyone may include, and sim/ and platform/linux/ (the backends behind
# the platform interfaces) named only by app's backend choice. A layer's pages/ (and
# platform/gui/) carry Qt Widgets: only other pages and app may include them, so each core
# library stays linkable without widgets. A two-way include compiles fine and only shows
# when the libraries can no longer be ordered, so this check runs with the tests.
# Usage: check-layers.sh [src-dir]. Prints every offending file:line and exits 1.
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/.." && pwd)/src}
src=${src%/}
if [[ ! -d "$src" ]]; then
  echo "check-layers: no such folder: $src" >&2
  exit 2
fi

# The part of src/ a path (relative to src/) belongs to.
part_of() {
  local path=$1 top rest sub
  top=${path%%/*}
  rest=${path#*/}
  sub=${rest%%/*}
  case "$top/$sub" in
    platform/linux | platform/gui) echo "$top/$sub" ;;
    */pages) [[ "$rest" == */* ]] && echo "$top/pages" || echo "$top" ;;
    *) echo "$top" ;;
  esac
}

# What each part may include besides itself and protocol/.
core_allowed() {
  case "$1" in
    protocol) echo "" ;;
    platform) echo "" ;;
    platform/gui | platform/linux) echo "platform" ;;
    sim) echo "platform" ;;
    drvinstall) echo "" ;;
    device) echo "drvinstall platform" ;;
    libraries) echo "device platform" ;;
    config) echo "device platform" ;;
    production) echo "config device platform" ;;
    inspection) echo "production config device platform" ;;
    app) echo "inspection production libraries config device platform" ;;
    *) echo "?" ;;
  esac
}

allowed_for() {
  local part=$1 base lower list
  case "$part" in
    */pages)
      base=${part%/pages}
      list="$base platform/gui"
      for lower in $(core_allowed "$base"); do list="$list $lower $lower/pages"; done
      echo "$list"
      ;;
    app)
      list="platform/gui"
      for lower in $(core_allowed app); do list="$list $lower $lower/pages"; done
      echo "$list"
      ;;
    *) core_allowed "$part" ;;
  esac
}

failures=0
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  [[ "${rest#*:}" =~ \"([^\"]+)\" ]] || continue
  target=${BASH_REMATCH[1]}
  rel=${file#"$src"/}
  where="src/$rel:$line"
  # A bare name is a neighbour in the same folder; a first folder src/ does not have is
  # no header of ours.
  [[ "$target" == */* ]] || continue
  [[ -d "$src/${target%%/*}" ]] || continue
  from=$(part_of "$rel")
  to=$(part_of "$target")
  [[ "$to" == "$from" || "$to" == protocol ]] && continue
  if [[ "$to" == sim || "$to" == platform/linux ]]; then
    [[ "$rel" == app/DeviceBackendChoice.* ]] && continue
    echo "$where: includes \"$target\": only app's backend choice names a backend ($to/)"
    failures=$((failures + 1))
    continue
  fi
  allowed=$(allowed_for "$from")
  if [[ "$allowed" == "?" ]]; then
    echo "$where: $from/ has no place in the layer order; add it to scripts/check-layers.sh"
    failures=$((failures + 1))
    continue
  fi
  if [[ " $allowed " != *" $to "* ]]; then
    list="protocol/"
    for part in $allowed; do list="$list, $part/"; done
    echo "$where: includes \"$target\": $from/ may include only $from/, $list"
    failures=$((failures + 1))
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src" --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.inc' | sort -t: -k1,1 -k2,2n)

if ((failures > 0)); then
  echo "check-layers: $failures include(s) against the layer order" >&2
  exit 1
fi
echo "check-layers: every include of $src points down the layer order"
