#!/usr/bin/env bash
# One GlusterFS volume on loopback, mounted twice with FUSE, for the test of
# several hosts sharing one library (`make test-shared`). The volume has its
# client caches off and the mounts zero attribute, entry and negative
# timeouts, as the README asks of a shared library. Everything started here
# is stopped by its pid and everything mounted is unmounted, also when the
# test fails or the script is interrupted.
# Usage: shared-fs-test.sh TEST_PROGRAM [ARGS...]
set -euo pipefail

program=$(realpath "$1")
shift

# glusterd refuses 127.0.0.1 and "localhost" as a brick host but takes any
# other loopback address; glusterd, the brick and both clients use this one.
# Bricks find glusterd on its fixed port 24007.
addr=127.0.0.2
volume="studio-shared-$$"
state=$(mktemp -d /tmp/studio-shared.XXXXXX)
glusterd_pid=""
client_pids=()
brick_socket=""
brick_log=""

log() { echo "test-shared: $*" >&2; }

gluster_cli() {
  timeout 60 gluster --mode=script --glusterd-sock="$state/run/glusterd.socket" \
    --log-file="$state/log/cli.log" "$@"
}

alive() { [[ -n "$1" ]] && kill -0 "$1" 2>/dev/null; }

# Waits up to 10 s for pid $1 to end, then kills it.
stop_pid() {
  local pid=$1
  for _ in $(seq 100); do alive "$pid" || break; sleep 0.1; done
  if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
}

teardown() {
  local status=$?
  set +e
  for m in "$state/m1" "$state/m2"; do
    if mountpoint -q "$m"; then umount "$m" || umount -l "$m"; fi
  done
  for pid in "${client_pids[@]}"; do stop_pid "$pid"; done
  if alive "$glusterd_pid"; then
    local brick_pids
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
    for f in "$state"/log/m?.log "$brick_log"; do
      # 106061 is glusterd's noise at every "volume set".
      [[ -f "$f" ]] || continue
      errors=$(grep -E '\] [EC] \[' "$f" | grep -v 'MSGID: 106061' | tail -5)
      [[ -z "$errors" ]] || log "errors in $f:"$'\n'"$errors"
    done
  fi
  if [[ -n "$brick_socket" ]]; then rm -f "$brick_socket"; fi
  if [[ -n "$brick_log" ]]; then rm -f "$brick_log"; fi
  rm -rf "$state"
  exit "$status"
}
trap teardown EXIT
trap 'exit 130' INT TERM

[[ -c /dev/fuse ]] || modprobe fuse 2>/dev/null || true
[[ -c /dev/fuse ]] || { log "no /dev/fuse: FUSE mounts are not possible here"; exit 1; }
if ss -ltn "sport = :24007" | grep -q LISTEN; then
  log "port 24007 is taken: another glusterd runs on this machine"
  exit 1
fi

mkdir -p "$state"/{work,run,log,brick,m1,m2}
cat >"$state/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $state/work
    option run-directory $state/run
    option glusterd-sockfile $state/run/glusterd.socket
    option transport-type socket
    option transport.address-family inet
    option transport.socket.bind-address $addr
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

# The brick lies on the root file system, which glusterd accepts only when
# forced.
gluster_cli volume create "$volume" "$addr:$state/brick" force >/dev/null
for cache in quick-read stat-prefetch write-behind open-behind io-cache read-ahead \
  readdir-ahead nl-cache; do
  gluster_cli volume set "$volume" "performance.$cache" off >/dev/null
done
gluster_cli volume start "$volume" >/dev/null
brick_pid=$(cat "$state"/run/vols/"$volume"/*.pid)
# The brick keeps its socket and log where glusterd's build puts them.
mapfile -d '' -t brick_args <"/proc/$brick_pid/cmdline"
for ((i = 0; i + 1 < ${#brick_args[@]}; ++i)); do
  case "${brick_args[$i]}" in
    -S) brick_socket=${brick_args[$((i + 1))]} ;;
    -l) brick_log=${brick_args[$((i + 1))]} ;;
  esac
done

for m in m1 m2; do
  glusterfs -N --volfile-server="$addr" --volfile-id="$volume" --attribute-timeout=0 \
    --entry-timeout=0 --negative-timeout=0 -l "$state/log/$m.log" "$state/$m" &
  client_pids+=($!)
done
for m in m1 m2; do
  for _ in $(seq 100); do
    mountpoint -q "$state/$m" && break
    sleep 0.1
  done
  mountpoint -q "$state/$m" || { log "$state/$m did not mount"; exit 1; }
done
log "volume $volume on $addr mounted at $state/m1 and $state/m2"

# A bound on the whole run: a host stuck in a FUSE request would otherwise
# keep the test waiting for it forever; the teardown's unmount and the stop
# of the clients free such a host.
STUDIO_SHARED_MOUNTS="$state/m1:$state/m2" timeout -k 10 "${SHARED_TIMEOUT:-300}" "$program" "$@"
