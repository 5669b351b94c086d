#!/usr/bin/env bash
# Benchmarks that are scripts rather than Google Benchmark programs.
# usage: bench/run.sh <build dir>
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$(cd "${1:-$root/build}" && pwd)
app="$build_dir/src/shell/qt/tarnivell"
if [ -x "$build_dir/tarnivell-ipc" ]; then
  echo "[bench] headless runner: a burst of calls, a 100 MB line (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  node "$root/bench/headless_bench.mjs" "$build_dir/tarnivell-ipc"
fi
bare="$build_dir/bench/bare_window/bare-window"
if [ -x "$app" ] && [ -x "$bare" ] && [ -d "$root/tests/e2e/node_modules/playwright-core" ]; then
  echo "[bench] shell: start-up, idle memory, bridge round trips against a bare Qt WebEngine window"
  # Root cannot use Chromium's sandbox; both windows run without it alike.
  node "$root/bench/shell_bench.mjs" "$app" "$bare"
fi
if [ -x "$app" ] && [ -x "$bare" ] && [ -x "$build_dir/tarnivell-ipc" ] && [ -d "$root/tests/e2e/node_modules/playwright-core" ]; then
  echo "[bench] live previews: four RTSP relays in the window against the bare window showing them"
  node "$root/bench/preview_bench.mjs" "$app" "$bare" "$build_dir/tarnivell-ipc"
fi
if [ -x "$app" ] && [ -x "$bare" ] && [ -x "$build_dir/tarnivell-ipc" ] && [ -d "$root/tests/e2e/node_modules/playwright-core" ]; then
  echo "[bench] one live RTSP preview: the page's responsiveness and frames, with and without an adjustment, against the bare window"
  node "$root/bench/live_preview_bench.mjs" "$app" "$bare" "$build_dir/tarnivell-ipc"
fi
if [ -x "$app" ] && [ -x "$bare" ] && [ -d "$root/tests/e2e/node_modules/playwright-core" ]; then
  echo "[bench] the window's thread while the core waits on cameras, against the bare window"
  node "$root/bench/stall_bench.mjs" "$app" "$bare"
fi
if [ -x "$app" ] && [ -d "$root/tests/e2e/node_modules/playwright-core" ] && [ -d "$root/ui/node_modules/vite" ]; then
  echo "[bench] page recordings: stop to stored file, page responsiveness"
  node "$root/bench/recording_stop_bench.mjs" "$app"
fi
if [ -x "$app" ] && [ -x "$bare" ] && [ -d "$root/tests/e2e/node_modules/playwright-core" ]; then
  echo "[bench] recordings stopped by the record button: press to toast, page responsiveness, plain and with Brightness at 70 %, against the bare window recording the same"
  node "$root/bench/recording_button_bench.mjs" "$app" 3 5,20 200 plain,bright "$bare"
fi
