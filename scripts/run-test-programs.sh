#!/usr/bin/env bash
# Runs every test program of a build tree once as one whole process, in GoogleTest's own runner with
# the tests shuffled, so state that one test leaves for another (process-wide objects, a runtime bound
# at first use, environment left changed) fails here although ctest, which runs each test in a process
# of its own, cannot see it. This is how the sanitizer tree's tests run: each test body once, with the
# leaks of the whole process checked at its end.
#
# Each program gets its own seed (derived from the run's seed and its name) and a time limit; a failed
# program prints the names of its failed tests and each one's output, or, when it died or ran out of
# time, the test it was in and what it printed there. Rerun one program with
#   <program> --gtest_shuffle --gtest_random_seed=<its seed>
# Tests ctest knows that are not GoogleTest programs run once each through ctest.
#
# Usage: scripts/run-test-programs.sh <build tree> [seed]
#   JOBS                  programs at a time (default: the number of processors)
#   TEST_PROGRAM_TIMEOUT  seconds one program may take (default 1800)
#   TEST_PROGRAMS         a regular expression: only the programs whose names it matches
#   TEST_PROGRAM_SANITIZERS=1
#                         the sanitizer tree's options: leak checking on with scripts/lsan.supp,
#                         the first sanitizer report ends the program
#   TEST_PROGRAM_FRESH_ROOT=<folder>
#                         each program runs with HOME, TMPDIR and XDG_RUNTIME_DIR set to a fresh folder
#                         of its own made in that folder (its name 7 characters longer; as a user's shell
#                         or another CI sets them), so a test that looks for what a program writes
#                         anywhere but where the program puts it fails here. Keep the folder short: the
#                         tests' sockets live below it, and a socket path has 108 bytes.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "${1:?usage: run-test-programs.sh <build tree> [seed]}" && pwd)
seed=${2:-$(( (RANDOM << 15 | RANDOM) % 99999 + 1 ))}
jobs=${JOBS:-$(nproc)}
limit=${TEST_PROGRAM_TIMEOUT:-1800}
fresh_root=${TEST_PROGRAM_FRESH_ROOT:-}
if [ -n "$fresh_root" ]; then
  fresh_root=$(mkdir -p "$fresh_root" && cd "$fresh_root" && pwd) || exit 1
  echo "run-test-programs: HOME, TMPDIR and XDG_RUNTIME_DIR fresh in $fresh_root"
fi
echo "run-test-programs: seed $seed, $jobs at a time, $limit s each"

if [ "${TEST_PROGRAM_SANITIZERS:-0}" = 1 ]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/lsan.supp:print_suppressions=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi

# "gtest<TAB>tests<TAB>program<TAB>folder<TAB>NAME=value..." for each GoogleTest program (once, with
# the folder and environment ctest gives its tests), the programs with most tests first so the long
# ones start early; "other<TAB>name" for each other test.
mapfile -t entries < <(ctest --test-dir "$tree" --show-only=json-v1 2>/dev/null |
  python3 -c 'import json,sys
programs={}
others=[]
for t in json.load(sys.stdin)["tests"]:
    cmd=t.get("command") or []
    if not cmd: continue
    if not any(a.startswith("--gtest_filter=") for a in cmd[1:]):
        others.append(t["name"]); continue
    props={p["name"]: p["value"] for p in t.get("properties", [])}
    p=programs.setdefault(cmd[0], [0, props.get("WORKING_DIRECTORY", "."), props.get("ENVIRONMENT", [])])
    p[0]+=1
for cmd,(n,folder,env) in sorted(programs.items(), key=lambda kv: -kv[1][0]):
    print("\t".join(["gtest", str(n), cmd, folder] + env))
for name in others:
    print("other\t" + name)')
programs=()
others=()
only=${TEST_PROGRAMS:-}
for e in "${entries[@]}"; do
  case $e in
    gtest$'\t'*)
      e=${e#gtest$'\t'}
      IFS=$'\t' read -r _ program _ <<<"$e"
      if [ -z "$only" ] || [[ $(basename "$program") =~ $only ]]; then programs+=("$e"); fi ;;
    other$'\t'*) [ -z "$only" ] && others+=("${e#other$'\t'}") ;;
  esac
