#!/usr/bin/env bash
# A throw-away single-node Slurm on this machine, for trying a sweep plan's array script where no
# cluster is at hand (the test suite uses it when it comes up). Everything lives in STATE_DIR:
# its own munge key and socket, slurm.conf, the daemons' state, logs and pid files; nothing of the
# machine's own Slurm or munge set-up is read or changed. Needs Debian's slurm-wlm and munge,
# and root (the daemons run as root).
#   tools/slurm_single_node.sh start STATE_DIR [SECONDS]   start, wait until the node is idle
#                                                          (60 s by default); prints SLURM_CONF=...
#                                                          exit 1 when it does not come up in time
#   tools/slurm_single_node.sh stop STATE_DIR              stop what start started
# Then: SLURM_CONF=STATE_DIR/slurm.conf sbatch --wait PLAN/sweep.slurm
set -euo pipefail
mode=${1:-}
state=${2:-}
[ -n "$mode" ] && [ -n "$state" ] || { sed -n '2,12p' "$0" >&2; exit 2; }

stop_pid_file() {  # the daemon of one pid file, then the file
    local file=$1
    [ -f "$file" ] || return 0
    local pid
    pid=$(cat "$file")
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        # A slurmd still looking for its controller does not heed TERM.
        kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$file"
}

case "$mode" in
    start)
        for program in munged slurmctld slurmd sinfo sbatch; do
            command -v "$program" >/dev/null || { echo "no $program: install slurm-wlm and munge" >&2; exit 1; }
        done
        wait_seconds=${3:-60}
        state=$(mkdir -p "$state" && cd "$state" && pwd)
        mkdir -p "$state/ctld" "$state/spool" "$state/munge"
        host=$(hostname -s)
        cpus=$(nproc)
        # Ports of their own, so a machine's own Slurm (if any) is not disturbed.
        ctld_port=${QUILLMAR_SLURMCTLD_PORT:-16817}
        slurmd_port=${QUILLMAR_SLURMD_PORT:-16818}

        head -c 1024 /dev/urandom >"$state/munge/munge.key"
        chmod 400 "$state/munge/munge.key"
        chmod 700 "$state/munge"
        munged --force --key-file="$state/munge/munge.key" --socket="$state/munge/munge.socket" \
               --pid-file="$state/munge/munged.pid" --log-file="$state/munge/munged.log" \
               --seed-file="$state/munge/munged.seed"

        cat >"$state/slurm.conf" <<EOF
ClusterName=quillmar
SlurmctldHost=$host
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
AuthInfo=socket=$state/munge/munge.socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
ReturnToService=2
MaxArraySize=100001
MaxJobCount=200000
StateSaveLocation=$state/ctld
SlurmdSpoolDir=$state/spool
SlurmctldPidFile=$state/slurmctld.pid
SlurmdPidFile=$state/slurmd.pid
SlurmctldLogFile=$state/slurmctld.log
SlurmdLogFile=$state/slurmd.log
NodeName=$host CPUs=$cpus State=UNKNOWN
PartitionName=quillmar Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
        export SLURM_CONF="$state/slurm.conf"
        # In the foreground, started in the background: their pid files are written here at once,
        # so that stop finds a daemon that never came up as well.
        slurmctld -D -f "$SLURM_CONF" -c >/dev/null 2>&1 </dev/null &
        echo $! >"$state/slurmctld.pid"
        slurmd -D -f "$SLURM_CONF" >/dev/null 2>&1 </dev/null &
        echo $! >"$state/slurmd.pid"
        # A deadline, and a bound on each sinfo: one that gets no answer from the daemon (on a busy
        # machine, or from another Slurm on these ports) would wait far longer than its turn.
        deadline=$((SECONDS + wait_seconds))
        while [ "$SECONDS" -lt "$deadline" ]; do
            if [ "$(timeout 5 sinfo -h -o %T 2>/dev/null | head -n 1)" = idle ]; then
                echo "SLURM_CONF=$SLURM_CONF"
                exit 0
            fi
            sleep 0.5
        done
        echo "the single-node Slurm did not come up within ${wait_seconds} s; see $state/*.log" >&2
        exit 1
        ;;
    stop)
        [ -d "$state" ] || exit 0
        stop_pid_file "$state/slurmd.pid"
        stop_pid_file "$state/slurmctld.pid"
        stop_pid_file "$state/munge/munged.pid"
        ;;
    *)
        sed -n '2,12p' "$0" >&2
        exit 2
        ;;
esac
