#!/usr/bin/env bash
# A private CUPS scheduler of the project's own: its configuration, spool,
# state, cache and logs live in one root folder, and it listens only on a
# Unix socket inside that folder, so several can run side by side and none
# touches the machine's own CUPS set-up.
#
#   cupsd-private.sh start ROOT SERVERBIN [NAME=VALUE...]
#                                           write the configuration, start cupsd;
#                                           NAME=VALUE pairs go into the
#                                           environment of filters and backends
#   cupsd-private.sh start-emulated ROOT BUILD OUT [EMULATOR-OPTION...]
#                                           install the build under ROOT/inst,
#                                           start the printer stand-in (labels
#                                           and trace into OUT) and a scheduler
#                                           whose backend zr7Korvid reaches it;
#                                           the installed PPD is ROOT/zr7.ppd
#                                           ZR7_OWNER_PID=PID in the environment
#                                           stops both once that process is gone;
#                                           ASAN_OPTIONS, UBSAN_OPTIONS and
#                                           LSAN_OPTIONS are passed on to the
#                                           filter and the backend
#   cupsd-private.sh stop ROOT              stop the scheduler and the stand-in
#                                           (waits until they have gone)
#   cupsd-private.sh add-queue ROOT QUEUE PPD URI [NAME=VALUE...]
#                                           add an enabled queue; NAME=VALUE
#                                           pairs set the PPD's defaults
#   cupsd-private.sh wait-job ROOT JOB [SECONDS]
#                                           wait until the job has ended and its
#                                           programs have exited; prints
#                                           completed, canceled, aborted,
#                                           stopped, held or timeout and succeeds
#                                           only for completed
#   cupsd-private.sh socket ROOT            print the socket that clients use
#                                           (CUPS_SERVER=that for lp, lpstat...)
#
# SERVERBIN holds the scheduler's filter/ and backend/ folders (e.g. an
# install of this project under DESTDIR); the scheduler's own helpers are
# linked in from the system's CUPS. Needs root, as cupsd does.
set -euo pipefail
# Filters run as lp: what is made here must be readable and searchable by all.
umask 022

die() { echo "cupsd-private: $*" >&2; exit 1; }

socket_of() { echo "$1/run/cupsd.sock"; }

client() {
  local root=$1; shift
  CUPS_SERVER=$(socket_of "$root") "$@"
}

write_config() {
  local root=$1 serverbin=$2; shift 2
  local kv
  cat >"$root/etc/cups-files.conf" <<CONF
ServerRoot $root/etc
ServerBin $serverbin
RequestRoot $root/spool
TempDir $root/spool/tmp
CacheDir $root/cache
StateDir $root/state
AccessLog $root/log/access_log
ErrorLog $root/log/error_log
PageLog $root/log/page_log
Printcap $root/printcap
ServerKeychain $root/ssl
User lp
Group lp
SystemGroup root
LogFilePerm 0644
# No colord here: a bus address that does not exist keeps look-ups quick.
SetEnv DBUS_SYSTEM_BUS_ADDRESS unix:path=$root/run/no-dbus
$(for kv in "$@"; do echo "SetEnv ${kv%%=*} ${kv#*=}"; done)
CONF
  cat >"$root/etc/cupsd.conf" <<CONF
LogLevel debug
MaxLogSize 0
Listen $(socket_of "$root")
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultAuthType Basic
JobKillDelay 10
PreserveJobHistory Yes
PreserveJobFiles No
<Location />
  Order allow,deny
  Allow localhost
</Location>
<Policy default>
  <Limit Create-Job Print-Job Print-URI Validate-Job>
    Order deny,allow
  </Limit>
  <Limit All>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
</Policy>
CONF
}

