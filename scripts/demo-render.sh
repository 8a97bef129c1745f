#!/usr/bin/env bash
# The demo's render, as scripts/demo.sh runs it and the tests check it: the project in
# scripts/demo-state.xml handed to the plug-in as the saved state a DAW restores, then 4 s (two
# bars at 120 bpm) rendered with the transport playing from the song's start, so the glitch
# pattern sounds on the song's steps. Usage:
#   demo-render.sh HOST BUNDLE STATE OUT.wav [RENDER-OPTION...]
# STATE is where the wrapped project is written; further options go to the host's render.
set -euo pipefail

if [ "$#" -lt 4 ]; then
  echo "usage: $0 HOST BUNDLE STATE OUT.wav [RENDER-OPTION...]" >&2
  exit 1
fi

scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
host="$1" bundle="$2" state="$3" out="$4"
shift 4

bash "$scripts/state-from-xml.sh" "$scripts/demo-state.xml" "$state"
exec "$host" render "$bundle" --seconds 4 --tempo 120 --playing --load-state "$state" --out "$out" "$@"
