#!/usr/bin/env bash
# One distributed file system mounted twice with FUSE, for the test of
# several hosts sharing one library (`make test-shared`):
#   glusterfs  a one-brick volume on a loopback address, its client caches
#              off;
#   moosefs    a master and a chunkserver in a network namespace made here,
#              reached through a veth pair on a private /24 (MooseFS will not
#              have them talk over loopback addresses), its client caches
#              off.
# The mounts have zero attribute, entry and negative timeouts, as
# docs/several-hosts.md asks of a shared library. Everything started here is
# stopped by its pid, everything mounted is unmounted and the namespace and
# its link are removed, also when the test fails or the script is
# interrupted.
# Usage: shared-fs-test.sh glusterfs|moosefs TEST_PROGRAM [ARGS...]
set -euo pipefail

fs=$1
case "$fs" in
  glusterfs | moosefs) ;;
  *) echo "usage: shared-fs-test.sh glusterfs|moosefs TEST_PROGRAM [ARGS...]" >&2; exit 2 ;;
esac
program=$(realpath "$2")
shift 2

state=$(mktemp -d /tmp/studio-shared.XXXXXX)
mkdir -p "$state"/{log,m1,m2}
client_pids=()

log() { echo "test-shared ($fs): $*" >&2; }

alive() { [[ -n "$1" ]] && kill -0 "$1" 2>/dev/null; }

# Waits up to 10 s for pid $1 to end, then kills it.
stop_pid() {
  local pid=$1
  for _ in $(seq 100); do alive "$pid" || break; sleep 0.1; done
  if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
}

# The last error lines of the logs, for a run that failed.
show_errors() {
  local f errors
  for f in "$@"; do
    [[ -f "$f" ]] || continue
    errors=$(grep -E "$error_pattern" "$f" | grep -vE "$noise_pattern" | tail -5)
    [[ -z "$errors" ]] || log "errors in $f:"$'\n'"$errors"
  done
}

# --- GlusterFS ----------------------------------------------------------------

# glusterd refuses 127.0.0.1 and "localhost" as a brick host but takes any
# other loopback address; glusterd, the brick and both clients use this one.
# Bricks find glusterd on its fixed port 24007.
gluster_addr=127.0.0.2
volume="studio-shared-$$"
glusterd_pid=""
brick_socket=""
brick_log=""

gluster_cli() {
  timeout 60 gluster --mode=script --glusterd-sock="$state/run/glusterd.socket" \
    --log-file="$state/log/cli.log" "$@"
}

