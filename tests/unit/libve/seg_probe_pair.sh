#!/bin/sh
# Runs a segment writer and then a reader in a private segment directory.
# usage: seg_probe_pair.sh "<writer prefix>" <writer> "<reader prefix>" <reader>
# A prefix is the emulator command line for an ARM binary, or empty.
dir=$(mktemp -d "${TMPDIR:-/tmp}/ve-probe-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
export VES_SHM_DIR="$dir"
$1 "$2" write || { echo "writer failed" >&2; exit 1; }
$3 "$4" read || { echo "reader failed" >&2; exit 1; }
