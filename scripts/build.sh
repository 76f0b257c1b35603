#!/usr/bin/env bash
# Configures and builds one build tree. Usage: build.sh [--clang] <build-dir> [cmake options...]
# --clang compiles with clang++ instead of the default compiler. Give it its own build-dir:
# moving a tree from one compiler to the other makes CMake throw its cache away.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
compiler=()
if [[ "${1:-}" == "--clang" ]]; then
  compiler=(-DCMAKE_CXX_COMPILER=clang++)
  shift
fi
dir=$1
shift
cmake -S "$root" -B "$dir" -G Ninja -DVORLANE_WERROR=ON "${compiler[@]}" "$@" >/dev/null
cmake --build "$dir" -- -k 0
