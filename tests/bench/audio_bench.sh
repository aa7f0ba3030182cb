#!/usr/bin/env bash
# Runs the audio benchmarks: the per-buffer cost, the recorder's memory for 12 minutes, and the
# start-up latency on the virtual microphone of a desktop session.
#   tests/bench/audio_bench.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" --target audio_samples_bench audio_capture_bench >/dev/null
"$build"/tests/bench/audio_samples_bench --benchmark_min_time=1
"$build"/tests/bench/audio_capture_bench memory
scripts/desktop-session "$build"/tests/bench/audio_capture_bench latency 20
