#!/bin/sh
# record_play.sh PLIVOX_EXE DEVSINK_DLL BANDRIDE_DLL SAMPLE WORK_DIR (run by ctest)
# Plays the sample with plivox.exe through both real DLLs into a PulseAudio null sink of the
# sample's own format (so nothing is resampled), records the sink's monitor with parec, renders
# the same file with plivox.exe render, and compares the two byte for byte. The sample is led
# in and out with silence, since Wine can lose the first milliseconds of a stream and cut its
# tail at close; the comparison starts at the first sound and ends before the trailing pad.
# Needs scripts/with-wine-env (PLIVOX_WINE_ENV) and exits 77 (skipped) without it.
set -u
plivox=$1 devsink=$2 bandride=$3 sample=$4 work=$5
. "$(dirname "$0")/../wine_recording.sh"
need_wine_env
command -v sox >/dev/null || { echo "sox not found: run scripts/setup"; exit 1; }
rm -rf "$work" && mkdir -p "$work/play" "$work/render" || exit 1
# Each run has its own copies, so that plivox.ini and plugin.ini beside them start empty.
for dir in play render; do
  cp "$plivox" "$devsink" "$bandride" "$work/$dir/" || exit 1
done
# Ten seconds of the sample, where the quiet speech ends and the loud music starts.
sox "$sample" "$work/padded.wav" trim 14 10 pad 0.5 1.5 || exit 1
pad_bytes=$((44100 * 4 * 3 / 2))

start_recording "plivox_rec_$$" "s16le 44100 2" "$work/recorded.raw"
wine "$work/play/plivox.exe" play "$(win "$work/padded.wav")"
played=$?
stop_recording
[ $played -eq 0 ] || { echo "plivox.exe play failed ($played)"; exit 1; }
wine "$work/render/plivox.exe" render "$(win "$work/padded.wav")" "$(win "$work/rendered.wav")" ||
  { echo "plivox.exe render failed"; exit 1; }

# The rendered file's samples, without its 44-byte header.
tail -c +45 "$work/rendered.wav" > "$work/rendered.raw"
# Byte offset of the first frame that is not silent.
first_sound() {
  od -An -v -tx1 -w4 "$1" | awk '$0 !~ /^ *00 00 00 00$/ { print (NR - 1) * 4; found = 1; exit }
                                 END { if (!found) print -1 }'
}
at_recorded=$(first_sound "$work/recorded.raw")
at_rendered=$(first_sound "$work/rendered.raw")
rendered_bytes=$(wc -c < "$work/rendered.raw")
length=$((rendered_bytes - pad_bytes - at_rendered))
echo "first sound: recorded at byte $at_recorded, rendered at byte $at_rendered; comparing $length bytes"
[ "$at_recorded" -ge 0 ] && [ "$at_rendered" -ge 0 ] && [ "$length" -gt 0 ] ||
  { echo "no sound found"; exit 1; }
cmp -i "$at_recorded:$at_rendered" -n "$length" "$work/recorded.raw" "$work/rendered.raw" ||
  { echo "the recording differs from plivox.exe render"; exit 1; }
echo "the recording equals plivox.exe render"
