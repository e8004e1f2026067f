# The recording harness of the Wine tests, sourced by their scripts (POSIX sh):
#   need_wine_env                       exits 77 (skipped) outside scripts/with-wine-env
#   start_recording NAME FORMAT FILE    a PulseAudio null sink NAME of sample format FORMAT
#                                       ("s16le 44100 2": encoding, rate, channels, so that
#                                       nothing is resampled) whose monitor parec records into
#                                       FILE; returns once the recording has begun
#   stop_recording                      lets parec take in the sink's last output, stops it
# The sink is exported as PULSE_SINK for what plays next. On every way out the script's trap
# stops parec (SIGINT, so that it writes what it holds) and unloads the sink.
need_wine_env() {
  if [ -z "${PLIVOX_WINE_ENV:-}" ]; then
    echo "skipped: needs the private Wine and PulseAudio environment; run under scripts/with-wine-env"
    exit 77
  fi
  export WINEDEBUG=-all
}

recording_module=""
recording_pid=""
recording_cleanup() {
  [ -n "$recording_pid" ] && kill -INT "$recording_pid" 2>/dev/null && wait "$recording_pid" 2>/dev/null
  recording_pid=""
  [ -n "$recording_module" ] && pactl unload-module "$recording_module"
  recording_module=""
}

start_recording() {
  set -- "$1" $2 "$3"  # NAME FORMAT RATE CHANNELS FILE
  recording_module=$(pactl load-module module-null-sink "sink_name=$1" "format=$2" "rate=$3" \
    "channels=$4") || { echo "cannot load a null sink"; exit 1; }
  trap recording_cleanup EXIT
  parec -d "$1.monitor" "--format=$2" "--rate=$3" "--channels=$4" --raw --latency-msec=20 \
    > "$5" &
  recording_pid=$!
  # The monitor of a running sink delivers silence at once: the first bytes in the file show
  # that the recording has begun (parec takes a moment to connect).
  for i in $(seq 100); do
    [ -s "$5" ] && break
    sleep 0.1
  done
  [ -s "$5" ] || { echo "parec recorded nothing"; exit 1; }
  export PULSE_SINK="$1"
  export PULSE_LATENCY_MSEC="${PULSE_LATENCY_MSEC:-200}"
}

stop_recording() {
  # Wine marks a block done up to a quarter of a second before it is heard.
  sleep 1
  kill -INT "$recording_pid" && wait "$recording_pid"
  recording_pid=""
}

# A Linux path as Wine names it.
win() { winepath -w "$1" 2>/dev/null || echo "$1"; }
