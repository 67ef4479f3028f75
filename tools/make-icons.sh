#!/usr/bin/env bash
# Regenerates the icon set in icons/ from the logo drawn below (needs ImageMagick and python3).
# The logo: a bright "K" with a small "live" dot on a dark, fully opaque ground.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/icons"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

# Master at 1024 px; every other size is scaled down from it.
convert -size 1024x1024 xc:'#12141c' \
  -fill '#1d2230' -draw 'roundrectangle 64,64 960,960 150,150' \
  -fill '#5eead4' \
  -draw 'polygon 270,230 410,230 410,794 270,794' \
  -draw 'polygon 410,520 650,230 820,230 540,560 410,700' \
  -draw 'polygon 500,510 600,430 830,794 660,794' \
  -fill '#f43f5e' -draw 'circle 790,330 790,262' \
  -alpha off "$tmp/master.png"

size() { convert "$tmp/master.png" -filter Lanczos -resize "$1x$1" -alpha off "PNG32:$2"; }
size 32 "$out/32x32.png"
size 128 "$out/128x128.png"
size 256 "$out/128x128@2x.png"

# icon.ico: 32 first (the window icon), then 16, 24, 48, 64, 256.
ico_parts=()
for s in 32 16 24 48 64 256; do
  size "$s" "$tmp/ico-$s.png"
  ico_parts+=("$tmp/ico-$s.png")
done
convert "${ico_parts[@]}" "$out/icon.ico"

# icon.icns: ImageMagick 6 cannot write it, so assemble the PNG-based container directly
# ("icns" header, then one typed, length-prefixed PNG per size).
for s in 128 256 512 1024; do size "$s" "$tmp/icns-$s.png"; done
python3 - "$tmp" "$out/icon.icns" <<'PY'
import struct, sys
tmp, dest = sys.argv[1], sys.argv[2]
body = b""
for kind, s in ((b"ic07", 128), (b"ic08", 256), (b"ic09", 512), (b"ic10", 1024)):
    data = open(f"{tmp}/icns-{s}.png", "rb").read()
    body += kind + struct.pack(">I", len(data) + 8) + data
open(dest, "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
echo "icons written to $out"
