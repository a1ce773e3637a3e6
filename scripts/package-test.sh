#!/usr/bin/env bash
# Tests the Debian package that `make package` built: unpacked with
# dpkg-deb -x into a temporary root, its host serves a copy of its sample
# library and stops cleanly; its dependencies come from the shared
# libraries; lintian finds no error; the service unit's exposure is low.
# Usage: package-test.sh DEB
set -euo pipefail
deb=$(realpath "${1:?usage: package-test.sh DEB}")

work=$(mktemp -d)
host_pid=
cleanup() {
  if [[ -n "$host_pid" ]]; then kill -KILL "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package-test: $*" >&2; exit 1; }

root="$work/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/studio-host usr/lib/systemd/system/studio-host.service \
            usr/share/doc/studio-host/copyright usr/share/studio-host/sample-library/static/assets.json \
            usr/share/studio-host/web/index.html; do
  [[ -e "$root/$file" ]] || fail "the package lacks /$file"
done
compgen -G "$root/usr/lib/*-linux-gnu/studio-host/libstudio_service.so" >/dev/null ||
  fail "the package lacks the module in /usr/lib/<multiarch>/studio-host/"
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  sh -n "$work/control/$script" || fail "$script does not parse"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6; do
  [[ "$depends" == *"$library "* ]] || fail "Depends lacks $library: $depends"
done

# The unpacked host, on a copy of the unpacked sample library.
cp -R "$root/usr/share/studio-host/sample-library" "$work/library"
(cd "$work/library" && exec "$root/usr/bin/studio-host" --port 0 2>"$work/err") &
host_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's|^listening on http://127.0.0.1:\([0-9]*\)$|\1|p' "$work/err")
  [[ -n "$port" ]] && break
  kill -0 "$host_pid" 2>/dev/null || fail "the host exited: $(cat "$work/err")"
  sleep 0.1
done
[[ -n "$port" ]] || fail "the host did not listen: $(cat "$work/err")"
get() { curl -sS --max-time 10 -o "$work/body" -w '%{http_code}' "http://127.0.0.1:$port$1"; }
[[ $(get /assets) == 200 ]] || fail "GET /assets: $(cat "$work/body")"
grep -q '"id":"flow-kit"' "$work/body" || fail "GET /assets lacks the sample packs: $(cat "$work/body")"
[[ $(get /readyz) == 200 ]] || fail "GET /readyz: $(cat "$work/body")"
[[ $(get /) == 200 ]] || fail "GET / (the installed page): $(cat "$work/body")"
kill -TERM "$host_pid"
status=0
wait "$host_pid" || status=$?
host_pid=
[[ $status == 0 ]] || fail "the host exited with $status after SIGTERM: $(cat "$work/err")"
grep -q "warning" "$work/err" && fail "the host warned: $(cat "$work/err")"

lintian --fail-on error "$deb" ||
  fail "lintian reports errors"
systemd-analyze security --offline=yes --root="$root" --threshold=20 studio-host.service >/dev/null ||
  fail "the unit's exposure is above 2.0: $(systemd-analyze security --offline=yes --root="$root" studio-host.service | tail -1)"
echo "package-test: $(basename "$deb") passed"
