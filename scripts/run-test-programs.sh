#!/usr/bin/env bash
# Runs every test program of a build tree once as one whole process, in GoogleTest's own runner
# with the tests shuffled, so state that one test leaves for another (process-wide objects, a
# runtime bound at first use, environment left changed) fails here although ctest, which runs each
# test in a process of its own, cannot see it. The seed is printed: rerun a failure with
#   <program> --gtest_shuffle --gtest_random_seed=<seed>
# Usage: scripts/run-test-programs.sh <build tree> [seed]
# With TEST_PROGRAM_FRESH_ROOT=<folder> each program runs with HOME, TMPDIR and XDG_RUNTIME_DIR set to a
# fresh folder of its own made in that folder (its name 7 characters longer; as a user's shell or another
# CI sets them), so a test that looks for what a program writes anywhere but where the program puts it
# fails here. Keep the folder short: the tests' sockets live below it, and a socket path has 108 bytes.
set -uo pipefail
tree=$(cd "${1:?usage: run-test-programs.sh <build tree> [seed]}" && pwd)
seed=${2:-$(( (RANDOM << 15 | RANDOM) % 99999 + 1 ))}
jobs=${TEST_PROGRAM_JOBS:-4}
fresh_root=${TEST_PROGRAM_FRESH_ROOT:-}
if [ -n "$fresh_root" ]; then
  fresh_root=$(mkdir -p "$fresh_root" && cd "$fresh_root" && pwd) || exit 1
  echo "run-test-programs: HOME, TMPDIR and XDG_RUNTIME_DIR fresh in $fresh_root"
fi
echo "run-test-programs: seed $seed"

# The test programs are the ones ctest knows, each once with the folder and environment ctest gives
# its tests (GoogleTest programs only; fuzz replays and scripts are single runs already): "program<TAB>folder<TAB>NAME=value..." lines.
mapfile -t programs < <(ctest --test-dir "$tree" --show-only=json-v1 2>/dev/null |
  python3 -c 'import json,sys
seen=set()
for t in json.load(sys.stdin)["tests"]:
    cmd=t.get("command") or []
    gtest = any(a.startswith("--gtest_filter=") for a in cmd[1:])
    if not cmd or not gtest or "FuzzReplay" in t["name"] or cmd[0] in seen: continue
    seen.add(cmd[0])
    props={p["name"]: p["value"] for p in t.get("properties", [])}
    print("\t".join([cmd[0], props.get("WORKING_DIRECTORY", ".")] + props.get("ENVIRONMENT", [])))')
if [ "${#programs[@]}" -eq 0 ]; then
  echo "run-test-programs: no test programs in $tree" >&2
  exit 1
fi

logs=$(mktemp -d)
run_one() {
  local line=$1 seed=$2 logs=$3 fresh_root=$4
  local program folder name log status fresh=""
  local -a folders=()
  IFS=$'\t' read -r -a fields <<<"$line"
  program=${fields[0]}
  folder=${fields[1]}
  name=$(basename "$program")
  log="$logs/$name.log"
  if [ -n "$fresh_root" ]; then
    fresh=$(mktemp -d "$fresh_root/XXXXXX") || return 1
    folders=("HOME=$fresh" "TMPDIR=$fresh" "XDG_RUNTIME_DIR=$fresh")
  fi
  (cd "$folder" && env "${folders[@]}" "${fields[@]:2}" "$program" --gtest_shuffle --gtest_random_seed="$seed" \
        --gtest_brief=1 >"$log" 2>&1)
  status=$?
  if [ -n "$fresh" ]; then
    # Tests may leave folders without permissions behind.
    chmod -R u+rwx "$fresh" 2>/dev/null
    rm -rf "$fresh"
  fi
  if [ "$status" -eq 0 ]; then
    echo "run-test-programs: $name passed"
  else
    echo "run-test-programs: $name FAILED (seed $seed); the end of its output:"
    tail -60 "$log"
    return 1
  fi
}
export -f run_one
printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -d '\n' -I{} bash -c 'run_one "$@"' _ {} "$seed" "$logs" "$fresh_root"
status=$?
rm -rf "$logs"
exit $status
