#!/usr/bin/env bash
# The main-job command: prints a PDF through a private CUPS scheduler to the
# printer stand-in and leaves what the printer received as PNG pictures.
#
#   bash scripts/demo.sh [--keep] [PDF] [lp option...]
#   bash scripts/demo.sh --stop WORK
#
# Without a PDF it prints the project's sample label (40x30 mm). The lp
# options (everything from the first argument that begins with "-") go to
# lp, e.g. -n 2 or -o print-color-mode=bi-level.
# ZR7_HEAD=300 gives the stand-in the 300 dpi head (and the queue 300 dpi).
# With --keep the scheduler, its queue and the stand-in stay running once
# the job has completed, for jobs of one's own; it prints their folder WORK,
# which --stop WORK ends: it copies the logs and pictures into the run's
# folder, stops both and removes WORK. ZR7_STAND_IN holds further options of
# the stand-in (printer-emulator/README.md), e.g. a stop of the printer:
# ZR7_STAND_IN="--at status:2-=state:0x60,for:3000".
# The pictures, the stand-in's trace, the job's shared log and debug pictures
# and the scheduler's log go into out/demo-<date>-<random>/, a folder of each
# run's own. The job runs with a /dev/shm of its own (tests/isolate.sh), so
# the shared log is this job's and the machine's /dev/shm stays as it was.
# Needs root, as the scheduler does.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZR7_BUILD_DIR:-$top/build}
harness=$top/scripts/cupsd-private.sh
queue=ZR7

step() { printf '\n==> %s\n' "$*"; }
fail() { printf '\ndemo: %s\n' "$*" >&2; exit 1; }

# What the run leaves in its out folder from the job's /dev/shm, seen
# through a process that lives in it (the shared log and the pictures).
copy_job_files() {
  local shm=$1 out=$2
  cp "$shm/zr7print.log" "$shm/b.bmp" "$shm/c.bmp" "$out/" 2>/dev/null ||
    echo "(the shared log or the debug pictures are missing in /dev/shm)"
}

# The ERROR and WARNING lines of the job in the scheduler's log ("E [date]
# [Job N] text"), one a line, with the log's escapes undone. The scheduler's
# own lines that point into WORK are left out: WORK is gone once the run
# ends, and its log is then the out folder's cupsd-error_log.
job_messages() {
  local work=$1 job=$2
  sed -n "s/^[EW] \[[^]]*\] \[Job $job\] //p" "$work/log/error_log" |
    { grep -vF "$work/" || true; } | sed 's/\\\(.\)/\1/g'
}

# Says the job's last ERROR or WARNING line, for a job that completed with
# one; LOG is where the user finds them all.
show_job_message() {
  local work=$1 job=$2 log=$3 messages count
  messages=$(job_messages "$work" "$job")
  [ -n "$messages" ] || return 0
  count=$(wc -l <<<"$messages")
  if [ "$count" -eq 1 ]; then
    step "Job $job completed with this message to CUPS:"
  else
    step "Job $job completed with $count messages to CUPS (all in $log), the last:"
  fi
  tail -n 1 <<<"$messages" | sed 's/^/  /'
}

# Lists the labels, marking those the printer did not receive whole (a stop
# or an unplugged printer mid-label), as the stand-in's trace has them.
list_labels() {
  local trace=$1 label note; shift
  for label in "$@"; do
    note=$(grep -F "\"file\":\"${label##*/}\"" "$trace" |
      sed -n 's/.*"rows":\([0-9]*\).*"received":\([0-9]*\),"complete":0.*/ (cut short: \2 of \1 rows received)/p') || true
    echo "  $label$note"
  done
}

# Ends a run that --keep left running.
stop_kept() {
  local work=$1 out pid
  if [ ! -f "$work/out-folder" ] || [ ! -d "$work/run" ]; then
    fail "$work is no running demo's folder"
  fi
  out=$(cat "$work/out-folder")
  pid=$(cat "$work/run/cupsd.pid" 2>/dev/null) && copy_job_files "/proc/$pid/root/dev/shm" "$out"
  bash "$harness" stop "$work" || true
  cp "$work/log/error_log" "$out/cupsd-error_log" 2>/dev/null || true
  cp "$work/log/emulator.out" "$out/emulator.out" 2>/dev/null || true
  rm -rf "$work"
  echo "stopped; the labels, logs and pictures are in $out"
}

keep=
case ${1:-} in
  --stop)
    [ $# -eq 2 ] || fail "usage: demo.sh --stop WORK"
    [ "$(id -u)" -eq 0 ] || fail "run as root: the scheduler runs as root"
    stop_kept "$2"
    exit 0 ;;
  --keep) keep=--keep; shift ;;
esac
pdf=
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  pdf=$1
  shift
fi
if [ -n "$pdf" ]; then
  [ -f "$pdf" ] || fail "no such file: $pdf"
  pdf=$(cd "$(dirname "$pdf")" && pwd)/$(basename "$pdf")
fi
[ "$(id -u)" -eq 0 ] || fail "run as root: the scheduler runs the backend as root"
case ${ZR7_HEAD:-203} in
  203) head=0 ;;
  300) head=1 ;;
  *) fail "ZR7_HEAD must be 203 or 300" ;;
esac

