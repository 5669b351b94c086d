#!/usr/bin/env bash
# Benchmarks that are scripts rather than Google Benchmark programs.
# usage: bench/run.sh <build dir>
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$(cd "${1:-$root/build}" && pwd)
app="$build_dir/src/shell/qt/tarnivell"
if [ -x "$app" ] && [ -d "$root/tests/e2e/node_modules/playwright-core" ]; then
  echo "[bench] shell: start-up, idle memory, bridge round trips"
  node "$root/bench/shell_bench.mjs" "$app"
  if [ -d "$root/ui/node_modules/vite" ]; then
    echo "[bench] page recordings: stop to stored file, page responsiveness"
    node "$root/bench/recording_stop_bench.mjs" "$app"
  fi
fi
