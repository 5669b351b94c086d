#!/usr/bin/env bash
# The C++ checks of ./dev lint (and of ctest's `lint` label):
#   tools/lint-cpp.sh format          every C++ file of the tree against .clang-format
#   tools/lint-cpp.sh tidy BUILD_DIR  clang-tidy (.clang-tidy) over the sources of src/,
#                                     with the compile commands of BUILD_DIR
# Either exits non-zero on a finding.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

cpp_files() {
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$root" ls-files -- '*.cpp' '*.hpp' '*.h' '*.cc'
  else
    find src tests bench tools -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) \
      -not -path '*/node_modules/*' | sort
  fi
}

case "${1:-}" in
  format)
    cpp_files | xargs -d '\n' clang-format-19 --dry-run -Werror
    ;;
  tidy)
    build_dir=${2:?usage: tools/lint-cpp.sh tidy BUILD_DIR}
    [ -f "$build_dir/compile_commands.json" ] || { echo "no $build_dir/compile_commands.json: build first" >&2; exit 1; }
    jobs=${TARNIVELL_JOBS:-$(nproc)}
    # The product's own sources only: neither what the build generates nor the tests.
    out=$(mktemp)
    trap 'rm -f "$out"' EXIT
    status=0
    run-clang-tidy-19 -p "$build_dir" -j "$jobs" -quiet "^$root/src/" >"$out" 2>&1 || status=$?
    # The findings, without the counts of what was suppressed in system headers.
    grep -Ev '^([0-9]+ warnings? generated\.|Suppressed [0-9]+ warnings|Use -header-filter=|clang-tidy-19 )' "$out" || true
    exit "$status"
    ;;
  *) echo "usage: tools/lint-cpp.sh format | tidy BUILD_DIR" >&2; exit 2 ;;
esac
