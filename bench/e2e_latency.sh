#!/usr/bin/env bash
# End to end under a private CUPS scheduler (scripts/cupsd-private.sh) with
# the printer stand-in: the time from `lp` to the last band of a 1-page 4x6 in
# label at the stand-in, beside the filter's and the backend's own work on
# the same job, each run on its own (the backend with the hand-off file
# already complete), so that the waiting the design adds shows. Prints the
# median and range over the rounds, in milliseconds of wall clock. Every
# wait has a deadline: a step that hangs ends the run with a line that names it.
#
#   bench/e2e_latency.sh BUILD [ROUNDS]      (default 5, at least 3; as root)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: e2e_latency.sh BUILD [ROUNDS]}" && pwd)
rounds=${2:-5}
[ "$rounds" -ge 3 ] || rounds=3
harness=$top/scripts/cupsd-private.sh
root=$(mktemp -d /tmp/zr7-e2e-bench-XXXXXX)
chmod 0755 "$root"
out=$root/labels
trap '"$harness" stop "$root" >/dev/null 2>&1; rm -rf "$root"' EXIT
# Seconds that any one step of a round may take.
deadline_s=60
fail() { echo "e2e_latency: $*" >&2; exit 1; }
# Runs a step under the deadline; `what` names it when it hangs or fails.
within_deadline() {
  local what=$1; shift
  timeout "$deadline_s" "$@" || fail "$what: exit status $? (124: still running after $deadline_s s)"
}

"$harness" start-emulated "$root" "$build" "$out" --head 1 >/dev/null
"$harness" add-queue "$root" bench "$root/zr7.ppd" zr7Korvid:/ >/dev/null
export CUPS_SERVER
CUPS_SERVER=$("$harness" socket "$root")
pdf=$root/label.pdf
"$build/samples/zr7-sample-label" "$pdf" --size 4x6in >/dev/null
. "$root/run/emulator.state"
trace=$out/trace.jsonl
inst=$root/inst/usr/lib/cups
[ -x "$inst/filter/zr7RasterFilter" ] || inst=$(dirname "$(dirname "$(readlink -f "$root/serverbin/filter/zr7RasterFilter")")")

now_ms() { echo $(($(date +%s%N) / 1000000)); }
labels() { grep -c '"ev":"label"' "$trace" 2>/dev/null || true; }
# median (low-high) of the numbers given
figure() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {printf "%d (%d-%d)", v[int((NR+1)/2)], v[1], v[NR]}'; }

lp_ms=() filter_ms=() backend_ms=()
for ((r = 1; r <= rounds; r++)); do
  # lp to the last band: the stand-in writes the label once its last band is in.
  before=$(labels)
  start=$(now_ms)
  said=$(within_deadline lp lp -d bench "$pdf")
  job=$(awk '{print $4}' <<<"$said")
  limit=$((SECONDS + deadline_s))
  until [ "$(labels)" -gt "$before" ]; do
    [ $SECONDS -lt $limit ] || fail "no label at the stand-in $deadline_s s after lp"
    sleep 0.005
  done
  lp_ms+=($(($(now_ms) - start)))
  "$harness" wait-job "$root" "${job##*-}" "$deadline_s" >/dev/null ||
    fail "job $job did not complete within $deadline_s s"

  # The filter on its own, as the scheduler starts it: as lp, whose hand-off
  # file is the only one the backend reads.
  work=$root/own-$r
  install -d -o lp -m 0700 "$work"
  start=$(now_ms)
  within_deadline "the filter alone" \
    runuser -u lp -- env -i PPD="$root/zr7.ppd" TMPDIR="$work" DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent \
    "$inst/filter/zr7RasterFilter" 900 bench label 1 "" "$pdf" 2>/dev/null
  filter_ms+=($(($(now_ms) - start)))

  # The backend on its own, its hand-off file complete before it starts.
  before=$(labels)
  start=$(now_ms)
  within_deadline "the backend alone" \
    env -i PPD="$root/zr7.ppd" TMPDIR="$work" CONTENT_TYPE=application/pdf \
    ZR7_EMULATOR_STATE="$root/run/emulator.state" \
    "$top/printer-emulator/zr7Korvid-emulated" 900 bench label 1 "" >/dev/null 2>&1
  backend_ms+=($(($(now_ms) - start)))
  [ "$(labels)" -gt "$before" ] || echo "e2e_latency: the backend alone printed nothing" >&2
done

sum=()
for ((i = 0; i < rounds; i++)); do sum+=($((filter_ms[i] + backend_ms[i]))); done
added=()
for ((i = 0; i < rounds; i++)); do added+=($((lp_ms[i] - sum[i]))); done
echo "1-page 4x6 in label, 300 dpi head, $rounds rounds; ms of wall clock, median (range)"
echo "  lp to the last band at the stand-in:     $(figure "${lp_ms[@]}")"
echo "  filter alone:                           $(figure "${filter_ms[@]}")"
echo "  backend alone (hand-off file complete): $(figure "${backend_ms[@]}")"
echo "  filter + backend:                       $(figure "${sum[@]}")"
echo "  waiting the design adds (lp - sum):     $(figure "${added[@]}")"
