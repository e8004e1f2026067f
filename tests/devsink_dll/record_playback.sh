#!/bin/sh
# One recording test of devsink.dll under Wine (Linux side; run by ctest):
#   record_playback.sh PLAYER_EXE DEVSINK_DLL SCENARIO WORK_DIR
# loads a PulseAudio null sink of the scenario's own sample format, records its monitor with
# parec, plays the scenario through the real DLL into that sink (PULSE_SINK), stops parec with
# SIGINT and lets the player compare the recording with what it wrote. Needs the private
# environment of scripts/with-wine-env (PLIVOX_WINE_ENV); exits 77 (skipped) without it.
set -u
player=$1 dll=$2 scenario=$3 work=$4

. "$(dirname "$0")/../wine_recording.sh"
need_wine_env
case $scenario in
  mono8) format="u8 8000 1" ;;
  *) format="s16le 44100 2" ;;
esac

rm -rf "$work" && mkdir -p "$work" || exit 1
# A copy of the player of its own, so that its INI file (beside it) is private to this test.
cp "$player" "$work/player.exe" || exit 1
start_recording "devsink_rec_${scenario}_$$" "$format" "$work/recorded.raw"
wine "$work/player.exe" play "$(win "$dll")" "$scenario" "$(win "$work")"
played=$?
stop_recording
[ $played -eq 0 ] || { echo "the player failed ($played)"; exit 1; }
wine "$work/player.exe" compare "$scenario" "$(win "$work")"
