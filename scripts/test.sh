#!/usr/bin/env bash
# The README's test command (CI runs exactly this). Installs what is
# missing, then builds and tests three ways:
#   normal    the build in build/: every test;
#   sanitize  AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer
#             in build-sanitize/: every test again, end-to-end ones included;
#             any sanitizer report that a program left fails the pass;
#   fuzz      clang and libFuzzer in build-fuzz/: each fuzz target runs for
#             ZR7_FUZZ_SECONDS (default 20) on its seeds, all side by side;
#             a crash, leak, time-out or out-of-memory fails the pass. The
#             inputs kept in regressions/ are replayed by the two passes
#             above (Fuzz.*.Replay), not here: some are slow by nature.
# ZR7_TEST_PASSES picks passes (default "normal sanitize fuzz"). Extra
# arguments go to cmake's configure step of every pass.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZR7_BUILD_DIR:-$top/build}
passes=${ZR7_TEST_PASSES:-normal sanitize fuzz}
fuzz_seconds=${ZR7_FUZZ_SECONDS:-20}
# libFuzzer's limit for one input. Generous: the targets run side by side,
# under AddressSanitizer, on a machine that may have two busy cores; only a
# hang should reach it.
fuzz_input_seconds=${ZR7_FUZZ_INPUT_SECONDS:-120}
jobs=$(nproc)
suppressions=$top/tests/sanitizer/lsan.supp

# clang and its run-time libraries serve the fuzz pass alone.
with_fuzz=0
case " $passes " in *" fuzz "*) with_fuzz=1 ;; esac
WITH_FUZZ=$with_fuzz bash "$top/scripts/install-deps.sh" || exit 1

# configure DIR [cmake args...], then build its targets (or all).
build_tree() {
  local dir=$1; shift
  cmake -S "$top" -B "$dir" "$@" >/dev/null && cmake --build "$dir" -j "$jobs" ${targets:+--target $targets}
}

run_ctest() {
  (cd "$1" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

pass_normal() {
  targets='' build_tree "$build" "$@" && run_ctest "$build"
}

pass_sanitize() {
  local dir=$build-sanitize reports
  targets='' build_tree "$dir" -DZR7_SANITIZE=ON "$@" || return 1
  reports=$dir/sanitizer-reports
  # One folder a user, closed to the others (the runtime writes by name):
  # this user's, and lp's for the programs that the scheduler runs as lp.
  rm -rf "$reports" && mkdir -m 0755 -p "$reports" || return 1
  local uid status=0 r
  for uid in $(id -u) $(id -u lp 2>/dev/null); do
    install -d -m 0700 -o "$uid" "$reports/uid-$uid" 2>/dev/null ||
      [ "$uid" != "$(id -u)" ] || return 1
  done
  run_ctest "$dir" || status=1
  if [ -n "$(find "$reports" -type f)" ]; then
    echo "test: sanitizer reports in $reports:" >&2
    while IFS= read -r -d '' r; do echo "== $r" >&2; head -n 40 "$r" >&2; done \
      < <(find "$reports" -type f -print0)
    status=1
  fi
  return $status
}

# One fuzz target: its seeds start the corpus.
fuzz_one() {
  local name=$1 program=$2 fixtures=$3 work=$4/$1
  rm -rf "$work" && mkdir -p "$work/corpus" "$work/artifacts"
  cp "$fixtures"/seeds/* "$work/corpus/"
  # isolate.sh: the targets write the shared log and debug pictures.
  LSAN_OPTIONS=suppressions=$suppressions \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$top/tests/isolate.sh" "$program" -max_total_time="$fuzz_seconds" \
      -close_fd_mask=3 -timeout="$fuzz_input_seconds" -rss_limit_mb=2048 -malloc_limit_mb=4608 \
      -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1
}

pass_fuzz() {
  local dir=$build-fuzz
  CC=clang CXX=clang++ targets=fuzz-targets build_tree "$dir" -DZR7_FUZZ=ON "$@" || return 1
  local work=$dir/fuzz-work status=0 name program fixtures
  local -A pids=()
  while read -r name program fixtures; do
    fuzz_one "$name" "$program" "$fixtures" "$work" &
    pids[$name]=$!
  done <"$dir/fuzz-targets.txt"
  for name in "${!pids[@]}"; do
    if wait "${pids[$name]}"; then
      echo "fuzz $name: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$work/$name/log")"
    else
      echo "fuzz $name failed; input kept in $work/$name/artifacts:" >&2
      grep -v -E '^#[0-9]+|^INFO:' "$work/$name/log" | tail -n 40 >&2
      status=1
    fi
  done
  return $status
}

failed=()
for pass in $passes; do
  echo "=== test pass: $pass"
  start=$SECONDS
  "pass_$pass" "$@" || failed+=("$pass")
  echo "=== test pass $pass: $((SECONDS - start)) s"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "test: failed passes: ${failed[*]}" >&2
  exit 1
fi
