#!/usr/bin/env bash
# Writes a sample catalogue tree (generated images, no real firmware) into a folder:
#   make-sample-catalogue.sh DIR [BASE_URL]
# With BASE_URL the answers name the images under it (for a server); without, as file: URLs
# (for a local catalogue: --catalogue file://DIR).
set -euo pipefail
dir=$(realpath -m "$1")
base=${2:-}
mkdir -p "$dir/api/v2/firmwares" "$dir/images"

entry() { # model version size
    local model=$1 version=$2 size=$3 file="$dir/images/$1_$2.bin" url
    head -c "$size" /dev/urandom > "$file"
    if [ -n "$base" ]; then url="$base/images/$1_$2.bin"; else url="file://$file"; fi
    printf '[{"version": "%s", "firmware": {"url": "%s", "size": %d, "sha256": "%s"}}]\n' \
        "$version" "$url" "$size" "$(sha256sum "$file" | cut -d' ' -f1)" > "$dir/api/v2/firmwares/$model.json"
}

entry TK7M 1.2.0 393216
entry TK7M_Sound 3.0 2097152
entry PX05 2.2.0 163840
entry PX05_Sound 22 524288
echo "$dir"