if [ -z "${ZR7_ISOLATED:-}" ]; then
  step "Installing missing Debian packages"
  bash "$top/scripts/install-deps.sh"

  step "Building in $build"
  mkdir -p "$build"
  cmake -S "$top" -B "$build" >"$build/demo-configure.log" 2>&1 ||
    { tail -20 "$build/demo-configure.log"; fail "cmake configure failed ($build/demo-configure.log)"; }
  cmake --build "$build" -j "$(nproc)" --target zr7RasterFilter zr7Korvid \
    zr7-printer-emulator zr7-sample-label >"$build/demo-build.log" 2>&1 ||
    { tail -30 "$build/demo-build.log"; fail "build failed ($build/demo-build.log)"; }
  exec "$top/tests/isolate.sh" bash "$0" $keep ${pdf:+"$pdf"} "$@"
fi

# A folder of its own for every run, even for two started in the same second.
mkdir -p "$top/out"
out=$(mktemp -d "$top/out/demo-$(date +%Y%m%d-%H%M%S)-XXXXXX")
chmod 0755 "$out"
work=$(mktemp -d /tmp/zr7-demo.XXXXXX)
echo "$out" >"$work/out-folder"
finish() {
  bash "$harness" stop "$work" || true
  copy_job_files /dev/shm "$out" >/dev/null
  cp "$work/log/error_log" "$out/cupsd-error_log" 2>/dev/null || true
  cp "$work/log/emulator.out" "$out/emulator.out" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

if [ -z "$pdf" ]; then
  pdf=$out/sample-label.pdf
  "$build/samples/zr7-sample-label" "$pdf" || fail "could not write the sample label"
fi

step "Starting a private CUPS scheduler and the printer stand-in (${ZR7_HEAD:-203} dpi head)"
# shellcheck disable=SC2086 # ZR7_STAND_IN is a list of options
bash "$harness" start-emulated "$work" "$build" "$out" --head "$head" ${ZR7_STAND_IN:-} ||
  fail "the scheduler or the printer stand-in did not start"
echo "scheduler socket: $(bash "$harness" socket "$work")"

step "Adding queue $queue: device URI zr7Korvid:/, PPD $(readlink "$work/zr7.ppd")"
bash "$harness" add-queue "$work" "$queue" "$work/zr7.ppd" zr7Korvid:/ \
  "Resolution=${ZR7_HEAD:-203}dpi" || fail "the scheduler refused the queue"

step "Printing $pdf"
export CUPS_SERVER
CUPS_SERVER=$(bash "$harness" socket "$work")
reply=$(lp -d "$queue" "$@" "$pdf" 2>&1) || fail "lp refused the job: $reply"
echo "$reply"
job=$(sed -n "s/^request id is $queue-\([0-9]*\).*/\1/p" <<<"$reply")
[ -n "$job" ] || fail "no job id in lp's reply"

step "Waiting for job $job"
outcome=timeout
for _ in $(seq 90); do
  outcome=$(bash "$harness" wait-job "$work" "$job" 2) && break
  case $outcome in timeout*) ;; *) break ;; esac
  echo "  $(lpstat -o "$queue" | grep -c . || true) job(s) in the queue," \
    "$(ls "$out"/label-*.png 2>/dev/null | wc -l) label(s) printed so far"
done
if [ "$outcome" != completed ]; then
  # What CUPS was told.
  job_messages "$work" "$job" | sed 's/^/  /'
  fail "job $job ended as: $outcome (see $out/cupsd-error_log)"
fi

if [ -n "$keep" ]; then
  show_job_message "$work" "$job" "$work/log/error_log"
else
  show_job_message "$work" "$job" "$out/cupsd-error_log"
fi
shopt -s nullglob
if [ -n "$keep" ]; then
  trap - EXIT
  # A copy cut short is written once a later copy begins or the stand-in ends.
  labels=("$out"/label-*.png)
  step "The printer received ${#labels[@]} label(s) so far, in $out"
  pid=$(cat "$work/run/cupsd.pid")
  cat <<KEPT
The scheduler, its queue $queue and the printer stand-in keep running. In
any shell, as root:
  export CUPS_SERVER=$CUPS_SERVER
  lp -d $queue file.pdf; lpstat -l -o; lpstat -W all -o; cancel -a $queue
Labels: $out/label-NNN.png; trace: $out/trace.jsonl
Scheduler's log: $work/log/error_log
Shared log and pictures: /proc/$pid/root/dev/shm/ (zr7print.log, b.bmp, c.bmp)
Stop it all: bash $top/scripts/demo.sh --stop $work
KEPT
  exit 0
fi

step "Stopping the scheduler and the printer stand-in"
bash "$harness" stop "$work"
copy_job_files /dev/shm "$out"
# Counted once the stand-in has ended: it writes a copy cut short (a printer
# unplugged mid-label) as it ends.
labels=("$out"/label-*.png)

[ ${#labels[@]} -gt 0 ] ||
  fail "the job completed but the printer received no label (see $out/cupsd-error_log and $out/zr7print.log)"
step "The printer received ${#labels[@]} label(s):"
list_labels "$out/trace.jsonl" "${labels[@]}"
echo "trace: $out/trace.jsonl"
echo "scheduler's log: $out/cupsd-error_log (every line the programs sent to CUPS, the filter's ERROR lines among them)"
echo "shared log: $out/zr7print.log (the backend's lines; the filter's were there until the backend started)"
echo "debug pictures of the last page: $out/b.bmp (before the fit), $out/c.bmp (as sent)"
