#!/usr/bin/env bash
# Installs the Debian packages that a make target needs, and the Debian
# sources it builds from, and nothing when all of them are present already.
# Usage: install-deps.sh GROUP...
set -euo pipefail

declare -A groups=(
  [build]="cmake make g++ pkg-config libboost1.81-dev libssl-dev rapidjson-dev libcli11-dev libdeflate-dev libcrypt-dev libzip-dev"
  [test]="libgtest-dev curl unicode-data python3-prometheus-client apache2-utils whois"
  [fuzz]="clang-14 libclang-rt-14-dev"
  [sanitize]="libtsan2 libasan8 libubsan1"
  [package]="dpkg-dev file lintian systemd curl"
  [bench]="wrk nginx libbenchmark-dev python3 linux-perf valgrind apache2-utils"
  [shared]="glusterfs-server glusterfs-client nginx moosefs-master moosefs-chunkserver moosefs-client
            iproute2"
  [windows]="cmake make perl g++-mingw-w64-x86-64-posix wine64 googletest rapidjson-dev
             libboost1.81-dev libcli11-dev libdeflate-dev libzip-dev
             libz-mingw-w64-dev dpkg-dev"
  [browser]="chromium fonts-dejavu-core nginx"
  # Only where no npm is on PATH: a Node.js from elsewhere brings its own.
  [npm]="nodejs npm"
)

# Debian source packages a group compiles itself, as SOURCE:BINARY (the
# binary package whose version to take), unpacked with their Debian patches
# into $source_root/SOURCE. The cross build compiles libdeflate's,
# libxcrypt's, libzip's and OpenSSL's C sources, as no package ships them
# built for Windows (zlib, which libzip needs, comes built:
# libz-mingw-w64-dev).
declare -A sources=(
  [windows]="libdeflate:libdeflate-dev libxcrypt:libcrypt-dev libzip:libzip-dev openssl:libssl-dev"
)
source_root=/usr/local/src/studio-deps

packages=()
wanted_sources=()
for group in "$@"; do
  [[ -n "${groups[$group]+set}" ]] || { echo "install-deps: unknown group '$group'" >&2; exit 2; }
  # A group may span lines: read takes one, so they are joined first.
  read -r -a list <<<"${groups[$group]//$'\n'/ }"
  packages+=("${list[@]}")
  list=${sources[$group]:-}
  read -r -a list <<<"${list//$'\n'/ }"
  wanted_sources+=("${list[@]}")
done

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive

install_packages() {
  # One dpkg-query for all packages keeps the common case (nothing missing) fast.
  installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
  missing=()
  for p in "${packages[@]}"; do
    awk -v p="$p" '{ sub(/:.*/, "", $1) } $1 == p && $2 == "ii" { found = 1 } END { exit !found }' \
      <<<"$installed" || missing+=("$p")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0

  echo "install-deps: installing ${missing[*]}" >&2
  if ! "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"; then
    # Stale package lists on a fresh machine: refresh once and retry.
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 update
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"
  fi
}

# Fetches and unpacks one source package through a private apt setup: the
# machine's own archives with deb-src added, and lists of its own in a
# temporary folder, so the system's apt configuration is never changed. The
# version is the installed binary package's when there is one, so the cross
# build compiles what the native build links.
fetch_source() {
  local name=${1%%:*} binary=${1#*:}
  local dest=$source_root/$name
  [[ -f $dest/.complete ]] && return 0
  echo "install-deps: fetching the Debian source of $name" >&2
  local tmp
  tmp=$(mktemp -d)
  mkdir -p "$tmp/parts" "$tmp/lists/partial" "$tmp/src"
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    if [[ -f $f ]]; then sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$tmp/parts/archives.list"; fi
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    if [[ -f $f ]]; then sed 's/^Types:.*/Types: deb-src/' "$f" >"$tmp/parts/$(basename "$f")"; fi
  done
  local apt=(apt-get -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$tmp/parts"
             -o Dir::State::Lists="$tmp/lists" -o APT::Sandbox::User=root)
  "${apt[@]}" update >/dev/null
  local version
  version=$(dpkg-query -W -f='${source:Version}' "$binary" 2>/dev/null || true)
  # A security update may have replaced the installed version in the
  # archives: then the newest source serves.
  (cd "$tmp/src" && { "${apt[@]}" source --download-only "$name${version:+=$version}" >/dev/null 2>&1 ||
                      "${apt[@]}" source --download-only "$name" >/dev/null; })
  dpkg-source --no-check -x "$tmp"/src/*.dsc "$tmp/src/unpacked" >/dev/null
  "${sudo[@]}" rm -rf "$dest"
  "${sudo[@]}" mkdir -p "$source_root"
  "${sudo[@]}" cp -R "$tmp/src/unpacked" "$dest"
  "${sudo[@]}" touch "$dest/.complete"
  rm -rf "$tmp"
}

if [[ ${#packages[@]} -gt 0 ]]; then install_packages; fi
for entry in "${wanted_sources[@]}"; do fetch_source "$entry"; done
