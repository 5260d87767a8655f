#!/usr/bin/env bash
# Renders the PNG sizes of the icon from its SVG into data/icons/hicolor (committed, so the
# build needs no SVG renderer). Needs librsvg2-bin; run it again after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "hicolor/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" org.r2or.R2or.svg -o "hicolor/${size}x${size}/apps/org.r2or.R2or.png"
done
