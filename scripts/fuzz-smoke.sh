#!/usr/bin/env bash
# Builds every libFuzzer target in the clang sanitizer tree (the asan preset, whose libraries carry
# libFuzzer's coverage, so the sanitizer tests and the targets share their objects) and runs each for
# FUZZ_SECONDS seconds, FUZZ_PARALLEL targets at a time. Every target runs, whatever the others do; at the end each target's
# executed inputs are listed, and the script fails naming every target that crashed, leaked or timed
# out (its log and crashing input are under build/asan/fuzz-smoke/). The clang build is part of the
# run: a source that g++ takes and clang refuses fails here.
# Usage: scripts/fuzz-smoke.sh            (FUZZ_SECONDS, default 5; FUZZ_PARALLEL, default JOBS; JOBS)
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-5}
jobs=${JOBS:-$(nproc)}
parallel=${FUZZ_PARALLEL:-$jobs}

cmake --preset asan || exit 1
cmake --build --preset asan -j "$jobs" --target fuzzers || exit 1

out=build/asan/fuzz-smoke
rm -rf "$out"
mkdir -p "$out/artifacts"
targets=()
for f in build/asan/fuzz/*; do
  if [ -x "$f" ] && [ -f "$f" ]; then targets+=("$f"); fi
done
if [ "${#targets[@]}" -eq 0 ]; then
  echo "fuzz-smoke: no fuzz targets in build/asan/fuzz" >&2
  exit 1
fi

# One target: its own corpus folder beside the seeds, its log, and a status file the summary reads.
run_one() {
  local f=$1 seconds=$2 out=$3 n seeds=""
  n=$(basename "$f")
  mkdir -p "$out/corpus/$n"
  [ -d "fuzz/corpus/$n" ] && seeds="fuzz/corpus/$n"
  if "$f" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$out/artifacts/$n-" \
      "$out/corpus/$n" $seeds >"$out/$n.log" 2>&1; then
    echo ok >"$out/$n.status"
  else
    echo failed >"$out/$n.status"
  fi
}
export -f run_one
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one "$1" "$2" "$3"' _ {} "$seconds" "$out"

failed=()
for f in "${targets[@]}"; do
  n=$(basename "$f")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$n.log" | tail -1)
  printf '%-44s %10s runs\n' "$n" "${runs:-?}"
  [ "$(cat "$out/$n.status" 2>/dev/null)" = ok ] || failed+=("$n")
done
if [ "${#failed[@]}" -gt 0 ]; then
  for n in "${failed[@]}"; do
    echo "== $n failed ($out/$n.log):"
    tail -30 "$out/$n.log"
  done
  echo "fuzz-smoke: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz-smoke: all ${#targets[@]} targets ran ${seconds} s without a failure"
