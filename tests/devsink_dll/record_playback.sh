#!/bin/sh
# One recording test of devsink.dll under Wine (Linux side; run by ctest):
#   record_playback.sh PLAYER_EXE DEVSINK_DLL SCENARIO WORK_DIR
# loads a PulseAudio null sink of the scenario's own sample format, records its monitor with
# parec, plays the scenario through the real DLL into that sink (PULSE_SINK), stops parec with
# SIGINT and lets the player compare the recording with what it wrote. Needs the private
# environment of scripts/with-wine-env (PLIVOX_WINE_ENV); exits 77 (skipped) without it.
set -u
player=$1 dll=$2 scenario=$3 work=$4

if [ -z "${PLIVOX_WINE_ENV:-}" ]; then
  echo "skipped: needs the private Wine and PulseAudio environment; run under scripts/with-wine-env"
  exit 77
fi
case $scenario in
  mono8) parec_format="--format=u8 --rate=8000 --channels=1"; sink_format="format=u8 rate=8000 channels=1" ;;
  *) parec_format="--format=s16le --rate=44100 --channels=2"; sink_format="format=s16le rate=44100 channels=2" ;;
esac

rm -rf "$work" && mkdir -p "$work" || exit 1
# A copy of the player of its own, so that its INI file (beside it) is private to this test.
cp "$player" "$work/player.exe" || exit 1
sink="devsink_rec_${scenario}_$$"
module=$(pactl load-module module-null-sink "sink_name=$sink" $sink_format) || {
  echo "cannot load a null sink"; exit 1; }
parec_pid=""
cleanup() {
  [ -n "$parec_pid" ] && kill -INT "$parec_pid" 2>/dev/null && wait "$parec_pid" 2>/dev/null
  pactl unload-module "$module"
}
trap cleanup EXIT

parec -d "$sink.monitor" $parec_format --raw --latency-msec=20 > "$work/recorded.raw" &
parec_pid=$!
# The monitor of a running sink delivers silence at once: the first bytes in the file show
# that the recording has begun (parec takes a moment to connect).
for i in $(seq 100); do
  [ -s "$work/recorded.raw" ] && break
  sleep 0.1
done
[ -s "$work/recorded.raw" ] || { echo "parec recorded nothing"; exit 1; }
export WINEDEBUG=-all
PULSE_SINK=$sink PULSE_LATENCY_MSEC=${PULSE_LATENCY_MSEC:-200} wine "$work/player.exe" play "$(winepath -w "$dll" 2>/dev/null || echo "$dll")" \
  "$scenario" "$(winepath -w "$work" 2>/dev/null || echo "$work")"
played=$?
# Let parec take in the last of what the sink played before it is stopped.
sleep 1
kill -INT "$parec_pid" && wait "$parec_pid"
parec_pid=""
[ $played -eq 0 ] || { echo "the player failed ($played)"; exit 1; }
wine "$work/player.exe" compare "$scenario" "$(winepath -w "$work" 2>/dev/null || echo "$work")"
