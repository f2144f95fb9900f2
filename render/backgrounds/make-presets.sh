#!/usr/bin/env bash
# Makes the four preset note-page pictures shipped in NotesBackgrounds/ (gridLight, gridDark,
# kraft, blueGrid) with ImageMagick. The pictures are checked in; run this only to change them.
# Usage: render/backgrounds/make-presets.sh
set -euo pipefail
cd "$(dirname "$0")/NotesBackgrounds"
w=1200 h=1600 step=48

# Grid lines every `step` pixels, with a stronger line every fourth.
grid() { # <paper> <line> <major line> <out>
  local minor="" major=""
  for ((x = step; x < w; x += step)); do
    if ((x % (step * 4) == 0)); then major+="line $x,0 $x,$h "; else minor+="line $x,0 $x,$h "; fi
  done
  for ((y = step; y < h; y += step)); do
    if ((y % (step * 4) == 0)); then major+="line 0,$y $w,$y "; else minor+="line 0,$y $w,$y "; fi
  done
  convert -size ${w}x${h} "xc:$1" -strokewidth 2 -stroke "$2" -draw "$minor" -stroke "$3" -draw "$major" \
    -quality 88 -sampling-factor 4:4:4 "$4"
}

grid '#FBFAF6' '#E3E6EA' '#CDD3DA' gridLight.jpg
grid '#23262B' '#33373D' '#41464E' gridDark.jpg
grid '#F4F8FD' '#C9DBF2' '#9DBFE8' blueGrid.jpg

# Kraft paper: warm brown with soft fibre noise.
convert -size ${w}x${h} xc:'#B98E5E' \
  \( -size ${w}x${h} xc: +noise Random -colorspace Gray -blur 0x1.2 -motion-blur 0x6+20 \) \
  -compose SoftLight -composite -modulate 100,90 -quality 86 kraft.jpg
