#!/usr/bin/env bash
# Runs fuzz targets for a while each, starting from the seed corpus in fuzz/corpus/.
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]      (default: every target)
# New inputs go to a scratch directory, never into the repository; a crash, hang or
# sanitizer report stops the run with the reproducer in $FUZZ_ARTIFACTS (default
# BUILD_DIR/fuzz-artifacts) and a non-zero status.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build directory}
seconds=${2:?seconds per target}
shift 2
targets=("$@")
if ((${#targets[@]} == 0)); then
  for d in "$here"/corpus/*/; do targets+=("$(basename "$d")"); done
fi
artifacts=${FUZZ_ARTIFACTS:-$build/fuzz-artifacts}
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for t in "${targets[@]}"; do
  mkdir -p "$scratch/$t"
  rm -f "$artifacts/$t-"*
  echo "== $t (${seconds}s)"
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$t-" \
    "$scratch/$t" "$here/corpus/$t" 2>&1 | grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss|==[0-9]+==ERROR|SUMMARY|.*Test unit written)' || true
  # A finding leaves a crash-, leak-, timeout- or oom- file behind.
  if compgen -G "$artifacts/$t-*" >/dev/null; then
    echo "fuzz target $t failed; reproducers:" "$artifacts/$t-"*
    exit 1
  fi
done
