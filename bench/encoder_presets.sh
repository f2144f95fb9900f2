#!/bin/sh
# The HEVC presets the render could use, tried on composed frames: for each preset, libx265 at
# the render's settings (6 Mbit/s at 1080p, key frame every 2 s, no B-frames, BT.709) encodes
# the PNG frames in <folder> (f000.png, f001.png, … at 30 frames/s, composed by
# `glyphoryctl still`), and the line gives its processor seconds a frame (user + system, so a
# loaded machine counts less against it than wall time would) and the PSNR and SSIM of the
# decoded movie against those frames (ffmpeg's psnr and ssim filters, on BT.709 YUV 4:2:0).
#   bench/encoder_presets.sh <folder> [preset …]   (default: medium fast faster veryfast superfast)
set -eu
folder=$1
shift
[ $# -gt 0 ] || set -- medium fast faster veryfast superfast
frames=$(ls "$folder"/f*.png | wc -l)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "$frames frames of $folder; $(uptime | sed 's/.*load/load/')"
for preset in "$@"; do
  /usr/bin/time -f "%U %S" -o "$work/time" ffmpeg -nostdin -v error -y -framerate 30 -i "$folder/f%03d.png" \
    -vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -c:v libx265 -preset "$preset" \
    -b:v 6000000 -g 60 -bf 0 -x265-params log-level=error:open-gop=0 \
    -color_primaries bt709 -color_trc bt709 -colorspace bt709 "$work/$preset.mp4"
  cpu=$(awk -v n="$frames" '{ printf "%.3f", ($1 + $2) / n }' "$work/time")
  quality=$(ffmpeg -nostdin -v info -i "$work/$preset.mp4" -framerate 30 -i "$folder/f%03d.png" -lavfi \
    "[0:v]split[a][b];[1:v]scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,split[r1][r2];[a][r1]psnr;[b][r2]ssim" \
    -f null - 2>&1 | grep -o -E "(PSNR.*average:[0-9.inf]+|SSIM.*All:[0-9.]+)" | sed -E 's/.*average:/PSNR /; s/.*All:/SSIM /' | tr '\n' ' ')
  echo "$preset: $cpu s a frame, $quality"
done