# The scheduler's own helper programs (cups-exec and the like).
link_daemon_helpers() {
  local serverbin=$1 helper
  mkdir -p "$serverbin/daemon"
  for helper in /usr/lib/cups/daemon/*; do
    ln -sf "$helper" "$serverbin/daemon/"
  done
}

scheduler_answers() {
  client "$1" lpstat -r 2>/dev/null | grep -q 'is running'
}

cmd_start() {
  local root=$1 serverbin=$2; shift 2
  [ "$(id -u)" -eq 0 ] || die "needs root (cupsd runs filters as lp and backends as root)"
  command -v cupsd >/dev/null || die "cupsd not found (package cups-daemon)"
  [ -d "$serverbin/filter" ] || die "$serverbin has no filter/ folder"
  mkdir -p "$root"/{etc/ppd,spool/tmp,cache,state,log,ssl,run}
  # lp must reach ServerBin and the temporary folder; clients are root only.
  chmod 0755 "$root"
  chmod 0700 "$root/run"
  link_daemon_helpers "$serverbin"
  write_config "$root" "$serverbin" "$@"
  cupsd -f -c "$root/etc/cupsd.conf" -s "$root/etc/cups-files.conf" \
    >>"$root/log/cupsd.out" 2>&1 </dev/null &
  echo $! >"$root/run/cupsd.pid"
  local i
  for i in $(seq 100); do
    scheduler_answers "$root" && return 0
    kill -0 "$(cat "$root/run/cupsd.pid")" 2>/dev/null || break
    sleep 0.1
  done
  stop_pid_files "$root/run/cupsd.pid"
  die "the scheduler did not start; see $root/log/error_log and $root/log/cupsd.out"
}

# Stops the processes whose ids the files hold, all at once: SIGTERM, then
# SIGKILL for any still there after 10 s.
stop_pid_files() {
  local file pids=() pid i alive
  for file in "$@"; do
    [ -f "$file" ] || continue
    pid=$(cat "$file")
    rm -f "$file"
    kill -TERM "$pid" 2>/dev/null && pids+=("$pid")
  done
  for i in $(seq 100); do
    alive=0
    for pid in "${pids[@]}"; do
      kill -0 "$pid" 2>/dev/null && alive=1
    done
    [ $alive = 1 ] || return 0
    sleep 0.1
  done
  for pid in "${pids[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
  done
}

cmd_stop() {
  stop_pid_files "$1/run/cupsd.pid" "$1/run/emulator.pid"
}

# A folder the install rules use, from the build's cache (not from cmake's
# install manifest, which parallel installs from one build overwrite).
install_folder() {
  local build=$1 name=$2 value
  value=$(sed -n "s|^$name:PATH=||p" "$build/CMakeCache.txt")
  [ -n "$value" ] || die "$build/CMakeCache.txt has no $name"
  echo "$value"
}

start_emulator() {
  local root=$1 build=$2 out=$3 backend=$4; shift 4
  local emulator=$build/printer-emulator/zr7-printer-emulator i
  [ -x "$emulator" ] || die "$emulator not built"
  mkdir -p "$out"
  # Its umockdev testbed goes into ROOT too, out of reach of /tmp clean-ups.
  TMPDIR=$root/run "$emulator" --out "$out" --state "$root/run/emulator.state" \
    --backend "$backend" "$@" >>"$root/log/emulator.out" 2>&1 </dev/null &
  echo $! >"$root/run/emulator.pid"
  for i in $(seq 100); do
    [ -f "$root/run/emulator.state" ] && return 0
    kill -0 "$(cat "$root/run/emulator.pid")" 2>/dev/null || break
    sleep 0.1
  done
  die "the printer stand-in did not start; see $root/log/emulator.out"
}

cmd_start_emulated() {
  local root=$1 build=$2 out=$3; shift 3
  local top serverbin=$root/serverbin installed
  top=$(cd "$(dirname "$0")/.." && pwd)
  # Whatever step fails, nothing started here stays running.
  trap 'cmd_stop "$root"' EXIT
  mkdir -p "$root"/{run,log} "$serverbin"/{filter,backend}
  chmod 0700 "$root/run"
  DESTDIR=$root/inst cmake --install "$build" >"$root/log/install.out" ||
    die "cmake --install failed; see $root/log/install.out"
  installed=$root/inst$(install_folder "$build" ZR7_CUPS_SERVERBIN)
  ln -sf "$root/inst$(install_folder "$build" ZR7_CUPS_DATADIR)/model/zr7.ppd" "$root/zr7.ppd"
  ln -sf "$installed/filter/zr7RasterFilter" "$serverbin/filter/zr7RasterFilter"
  # The queue's backend is the stand-in's wrapper under the installed name,
  # so the documented device URI reaches it; it runs the installed backend.
  install -m 0700 "$top/printer-emulator/zr7Korvid-emulated" "$serverbin/backend/zr7Korvid"
  ln -sf zr7Korvid "$serverbin/backend/zr7korvid"
  start_emulator "$root" "$build" "$out" "$installed/backend/zr7Korvid" "$@"
  local settings=("ZR7_EMULATOR_STATE=$root/run/emulator.state") name
  # The caller's sanitizer settings reach the programs the scheduler starts.
  for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    [ -z "${!name:-}" ] || settings+=("$name=${!name}")
  done
  cmd_start "$root" "$serverbin" "${settings[@]}"
  trap - EXIT
  [ -z "${ZR7_OWNER_PID:-}" ] || watch_owner "$root" "$ZR7_OWNER_PID"
}

# Stops what runs in ROOT once the owner has gone without stopping it (a
# test that crashed or was killed at its time-out); ends when ROOT goes.
watch_owner() {
  local root=$1 owner=$2
  (
    while kill -0 "$owner" 2>/dev/null && [ -d "$root/run" ]; do sleep 1; done
    cmd_stop "$root"
  ) >/dev/null 2>&1 </dev/null &
}

cmd_add_queue() {
  local root=$1 queue=$2 ppd=$3 uri=$4; shift 4
  local opts=() kv
  for kv in "$@"; do opts+=(-o "$kv"); done
  local said
  # lpadmin warns on every PPD that drivers are deprecated: not news here.
  said=$(client "$root" lpadmin -p "$queue" -E -v "$uri" -P "$ppd" "${opts[@]}" 2>&1) ||
    die "the scheduler refused queue $queue with device URI $uri: $said"
  grep -v 'drivers are deprecated' <<<"$said" >&2 || true
  # Enable and accept even when lpadmin's -E came before the URI was known.
  client "$root" cupsenable "$queue" 2>/dev/null || true
  client "$root" cupsaccept "$queue" 2>/dev/null || true
}

# The final state of a finished job, from the scheduler's error log.
job_outcome() {
  local log=$1 job=$2
  if grep -q "\[Job $job\] Job completed" "$log"; then echo completed
  elif grep -qE "\[Job $job\] (Job canceled|Canceled by)" "$log"; then echo canceled
  elif grep -qE "\[Job $job\] (Job aborted|Aborting job)" "$log"; then echo aborted
  elif grep -q "\[Job $job\] Job stopped" "$log"; then echo stopped
  elif grep -q "\[Job $job\] Job held" "$log"; then echo held
  fi
}

# True once every program the scheduler started for the job has ended.
job_programs_ended() {
  local log=$1 job=$2 started ended
  started=$(grep -cE "\[Job $job\] Started (filter|backend) " "$log" || true)
  ended=$(grep -cE "\[Job $job\] PID [0-9]+ \(.*\) (exited|stopped|was terminated|crashed)" "$log" || true)
  [ "$ended" -ge "$started" ]
}

cmd_wait_job() {
  local root=$1 job=$2 outcome=
  local log=$root/log/error_log deadline=$((SECONDS + ${3:-120}))
  while [ $SECONDS -lt $deadline ]; do
    outcome=$(job_outcome "$log" "$job")
    if [ -n "$outcome" ] && job_programs_ended "$log" "$job"; then
      echo "$outcome"
      [ "$outcome" = completed ]
      return
    fi
    sleep 0.2
  done
  echo "timeout${outcome:+ ($outcome, programs still running)}"
  return 1
}

[ $# -ge 2 ] || die "usage: $0 start|start-emulated|stop|add-queue|wait-job|socket ROOT ..."
cmd=$1; shift
case $cmd in
  start) [ $# -ge 2 ] || die "usage: start ROOT SERVERBIN [NAME=VALUE...]"; cmd_start "$@" ;;
  start-emulated) [ $# -ge 3 ] || die "usage: start-emulated ROOT BUILD OUT [EMULATOR-OPTION...]"
    cmd_start_emulated "$@" ;;
  stop) cmd_stop "$1" ;;
  add-queue) [ $# -ge 4 ] || die "usage: add-queue ROOT QUEUE PPD URI [NAME=VALUE...]"; cmd_add_queue "$@" ;;
  wait-job) cmd_wait_job "$@" ;;
  socket) socket_of "$1" ;;
  *) die "unknown command $cmd" ;;
esac
