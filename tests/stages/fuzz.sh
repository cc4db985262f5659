#!/usr/bin/env bash
# Fuzzes the OSC and Art-Net decoders for a bounded time each: any crash,
# sanitizer report or leak fails the stage and leaves the input beside the build.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
out=$top/${BUILD_FUZZ:-build-fuzz}
secs=${FUZZ_SECONDS:-20}

cmake -S "$top/tests/fuzz" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" >/dev/null

# A few well-formed inputs to start from; the corpus grows across runs.
seed() { mkdir -p "$out/corpus-$1"; printf "$3" >"$out/corpus-$1/$2"; }
seed osc message '/qz/a\0\0\0,f\0\0\x3e\x80\0\0'
seed osc typed '/qz/b\0\0\0,ihdTFs\0\0\0\0\x07\0\0\0\0\0\0\0\x03\x3f\xd0\0\0\0\0\0\0x\0\0\0'
seed osc bundle '#bundle\0\0\0\0\0\0\0\0\x01\0\0\0\x10/qz/c\0\0\0,i\0\0\0\0\0\x01\0\0\0\x1c#bundle\0\0\0\0\0\0\0\0\x01\0\0\0\x08/d\0\0,\0\0\0'
seed artnet dmx 'Art-Net\0\0\x50\0\x0e\0\0\x02\x81\0\x04\x01\x02\x03\x04'
seed artnet poll 'Art-Net\0\0\x20\0\x0e\0\0'

run() {
  local name=$1 max_len=$2 log=$out/$1.log
  if ! "$out/${name}_fuzz" -max_total_time="$secs" -max_len="$max_len" -timeout=10 \
      -artifact_prefix="$out/${name}-" "$out/corpus-$name" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $name failed (artifact in $out)"
    return 1
  fi
  echo "fuzz: $name: $(grep -Eo '#[0-9]+' "$log" | tail -1 | tr -d '#') runs, no failure"
}
# The receive buffers: 4096 bytes for OSC, 600 for Art-Net.
run osc 4096
run artnet 600
