#!/bin/sh
# Redraws our logo artwork with ImageMagick: the web client's favicon and in-app logo, and the
# host's application icons.
set -eu
cd "$(dirname "$0")/.."
draw() {
  convert -size 256x256 gradient:'#493bdc-#0ea5c6' -virtual-pixel edge -distort SRT 45 -alpha set \
    \( -size 256x256 xc:none -fill white -draw "roundrectangle 8,8,247,247,56,56" \) \
    -compose DstIn -composite -compose Over \
    -fill white -draw "polygon 72,68 184,68 184,92 112,164 184,164 184,188 72,188 72,164 144,92 72,92" \
    -fill 'rgba(255,255,255,0.75)' -draw "circle 188,68 188,84" \
    -resize "$1x$1" "PNG32:$2"
}
draw 64 client-web/public/favicon.png
draw 96 client-web/shell/logo.png
draw 32 host/icons/32x32.png
draw 128 host/icons/128x128.png
draw 256 host/icons/128x128@2x.png
for size in 16 24 48 64; do draw $size "/tmp/zemko-icon-$size.png"; done
convert /tmp/zemko-icon-16.png /tmp/zemko-icon-24.png host/icons/32x32.png /tmp/zemko-icon-48.png \
  /tmp/zemko-icon-64.png host/icons/128x128@2x.png host/icons/icon.ico
png2icns host/icons/icon.icns host/icons/128x128.png host/icons/128x128@2x.png >/dev/null
rm -f /tmp/zemko-icon-*.png
