#!/usr/bin/env bash
# Builds tovi and the benchmarks (Release, in build/ unless BUILD_DIR says otherwise) and
# runs every benchmark; each prints its ratio against a baseline measured in the same run.
#
#   bash bench/run.sh [--quick] [--tovi PATH]
#
# --quick uses smaller inputs and fewer repetitions (a smoke run, not figures to record).
# --tovi runs another tovi binary against the same baselines (e.g. an older build).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
quick=0
tovi_args=()
while (($#)); do
  case $1 in
    --quick) quick=1 ;;
    --tovi) tovi_args=(--tovi "$2"); shift ;;
    *) echo "usage: bash bench/run.sh [--quick] [--tovi PATH]" >&2; exit 2 ;;
  esac
  shift
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVI_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target tovi output_throughput_bench memory_interrupt_bench \
  startup_bench idle_bench agent_stream_bench big_transcript_bench micro_bench >/dev/null

b=$build/bench
if ((quick)); then
  "$b/output_throughput_bench" "${tovi_args[@]}" --repeat 1 300000
  "$b/output_throughput_bench" "${tovi_args[@]}" --repeat 1 --mode long-lines 10
  "$b/output_throughput_bench" "${tovi_args[@]}" --repeat 1 --mode repl 1000
  "$b/big_transcript_bench" "${tovi_args[@]}" --repeat 1 3 1
  "$b/memory_interrupt_bench" "${tovi_args[@]}" --repeat 1 200M
  "$b/startup_bench" "${tovi_args[@]}" --repeat 2
  "$b/idle_bench" "${tovi_args[@]}" 3
  "$b/agent_stream_bench" "${tovi_args[@]}" --repeat 1 2000
  "$b/agent_stream_bench" "${tovi_args[@]}" --repeat 1 --piece-bytes 500 200
  "$b/micro_bench" --benchmark_min_time=0.05
else
  "$b/output_throughput_bench" "${tovi_args[@]}" --repeat 5 3000000
  "$b/output_throughput_bench" "${tovi_args[@]}" --repeat 5 --mode long-lines 100
  "$b/output_throughput_bench" "${tovi_args[@]}" --repeat 5 --mode repl 10000
  "$b/big_transcript_bench" "${tovi_args[@]}" --repeat 5 30 4
  "$b/memory_interrupt_bench" "${tovi_args[@]}" --repeat 2 1G
  "$b/startup_bench" "${tovi_args[@]}" --repeat 5
  "$b/idle_bench" "${tovi_args[@]}" 10
  "$b/agent_stream_bench" "${tovi_args[@]}" --repeat 5 20000
  "$b/agent_stream_bench" "${tovi_args[@]}" --repeat 5 --piece-bytes 500 20000
  "$b/micro_bench"
fi
