#!/bin/sh
# wide_names.sh PLIVOX_EXE SAMPLE WORK_DIR (run by ctest)
# plivox.exe renders a file whose name lies outside any ANSI code page into another such name,
# through its wide-character entry point and file calls; the output holds the sample's bytes.
# A copy of plivox.exe and the leveller in a folder of such a name finds and loads the leveller
# beside itself and levels as the original does; the folder as input is refused by its name.
# Needs scripts/with-wine-env (PLIVOX_WINE_ENV) and exits 77 (skipped) without it.
set -u
plivox=$1 sample=$2 work=$3
if [ -z "${PLIVOX_WINE_ENV:-}" ]; then
  echo "skipped: needs the private Wine environment; run under scripts/with-wine-env"
  exit 77
fi
rm -rf "$work" && mkdir -p "$work" || exit 1
input="$work/采样 ü€.wav" output="$work/出力 é.wav"
# Two seconds of the sample as the plain 16-bit WAV that plivox.exe reads and writes.
sox "$sample" -b 16 "$input" trim 0 2 || exit 1
cd "$work" || exit 1
wine "$plivox" render "采样 ü€.wav" "出力 é.wav" --no-dsp -q || { echo "plivox.exe render failed"; exit 1; }
cmp "$input" "$output" || { echo "the output differs from the sample"; exit 1; }
folder="$work/程序 ü"
mkdir -p "$folder" && cp "$plivox" "$(dirname "$plivox")/bandride.dll" "$folder/" || exit 1
wine "$plivox" render "采样 ü€.wav" levelled.wav -q || { echo "plivox.exe render with the leveller failed"; exit 1; }
wine "$folder/$(basename "$plivox")" render "采样 ü€.wav" "levelled 程序.wav" -q ||
  { echo "plivox.exe in a folder named outside the code page did not level"; exit 1; }
cmp levelled.wav "levelled 程序.wav" || { echo "the copy levels otherwise"; exit 1; }
# That folder given as the input is refused by name, and nothing is written.
message=$(wine "$plivox" render "程序 ü" folder.wav --no-dsp -q 2>&1) && { echo "a folder was read as input"; exit 1; }
case "$message" in
  *"程序 ü is a folder, not an audio file"*) ;;
  *) echo "unexpected message for a folder as input: $message"; exit 1 ;;
esac
[ ! -e folder.wav ] || { echo "output left behind for a folder as input"; exit 1; }
echo "ok: the wide names were opened and written, and the leveller found beside a wide name"