setup_glusterfs() {
  if ss -ltn "sport = :24007" | grep -q LISTEN; then
    log "port 24007 is taken: another glusterd runs on this machine"
    exit 1
  fi
  mkdir -p "$state"/{work,run,brick}
  cat >"$state/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $state/work
    option run-directory $state/run
    option glusterd-sockfile $state/run/glusterd.socket
    option transport-type socket
    option transport.address-family inet
    option transport.socket.bind-address $gluster_addr
    option transport.socket.listen-port 24007
    option ping-timeout 0
    option event-threads 1
end-volume
EOF
  glusterd -N -f "$state/glusterd.vol" -l "$state/log/glusterd.log" &
  glusterd_pid=$!
  for _ in $(seq 100); do
    [[ -S "$state/run/glusterd.socket" ]] && gluster_cli volume list >/dev/null 2>&1 && break
    alive "$glusterd_pid" || { log "glusterd exited"; exit 1; }
    sleep 0.1
  done

  # The brick lies on the root file system, which glusterd accepts only
  # when forced.
  gluster_cli volume create "$volume" "$gluster_addr:$state/brick" force >/dev/null
  for cache in quick-read stat-prefetch write-behind open-behind io-cache read-ahead \
    readdir-ahead nl-cache; do
    gluster_cli volume set "$volume" "performance.$cache" off >/dev/null
  done
  gluster_cli volume start "$volume" >/dev/null
  local brick_pid
  brick_pid=$(cat "$state"/run/vols/"$volume"/*.pid)
  # The brick keeps its socket and log where glusterd's build puts them.
  local brick_args i
  mapfile -d '' -t brick_args <"/proc/$brick_pid/cmdline"
  for ((i = 0; i + 1 < ${#brick_args[@]}; ++i)); do
    case "${brick_args[$i]}" in
      -S) brick_socket=${brick_args[$((i + 1))]} ;;
      -l) brick_log=${brick_args[$((i + 1))]} ;;
    esac
  done

  local m
  for m in m1 m2; do
    glusterfs -N --volfile-server="$gluster_addr" --volfile-id="$volume" --attribute-timeout=0 \
      --entry-timeout=0 --negative-timeout=0 -l "$state/log/$m.log" "$state/$m" &
    client_pids+=($!)
  done
  log "volume $volume on $gluster_addr"
}

teardown_glusterfs() {
  local status=$1
  if alive "$glusterd_pid"; then
    local brick_pids pid
    brick_pids=$(cat "$state"/run/vols/"$volume"/*.pid 2>/dev/null)
    gluster_cli volume stop "$volume" force >/dev/null 2>&1
    gluster_cli volume delete "$volume" >/dev/null 2>&1
    for pid in $brick_pids; do
      if alive "$pid"; then kill -TERM "$pid" && stop_pid "$pid"; fi
    done
    kill -TERM "$glusterd_pid"
    stop_pid "$glusterd_pid"
  fi
  if [[ $status -ne 0 ]]; then
    # 106061 is glusterd's noise at every "volume set".
    error_pattern='\] [EC] \[' noise_pattern='MSGID: 106061' show_errors "$state"/log/m?.log "$brick_log"
  fi
  if [[ -n "$brick_socket" ]]; then rm -f "$brick_socket"; fi
  if [[ -n "$brick_log" ]]; then rm -f "$brick_log"; fi
}

# --- MooseFS ------------------------------------------------------------------

netns=""
veth=""
mfs_net=""
mfsmaster_pid=""
chunkserver_pid=""

# A /24 of 10.250.0.0/16 that no route of this machine touches.
free_subnet() {
  local n
  for ((n = $$ % 200; n < $$ % 200 + 50; ++n)); do
    if ! ip route | grep -q "^10\.250\.$((n % 250))\."; then
      echo "10.250.$((n % 250))"
      return
    fi
  done
  log "no free /24 in 10.250.0.0/16"
  exit 1
}

setup_moosefs() {
  mfs_net=$(free_subnet)
  netns="studio-mfs-$$"
  veth="smfs$$"
  ip netns add "$netns"
  ip link add "$veth" type veth peer name "${veth}n"
  ip link set "${veth}n" netns "$netns"
  ip addr add "$mfs_net.1/24" dev "$veth"
  ip link set "$veth" up
  ip netns exec "$netns" ip addr add "$mfs_net.2/24" dev "${veth}n"
  ip netns exec "$netns" ip link set "${veth}n" up
  ip netns exec "$netns" ip link set lo up

  mkdir -p "$state"/{master,chunkserver,chunks}
  cp /var/lib/mfs/metadata.mfs.empty "$state/master/metadata.mfs"
  echo "*  /  rw,alldirs,maproot=0:0" >"$state/mfsexports.cfg"
  touch "$state/mfstopology.cfg"
  echo "$state/chunks" >"$state/mfshdd.cfg"
  cat >"$state/mfsmaster.cfg" <<EOF
WORKING_USER = root
WORKING_GROUP = root
NICE_LEVEL = 0
DATA_PATH = $state/master
EXPORTS_FILENAME = $state/mfsexports.cfg
TOPOLOGY_FILENAME = $state/mfstopology.cfg
MATOML_LISTEN_HOST = $mfs_net.2
MATOCS_LISTEN_HOST = $mfs_net.2
MATOCL_LISTEN_HOST = $mfs_net.2
EOF
  cat >"$state/mfschunkserver.cfg" <<EOF
WORKING_USER = root
WORKING_GROUP = root
NICE_LEVEL = 0
DATA_PATH = $state/chunkserver
HDD_CONF_FILENAME = $state/mfshdd.cfg
HDD_LEAVE_SPACE_DEFAULT = 16MiB
MASTER_HOST = $mfs_net.2
BIND_HOST = $mfs_net.2
CSSERV_LISTEN_HOST = $mfs_net.2
EOF
  ip netns exec "$netns" mfsmaster -f -c "$state/mfsmaster.cfg" >"$state/log/master.log" 2>&1 &
  mfsmaster_pid=$!
  for _ in $(seq 100); do
    ip netns exec "$netns" ss -ltn "sport = :9421" | grep -q LISTEN && break
    alive "$mfsmaster_pid" || { log "mfsmaster exited: $(tail -3 "$state/log/master.log")"; exit 1; }
    sleep 0.1
  done
  ip netns exec "$netns" mfschunkserver -f -c "$state/mfschunkserver.cfg" \
    >"$state/log/chunkserver.log" 2>&1 &
  chunkserver_pid=$!

  local m
  for m in m1 m2; do
    mfsmount "$state/$m" -f -H "$mfs_net.2" -P 9421 -o mfscachemode=DIRECT \
      -o mfsattrcacheto=0,mfsentrycacheto=0,mfsdirentrycacheto=0,mfsnegentrycacheto=0 \
      >"$state/log/$m.log" 2>&1 &
    client_pids+=($!)
  done
  log "master and chunkserver on $mfs_net.2 in namespace $netns"
}

# Files can be written once the chunkserver has joined the master.
await_moosefs_chunkserver() {
  for _ in $(seq 100); do
    if echo probe >"$state/m1/.probe" 2>/dev/null && [[ $(cat "$state/m2/.probe") == probe ]]; then
      rm -f "$state/m1/.probe"
      return
    fi
    alive "$chunkserver_pid" || { log "mfschunkserver exited"; exit 1; }
    sleep 0.2
  done
  log "the chunkserver never took a file"
  exit 1
}

teardown_moosefs() {
  local status=$1
  if alive "$chunkserver_pid"; then kill -TERM "$chunkserver_pid" && stop_pid "$chunkserver_pid"; fi
  # The master writes its metadata out as it stops.
  if alive "$mfsmaster_pid"; then kill -TERM "$mfsmaster_pid" && stop_pid "$mfsmaster_pid"; fi
  if [[ -n "$veth" ]]; then ip link del "$veth" 2>/dev/null; fi
  if [[ -n "$netns" ]]; then ip netns del "$netns" 2>/dev/null; fi
  if [[ $status -ne 0 ]]; then
    error_pattern='error|fail|can.t' noise_pattern='^$' show_errors "$state"/log/*.log
  fi
}

# --- both ---------------------------------------------------------------------

teardown() {
  local status=$?
  set +e
  local m pid
  for m in "$state/m1" "$state/m2"; do
    if mountpoint -q "$m"; then umount "$m" || umount -l "$m"; fi
  done
  for pid in "${client_pids[@]}"; do stop_pid "$pid"; done
  "teardown_$fs" "$status"
  rm -rf "$state"
  exit "$status"
}
trap teardown EXIT
trap 'exit 130' INT TERM

[[ -c /dev/fuse ]] || modprobe fuse 2>/dev/null || true
[[ -c /dev/fuse ]] || { log "no /dev/fuse: FUSE mounts are not possible here"; exit 1; }

"setup_$fs"
for m in m1 m2; do
  for _ in $(seq 100); do
    mountpoint -q "$state/$m" && break
    sleep 0.1
  done
  mountpoint -q "$state/$m" || { log "$state/$m did not mount"; exit 1; }
done
if [[ $fs == moosefs ]]; then await_moosefs_chunkserver; fi
log "mounted at $state/m1 and $state/m2"

# A bound on the whole run: a host stuck in a FUSE request would otherwise
# keep the test waiting for it forever; the teardown's unmount and the stop
# of the clients free such a host.
STUDIO_SHARED_FS=$fs STUDIO_SHARED_MOUNTS="$state/m1:$state/m2" timeout -k 10 "${SHARED_TIMEOUT:-300}" "$program" "$@"