done
if [ "${#programs[@]}" -eq 0 ]; then
  echo "run-test-programs: no test programs in $tree" >&2
  exit 1
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# What a failed program's log says: each failed test's own section, or the section of the test that
# was running when the program died, and what the program printed after its last test (a leak report).
report_failure() {
  python3 - "$1" "$2" <<'EOF'
import re, sys
log, status = sys.argv[1], sys.argv[2]
lines = open(log, errors="replace").read().splitlines()
run = re.compile(r"^\[ RUN      \] (\S+)")
end = re.compile(r"^\[  (?:     OK|FAILED |SKIPPED) \] (\S+)")
failed, sections, current, start = [], {}, None, 0
for i, line in enumerate(lines):
    m = run.match(line)
    if m:
        current, start = m.group(1), i
        continue
    m = end.match(line)
    if m and current == m.group(1):
        if "FAILED" in line:
            failed.append(current)
            sections[current] = lines[start:i + 1]
        current = None
def show(block, cap=80):
    # Sanitizer stacks name whole template types: a line is cut, and a long block keeps its head and end.
    block = [l if len(l) <= 240 else l[:240] + " ..." for l in block]
    if len(block) > cap:
        block = block[:50] + ["... (%d lines left out) ..." % (len(block) - cap)] + block[-(cap - 50):]
    for l in block:
        print("    " + l)
for name in failed:
    print("  FAILED " + name + ":")
    show(sections[name])
if current is not None:
    print("  died in %s (%s):" % (current, status))
    show(lines[start:])
else:
    tail = []
    for i in range(len(lines) - 1, -1, -1):
        if lines[i].startswith("[==========]"):
            tail = lines[i + 1:]
            break
    tail = [l for l in tail if not re.match(r"^\[  (PASSED|FAILED|SKIPPED) \]|^ ?\d+ FAILED TESTS?|^\s*YOU HAVE", l)
            and not (l.startswith("[  FAILED  ]") or l.startswith("[  SKIPPED ]"))]
    if tail and any(l.strip() for l in tail):
        print("  after its last test (%s):" % status)
        show(tail)
    elif not failed:
        print("  no test failed; it ended with %s:" % status)
        show(lines[-60:])
EOF
}
export -f report_failure

run_one() {
  local line=$1 seed=$2 logs=$3 limit=$4 fresh_root=$5
  local program folder name log own status start fresh=""
  local -a folders=()
  IFS=$'\t' read -r -a fields <<<"$line"
  program=${fields[1]}
  folder=${fields[2]}
  name=$(basename "$program")
  log="$logs/$name.log"
  own=$(( (seed + $(printf '%s' "$name" | cksum | cut -d' ' -f1)) % 99999 + 1 ))
  if [ -n "$fresh_root" ]; then
    fresh=$(mktemp -d "$fresh_root/XXXXXX") || return 1
    folders=("HOME=$fresh" "TMPDIR=$fresh" "XDG_RUNTIME_DIR=$fresh")
  fi
  start=$SECONDS
  (cd "$folder" && exec env "${folders[@]}" "${fields[@]:3}" timeout -k 30 "$limit" "$program" --gtest_shuffle \
     --gtest_random_seed="$own" >"$log" 2>&1)
  status=$?
  if [ -n "$fresh" ]; then
    # Tests may leave folders without permissions behind.
    chmod -R u+rwx "$fresh" 2>/dev/null
    rm -rf "$fresh"
  fi
  if [ "$status" -eq 0 ]; then
    echo "run-test-programs: $name passed (${fields[0]} tests, seed $own, $((SECONDS - start)) s)"
    return 0
  fi
  local how="status $status"
  [ "$status" -eq 124 ] && how="out of time after $limit s"
  [ "$status" -gt 128 ] && [ "$status" -ne 124 ] && how="signal $((status - 128))"
  # One report at a time, so two programs' reports do not interleave.
  {
    echo "run-test-programs: $name FAILED ($how, seed $own, $((SECONDS - start)) s); rerun with"
    echo "  $program --gtest_shuffle --gtest_random_seed=$own"
    report_failure "$log" "$how"
  } >"$log.report"
  flock "$logs/.print" cat "$log.report"
  return 1
}
export -f run_one

status=0
printf '%s\n' "${programs[@]}" |
  xargs -P "$jobs" -d '\n' -I{} bash -c 'run_one "$@"' _ {} "$seed" "$logs" "$limit" "$fresh_root" || status=1
for t in "${others[@]}"; do
  if ctest --test-dir "$tree" -R "^${t//./\\.}\$" --output-on-failure --timeout "$limit" >"$logs/other.log" 2>&1; then
    echo "run-test-programs: $t passed"
  else
    echo "run-test-programs: $t FAILED:"
    tail -60 "$logs/other.log"
    status=1
  fi
done
exit $status
