#!/usr/bin/env bash
# `make run`: serves the working copy of examples/library at SAMPLE_DIR,
# made on the first run, with the host of BUILD_DIR; says which folder it
# serves. Further arguments go to the host.
# Usage: run-sample.sh BUILD_DIR SAMPLE_DIR [HOST_FLAG...]
set -euo pipefail
build=${1:?usage: run-sample.sh BUILD_DIR SAMPLE_DIR [HOST_FLAG...]}
sample=${2:?usage: run-sample.sh BUILD_DIR SAMPLE_DIR [HOST_FLAG...]}
shift 2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [[ ! -d "$sample" ]]; then
  mkdir -p "$(dirname "$sample")"
  cp -R "$source_dir/examples/library" "$sample"
fi
sample=$(cd "$sample" && pwd)
echo "make run: serving $sample, a copy of examples/library (make reset-sample restores it)"
exec "$build/studio-host" --root "$sample" "$@"
