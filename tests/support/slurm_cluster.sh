#!/usr/bin/env bash
# A single-node Slurm cluster on this machine, for the tests: munged,
# slurmctld and slurmd with every file in one folder, on the loopback address
# and on ports of their own, so that nothing else of the machine is touched.
#
#   tests/support/slurm_cluster.sh start DIR [OWNER_PID]
#       start the daemons; wait until the node is idle. With OWNER_PID, a
#       watchdog stops them once that process has ended, should it end
#       without calling stop (a test killed by its time limit).
#   tests/support/slurm_cluster.sh stop DIR    stop the daemons started in DIR, by their pids
#
# Clients reach the cluster with SLURM_CONF=DIR/slurm.conf. "start" exits
# with 77 and a message when the cluster cannot be had here (packages
# missing, not root), with 1 when a daemon fails (its log is shown), and
# stops whatever it started in that case.
set -euo pipefail

fail() {
  echo "slurm_cluster.sh: $*" >&2
  exit 1
}

[ $# -eq 2 ] || [ $# -eq 3 ] || fail "usage: $0 start DIR [OWNER_PID] | stop DIR"
action="$1"
dir="$2"
owner="${3:-}"

# Stops the daemon of a pid file, checking that the pid is still that daemon.
stop_daemon() {
  local name="$1" pid_file="$2" pid
  [ -f "$pid_file" ] || return 0
  pid="$(cat "$pid_file" 2>/dev/null || true)"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 0
  [ "$(cat "/proc/$pid/comm" 2>/dev/null || true)" = "$name" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 100); do
    [ -d "/proc/$pid" ] || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

stop_all() {
  stop_daemon slurmd "$dir/slurmd.pid"
  stop_daemon slurmctld "$dir/slurmctld.pid"
  stop_daemon munged "$dir/munge/munged.pid"
}

if [ "$action" = stop ]; then
  stop_all
  # The watchdog's work is done; it is a bash waiting for the owner.
  if [ -f "$dir/watchdog.pid" ]; then
    pid="$(cat "$dir/watchdog.pid")"
    if [[ "$pid" =~ ^[0-9]+$ ]] && [ "$pid" != "$PPID" ] && [ "$pid" != "$$" ] &&
      [ "$(cat "/proc/$pid/comm" 2>/dev/null || true)" = bash ]; then
      kill -TERM "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/watchdog.pid"
  fi
  exit 0
fi
[ "$action" = start ] || fail "usage: $0 start|stop DIR"

skip() {
  echo "slurm_cluster.sh: no Slurm cluster on this machine: $*" >&2
  exit 77
}
for command in munged slurmctld slurmd sbatch sinfo; do
  command -v "$command" >/dev/null 2>&1 ||
    skip "'$command' is missing (Debian: apt-get install munge slurmctld slurmd slurm-client)"
done
[ "$(id -u)" -eq 0 ] || skip "the daemons run as root here, and this is user $(id -un)"

mkdir -p "$dir"
dir="$(cd "$dir" && pwd -P)"
mkdir -p "$dir/state" "$dir/spool"
# munged wants its key private and the folder of its socket open to all.
mkdir -m 0755 -p "$dir/munge"
chmod 0755 "$dir/munge"
mkdir -m 0700 -p "$dir/munge/key"
head -c 1024 /dev/urandom >"$dir/munge/key/munge.key"
chmod 0400 "$dir/munge/key/munge.key"

# Two free ports of the loopback address, chosen by the system.
read -r controller_port node_port < <(/usr/bin/python3 -c '
import socket
sockets = [socket.socket() for _ in range(2)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in sockets))')
host="$(hostname -s)"

cat >"$dir/slurm.conf" <<CONF
ClusterName=vastrid2test
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$controller_port
SlurmdPort=$node_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
MailProg=/bin/true
NodeName=$host NodeAddr=127.0.0.1 CPUs=2 RealMemory=2000 State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF

broken() {
  local what="$1" log="$2"
  echo "slurm_cluster.sh: $what; the end of $log:" >&2
  tail -n 20 "$log" >&2 2>/dev/null || true
  stop_all
  exit 1
}

munged --key-file="$dir/munge/key/munge.key" --socket="$dir/munge/munge.socket" \
  --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" \
  --seed-file="$dir/munge/munged.seed" --force ||
  broken "munged did not start" "$dir/munge/munged.log"
export SLURM_CONF="$dir/slurm.conf"
slurmctld -f "$dir/slurm.conf" || broken "slurmctld did not start" "$dir/slurmctld.log"
slurmd -f "$dir/slurm.conf" || broken "slurmd did not start" "$dir/slurmd.log"

if [[ "$owner" =~ ^[0-9]+$ ]]; then
  # Detached, with its own output, so that whoever reads this script's output is not held.
  setsid bash -c 'while [ -d "/proc/$1" ]; do sleep 2; done; exec bash "$2" stop "$3"' \
    watchdog "$owner" "$(cd "$(dirname "$0")" && pwd -P)/$(basename "$0")" "$dir" \
    </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/watchdog.pid"
fi

for _ in $(seq 1 300); do
  state="$(sinfo -h -n "$host" -o '%T' 2>/dev/null || true)"
  [ "$state" = idle ] && exit 0
  sleep 0.1
done
broken "the node did not become idle within 30 s (state '${state:-unknown}')" "$dir/slurmd.log"
