#!/usr/bin/env bash
# Prints how many compile jobs this machine can take: CMAKE_BUILD_PARALLEL_LEVEL when it
# is set, else one job per 1.5 GB of available memory, at least one and at most the
# number of cores. Some of the sources need close to 0.5 GB each to compile, and a build
# that runs out of memory fails far later and less clearly than a slower one.
set -euo pipefail
if [[ -n ${CMAKE_BUILD_PARALLEL_LEVEL:-} ]]; then
  echo "$CMAKE_BUILD_PARALLEL_LEVEL"
  exit 0
fi
cores=$(nproc 2>/dev/null || echo 1)
kb=$(awk '/^MemAvailable:/ {print $2; exit}' /proc/meminfo 2>/dev/null || true)
if [[ -z $kb ]]; then kb=$(awk '/^MemTotal:/ {print $2; exit}' /proc/meminfo 2>/dev/null || true); fi
jobs=$cores
if [[ -n $kb ]]; then
  by_memory=$((kb / (1536 * 1024)))
  ((by_memory < 1)) && by_memory=1
  ((by_memory < jobs)) && jobs=$by_memory
fi
echo "$jobs"
