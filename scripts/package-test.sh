#!/usr/bin/env bash
# Tests the Debian package that `make package` built: unpacked with
# dpkg-deb -x into a temporary root, its files are there (the man page and
# the config file with every setting of the host's table among them), its
# host checks and serves a copy of its sample library with its own config
# file and stops cleanly; its dependencies come from the shared libraries;
# lintian finds no error and no warning; the service unit's exposure is low.
# Then, as root on a machine where systemd does not run (so that nothing is
# started), it is installed with dpkg -i, removed and purged again, and what
# the installation made for the service is taken away again when it was not
# there before.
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
            usr/share/doc/studio-host/copyright usr/share/doc/studio-host/changelog.gz \
            usr/share/man/man1/studio-host.1.gz etc/studio-host/studio-host.toml \
            etc/logrotate.d/studio-host usr/share/studio-host/sample-library/static/assets.json \
            usr/share/studio-host/web/index.html; do
  [[ -e "$root/$file" ]] || fail "the package lacks /$file"
done
compgen -G "$root/usr/lib/*-linux-gnu/studio-host/libstudio_service.so" >/dev/null ||
  fail "the package lacks the module in /usr/lib/<multiarch>/studio-host/"
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  sh -n "$work/control/$script" || fail "$script does not parse"
done
for conffile in /etc/studio-host/studio-host.toml /etc/logrotate.d/studio-host; do
  grep -qx "$conffile" "$work/control/conffiles" || fail "$conffile is no conffile"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6; do
  [[ "$depends" == *"$library "* ]] || fail "Depends lacks $library: $depends"
done
grep -q '^License: Apache-2.0$' "$root/usr/share/doc/studio-host/copyright" ||
  fail "the copyright file names no licence"

# Every setting the host knows, as --help lists it, stands in the config file.
conffile="$root/etc/studio-host/studio-host.toml"
for flag in $("$root/usr/bin/studio-host" --help | sed -n 's/^  --\([a-z-]*\).*/\1/p'); do
  case "$flag" in help | version | config | check-config) continue ;; esac
  grep -q "^#$flag = " "$conffile" || fail "the config file lacks $flag"
done
# The man page reads without a warning of man's.
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/studio-host.1.gz" 2>&1 >/dev/null)
[[ -z "$warnings" ]] || fail "the man page: $warnings"

# The unpacked host, on a copy of the unpacked sample library, with the
# package's config file: checked, then served.
cp -R "$root/usr/share/studio-host/sample-library" "$work/library"
"$root/usr/bin/studio-host" --root "$work/library" --config "$conffile" --check-config \
  2>"$work/check" || fail "--check-config: $(cat "$work/check")"
("$root/usr/bin/studio-host" --root "$work/library" --config "$conffile" --port 0 2>"$work/err") &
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

lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1 ||
  fail "lintian: $(grep -v '^running with root privileges' "$work/lintian")"
systemd-analyze security --offline=yes --root="$root" --threshold=20 studio-host.service >/dev/null ||
  fail "the unit's exposure is above 2.0: $(systemd-analyze security --offline=yes --root="$root" studio-host.service | tail -1)"

# Installed into this machine, removed and purged again.
if [[ $(id -u) != 0 ]]; then
  echo "package-test: not root: dpkg -i left out"
elif [[ -d /run/systemd/system ]]; then
  echo "package-test: systemd runs here, which would start the service: dpkg -i left out"
elif dpkg-query -W -f='${Status}' studio-host 2>/dev/null | grep -q installed; then
  echo "package-test: studio-host is installed here already: dpkg -i left out"
else
  exec 9>/tmp/studio-package-test.lock
  flock 9
  had_user=$(getent passwd studio-host >/dev/null && echo yes || echo no)
  had_group=$(getent group studio-host >/dev/null && echo yes || echo no)
  had_library=$([[ -e /var/lib/studio-host ]] && echo yes || echo no)
  dpkg -i "$deb" >"$work/dpkg" 2>&1 || fail "dpkg -i: $(cat "$work/dpkg")"
  /usr/bin/studio-host --version | grep -q '^studio-host ' || fail "the installed host does not run"
  [[ $(man -w studio-host) == /usr/share/man/man1/studio-host.1.gz ]] ||
    fail "man studio-host finds no page"
  getent passwd studio-host >/dev/null || fail "the installation made no user studio-host"
  [[ $(stat -c '%U %a' /var/lib/studio-host) == "studio-host 750" ]] ||
    fail "the library root is not the service's: $(stat -c '%U %a' /var/lib/studio-host)"
  /usr/bin/studio-host --root /var/lib/studio-host --config /etc/studio-host/studio-host.toml \
    --check-config 2>"$work/check" || fail "the installed --check-config: $(cat "$work/check")"
  dpkg -r studio-host >"$work/dpkg" 2>&1 || fail "dpkg -r: $(cat "$work/dpkg")"
  [[ ! -e /usr/bin/studio-host ]] || fail "dpkg -r left /usr/bin/studio-host"
  [[ -e /etc/studio-host/studio-host.toml ]] || fail "dpkg -r removed the conffile"
  dpkg -P studio-host >"$work/dpkg" 2>&1 || fail "dpkg -P: $(cat "$work/dpkg")"
  [[ ! -e /etc/studio-host ]] || fail "dpkg -P left /etc/studio-host"
  [[ -d /var/lib/studio-host ]] || fail "dpkg -P removed the library, the users' data"
  # What the installation made for the service, when this test made it.
  if [[ $had_library == no ]]; then rm -rf /var/lib/studio-host; fi
  if [[ $had_user == no ]]; then deluser --quiet --system studio-host >/dev/null 2>&1 || true; fi
  if [[ $had_group == no ]] && getent group studio-host >/dev/null; then
    delgroup --quiet --system studio-host >/dev/null 2>&1 || true
  fi
  echo "package-test: installed with dpkg -i, removed and purged"
fi
echo "package-test: $(basename "$deb") passed"
