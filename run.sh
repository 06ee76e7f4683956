#!/usr/bin/env bash
# Builds the project, writes the sample export once into build/sample/ and opens it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
sample=build/sample
tool=build/tools/make-export/make-export
# (Re)write the sample when it is missing or was written by a make-export that wrote another manifest.
if [[ ! -f $sample/manifest.json ]] || ! "$tool" --describe "$sample" >/dev/null 2>&1; then
  rm -rf "$sample.partial"
  "$tool" --sample "$sample.partial"
  rm -rf "$sample"
  mv "$sample.partial" "$sample"
fi
"$tool" --describe "$sample"
viewer=build/viewer/VistranaViewer
if [[ -x $viewer ]]; then
  exec "$viewer" "$sample/sample.vqx"
fi
echo "The viewer is not built yet; the sample export is in $sample."
