#!/usr/bin/env bash
# The C++ checks of ./dev lint (and of ctest's `lint` label):
#   tools/lint-cpp.sh format          every C++ file of the tree against .clang-format
#   tools/lint-cpp.sh tidy BUILD_DIR  clang-tidy (.clang-tidy) over the sources of src/,
#                                     with the compile commands of BUILD_DIR (tools/tidy.py)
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
    # The product's own sources only: neither what the build generates nor the tests.
    # TARNIVELL_TIDY=all checks every file; otherwise only those changed since they
    # last passed (./dev test; ./dev lint and CI check all).
    all=()
    [ "${TARNIVELL_TIDY:-}" = all ] && all=(--all)
    exec python3 "$root/tools/tidy.py" "$build_dir" "${all[@]}"
    ;;
  *) echo "usage: tools/lint-cpp.sh format | tidy BUILD_DIR" >&2; exit 2 ;;
esac
