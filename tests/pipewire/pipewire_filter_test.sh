#!/usr/bin/env bash
# The "Levelled output" sink of scripts/install-pipewire-filter in a private PipeWire: its own
# runtime, configuration and state folders under a scratch folder, its own session bus, the
# daemon and WirePlumber at RATE with one null sink as the output. No systemd user manager runs
# here (PID 1 is not systemd): fake_systemctl stands in for `systemctl --user` and runs the
# installed unit's ExecStart as the manager would, under the test's bus and PipeWire. The
# script installs with its defaults (the ceiling on at -1 dBTP) and its unit starts the
# filter. An excerpt of the demo's sample (speech, then music that the leveller clips) is
# played into the filter's sink with pw-play while pw-record records the null sink's monitor.
#   44100:   the recording equals `plivox render --ceiling -1` of the same file preceded by the
#            silence the filter heard before it (the filter levels from the moment the
#            recorder starts the graph), delayed by the plug-in's latency, sample for sample;
#            that silence is found by trying the lengths that the graph's fixed quantum allows.
#            No sample of it is at full scale (the render without the ceiling has many), and
#            its true peak is at most -1 dBTP.
#   48000:   pw-play resamples the file and the band edges and riders' times move with the
#            rate; the loudness range of the recording lies within 1 LU of that of the 44.1 kHz
#            render with the same lead of silence; no full-scale sample, true peak at most -1.
#   idle:    (44.1 kHz, WirePlumber suspending idle nodes) quiet noise raises the learnt gains,
#            the output falls idle until the null sink is suspended, and the next stream starts
#            at the gains learnt before the pause, not afresh at 2.0.
#   service: the unit passes `systemd-analyze verify`; the sink is the default output; a
#            second install with other controls restarts the unit, whose filter then runs
#            them; --remove stops it, leaves the configuration folders as they were before the
#            install and gives the default output back to the null sink (the session
#            manager's choice, and again as a default the user had chosen).
# Every process is started under `timeout` (so none outlives a killed test by long) and
# stopped by its process id on every way out; the scratch folder is removed.
#
# pipewire_filter_test.sh 44100|48000|idle|service, with the environment that
# tests/pipewire/CMakeLists.txt sets:
#   PLIVOX, BANDRIDE    the native plivox program and the leveller it loads
#   BUILD_DIR           the build folder, whose lib/lv2/bandride.lv2 the filter runs
#   INSTALL_FILTER      scripts/install-pipewire-filter
#   FAKE_SYSTEMCTL      this folder's fake_systemctl
#   FILES_EQUAL         tests/lv2's sound_files_equal; FIRST_SOUND this folder's first_sound
#   SAMPLE              samples/talk-music-talk.flac
set -u
mode=${1:?usage: pipewire_filter_test.sh 44100|48000|idle|service}
rate=$mode
case $mode in idle | service) rate=44100 ;; esac
: "${PLIVOX:?}" "${BANDRIDE:?}" "${BUILD_DIR:?}" "${INSTALL_FILTER:?}" "${FAKE_SYSTEMCTL:?}" "${FILES_EQUAL:?}" \
  "${FIRST_SOUND:?}" "${SAMPLE:?}"
quantum=1024
tools="pipewire wireplumber pw-play pw-record pw-link pw-metadata pw-cli dbus-daemon sox sordi timeout"
case $mode in 44100) tools="$tools ffmpeg" ;; service) tools="$tools systemd-analyze" ;; esac
for tool in $tools; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup)"; exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/plivox-pipewire.XXXXXX") || exit 1
pids=()
cleanup() {
  local i pid
  unit_stop
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

fail() {
  echo "FAIL: $*" >&2
  local log
  for log in "$work"/*.log "$work"/systemd/*.log; do [ -s "$log" ] && { echo "--- ${log##*/}" >&2; tail -n 20 "$log" >&2; }; done
  exit 1
}
run() { "$@" >>"$work/commands.log" 2>&1 || fail "$* (exit $?)"; }
# start NAME CMD...: in the background, bounded to 100 s, its pid kept for the cleanup.
start() {
  local name=$1; shift
  timeout 100 "$@" >"$work/$name.log" 2>&1 &
  pids+=("$!")
}
# stopped PID: a process that has ended and been waited for leaves the list (its id may be
# another's by the cleanup).
stopped() {
  local keep=() pid
  for pid in "${pids[@]}"; do [ "$pid" = "$1" ] || keep+=("$pid"); done
  pids=("${keep[@]}")
}
# wait_for WHAT CMD...: polls CMD for up to 15 s.
wait_for() {
  local what=$1; shift
  for _ in $(seq 150); do "$@" >/dev/null 2>&1 && return; sleep 0.1; done
  fail "$what did not happen within 15 s"
}

# The unit's process, which fake_systemctl started (its id in the pid file): stopped by that id.
unit=plivox-levelled-output.service
unit_pid() { cat "$work/systemd/$unit.pid" 2>/dev/null; }
unit_stop() {
  local pid
  pid=$(unit_pid) || return 0
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  rm -f "$work/systemd/$unit.pid"
}

# Nothing of the user's session: private folders, no inherited server addresses.
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PIPEWIRE_CONFIG_DIR PIPEWIRE_CONFIG_NAME PULSE_SERVER
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config \
  XDG_STATE_HOME=$work/state XDG_DATA_HOME=$work/data
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d" \
  "$XDG_CONFIG_HOME/wireplumber/main.lua.d" "$XDG_STATE_HOME" "$XDG_DATA_HOME" && chmod 700 "$XDG_RUNTIME_DIR" || exit 1
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
# systemctl is the stand-in; systemd-analyze the real one.
mkdir -p "$work/bin" "$work/systemd" && ln -s "$FAKE_SYSTEMCTL" "$work/bin/systemctl" || exit 1
export PATH=$work/bin:$PATH FAKE_SYSTEMD_DIR=$work/systemd

# The daemon at RATE with a fixed quantum and one null sink, the only device and the default.
cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/50-test.conf" <<EOF
context.properties = {
  default.clock.rate = $rate
  default.clock.allowed-rates = [ $rate ]
  default.clock.quantum = $quantum
  default.clock.min-quantum = $quantum
  default.clock.max-quantum = $quantum
}
context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = plivox_null
      node.description = "Null output"
      media.class = Audio/Sink
      object.linger = true
      audio.position = [ FL FR ]
      priority.session = 3000
    }
  }
]
EOF
# WirePlumber without device monitors (no sound card may join in), in place of its own file;
# suspending idle nodes only where that is the point.
cat >"$XDG_CONFIG_HOME/wireplumber/main.lua.d/90-enable-all.lua" <<'EOF'
load_module("metadata")
default_access.enable()
device_defaults.enable()
stream_defaults.enable()
load_script("intended-roles.lua")
EOF
[ "$mode" = idle ] && echo 'load_script("suspend-node.lua")' >>"$XDG_CONFIG_HOME/wireplumber/main.lua.d/90-enable-all.lua"
start dbus dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS"
wait_for "the session bus" test -S "$XDG_RUNTIME_DIR/bus"
start pipewire pipewire
wait_for "the PipeWire daemon" test -S "$XDG_RUNTIME_DIR/pipewire-0"
start wireplumber wireplumber
# default_sink: the node name of the default output, as the session manager has chosen it.
default_sink() {
  pw-metadata -n default 0 default.audio.sink 2>/dev/null |
    sed -n "s/.*key:'default.audio.sink' value:'{ *\"name\": *\"\([^\"]*\)\".*/\1/p"
}
is_default() { [ "$(default_sink)" = "$1" ]; }
wait_for "the null sink to be the default output" is_default plivox_null
# What the configuration folder holds (files and links) before the install.
config_files() { (cd "$XDG_CONFIG_HOME" && find . ! -type d | sort); }
config_files >"$work/files-before"
run "$INSTALL_FILTER" --bundle "$BUILD_DIR/lib/lv2/bandride.lv2" --controls range=24,compression=3,max_eq=3
levelling=(--range 24 --compression medium --max-eq 3)
options=("${levelling[@]}" --ceiling -1)
filter_linked() {
  pw-link -l | grep -A1 '^plivox_null:playback_FL' | grep -q 'plivox_levelled_output.playback:output_FL'
}
wait_for "the filter's output linked to the null sink" filter_linked
pw-cli info plivox_levelled_output 2>&1 | grep -q 'node.description = "Levelled output"' ||
  fail "the filter's sink is not described as \"Levelled output\""

# play IN: pw-play into the filter's sink, in the background, so that a signal to the test is
# handled at once, not after the playback.
play() {
  local pid status
  timeout 40 pw-play --target plivox_levelled_output "$1" >"$work/play.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  wait $pid
  status=$?
  stopped $pid
  [ $status -eq 0 ] || fail "pw-play $1 (exit $status)"
}
# play_recorded IN OUT: plays IN while the null sink's monitor is recorded into OUT, from
# before the playback to after it.
play_recorded() {
  local pid
  start record pw-record --target plivox_null --rate "$rate" --channels 2 --format s16 "$2"
  pid=${pids[-1]}
  recording() { [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -gt 4096 ]; }
  wait_for "the recording to start" recording "$2"
  play "$1"
  sleep 0.5
  kill -INT "$pid"
  wait "$pid"
  stopped "$pid"
}
# pad IN OUT: IN and a pad of silence, since the last quantum or so of a stream does not reach
# the sink when pw-play closes.
pad() {
  run sox -V1 -D -r 44100 -c 2 -b 16 -n "$work/pad.wav" trim 0 1
  run sox -V1 "$1" "$work/pad.wav" "$2"
}
# rms FILE [START]: the RMS level of half a second from START (default 0; sox positions).
rms() { sox "$1" -n trim "${2:-0}" 0.5 stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'; }
# full_scale FILE: how many of its 16-bit samples are at full scale (32767 or -32768).
full_scale() {
  sox -V1 "$1" -t s16 - | od -An -v -td2 | awk '{ for (i = 1; i <= NF; i++) if ($i >= 32767 || $i <= -32768) n++ } END { print n + 0 }'
}
# under_ceiling FILE: no sample at full scale, and a true peak (plivox stats) of at most -1 dBTP.
under_ceiling() {
  local clipped peak
  clipped=$(full_scale "$1")
  [ "$clipped" -eq 0 ] || fail "the recording has $clipped samples at full scale"
  peak=$("$PLIVOX" stats "$1" | sed -n 's/.*true peak \(-\{0,1\}[0-9.]*\) dBTP.*/\1/p')
  awk -v p="$peak" 'BEGIN { exit !(p != "" && p <= -1.0) }' || fail "the recording's true peak is '$peak' dBTP"
  echo "no sample at full scale, true peak $peak dBTP"
}
# Props: the filter's control values as the running filter-chain process has them.
props() { pw-cli enum-params plivox_levelled_output Props 2>/dev/null; }
# control_is SYMBOL VALUE: the running filter's control SYMBOL holds VALUE.
control_is() {
  props | awk -v key="\"leveller:$1\"" -v want="$2" '
    found { if ($1 == "Float" || $1 == "Int") { v = $2; gsub(/[^-0-9.]/, "", v); exit !(v + 0 == want + 0) } }
    $0 ~ "String " key { found = 1 }
    END { if (!found) exit 1 }'
}

if [ "$mode" = service ]; then
  unit_file=$XDG_CONFIG_HOME/systemd/user/$unit
  verify=$(cd "$work" && systemd-analyze verify --user "$unit_file" 2>&1) && [ -z "$verify" ] ||
    fail "systemd-analyze verify: ${verify:-exit status}"
  [ -L "$XDG_CONFIG_HOME/systemd/user/pipewire.service.wants/$unit" ] || fail "the unit is not enabled"
  wait_for "\"Levelled output\" to be the default output" is_default plivox_levelled_output
  for c in range=24 compression=3 max_eq=3 ceiling_on=1 ceiling=-1; do
    wait_for "the filter to run $c" control_is "${c%%=*}" "${c#*=}"
  done
  first=$(unit_pid)
  run "$INSTALL_FILTER" --bundle "$BUILD_DIR/lib/lv2/bandride.lv2" --preset tv-night --ceiling -3
  [ "$(unit_pid)" != "$first" ] && ! kill -0 "$first" 2>/dev/null || fail "the unit did not restart"
  wait_for "the restarted filter's output linked to the null sink" filter_linked
  for c in range=24 compression=4 max_eq=3 ceiling_on=1 ceiling=-3; do
    wait_for "the restarted filter to run $c" control_is "${c%%=*}" "${c#*=}"
  done
  is_default plivox_levelled_output || fail "a second install lost the default output"
  second=$(unit_pid)
  run "$INSTALL_FILTER" --remove
  ! kill -0 "$second" 2>/dev/null || fail "--remove left the filter running"
  config_files >"$work/files-after"
  diff "$work/files-before" "$work/files-after" >"$work/files.diff" ||
    fail "--remove did not leave the configuration as it was: $(cat "$work/files.diff")"
  wait_for "the null sink to be the default output again" is_default plivox_null
  configured() { pw-metadata -n default 0 default.configured.audio.sink 2>/dev/null | grep "key:'default.configured"; }
  configured && fail "--remove left a configured default output"
  # A default that the user had chosen comes back as it was.
  run pw-metadata -n default 0 default.configured.audio.sink '{ "name": "plivox_null" }' Spa:String:JSON
  run "$INSTALL_FILTER" --bundle "$BUILD_DIR/lib/lv2/bandride.lv2"
  wait_for "\"Levelled output\" to be the default output" is_default plivox_levelled_output
  run "$INSTALL_FILTER" --remove
  configured | grep -q "value:'{ \"name\": \"plivox_null\" }'" ||
    fail "--remove did not give back the chosen default: $(configured)"
  echo "ok: the unit starts, restarts with new controls and is removed"
  exit 0
fi

if [ "$mode" = idle ]; then
  run sox -R -V1 -n -r 44100 -b 16 -c 2 "$work/quiet.wav" synth 8 pinknoise vol 0.03
  run sox -R -V1 -n -r 44100 -b 16 -c 2 "$work/again.wav" synth 1 pinknoise vol 0.03
  pad "$work/again.wav" "$work/again-padded.wav"
  play "$work/quiet.wav"
  suspended() { pw-cli info plivox_null 2>/dev/null | grep -q 'state: "suspended"'; }
  wait_for "the idle null sink to be suspended" suspended
  play_recorded "$work/again-padded.wav" "$work/rec.wav"
  run "$PLIVOX" render "$work/again.wav" "$work/fresh.wav" -q --dsp "$BANDRIDE" "${options[@]}"
  run sox -V1 "$work/quiet.wav" "$work/again.wav" "$work/both.wav"
  run "$PLIVOX" render "$work/both.wav" "$work/kept.wav" -q --dsp "$BANDRIDE" "${options[@]}"
  heard=$("$FIRST_SOUND" "$work/rec.wav") || fail "cannot read the recording"
  got=$(rms "$work/rec.wav" "${heard}s") fresh=$(rms "$work/fresh.wav") kept=$(rms "$work/kept.wav" 8)
  echo "RMS of the stream after the pause: $got; a fresh start gives $fresh, gains kept $kept"
  # Nearer the kept gains than a fresh start, in dB.
  awk -v g="$got" -v f="$fresh" -v k="$kept" 'BEGIN { exit !(f > 0 && g * g >= f * k) }' ||
    fail "the stream after the pause started afresh (RMS $got, fresh $fresh, kept $kept)"
  echo "ok: the learnt gains outlast a pause"
  exit 0
fi

# The input: 16 s of the demo's sample, quiet speech and then loud music, padded.
run sox -V1 "$SAMPLE" -b 16 "$work/excerpt.wav" trim 10 16
pad "$work/excerpt.wav" "$work/in.wav"
content_frames=$((16 * 44100))
play_recorded "$work/in.wav" "$work/rec.wav"
under_ceiling "$work/rec.wav"

# render_after_silence FRAMES OUT: plivox render (rate 44.1 kHz) of FRAMES of silence, then the
# input.
render_after_silence() {
  run sox -V1 -D -r 44100 -c 2 -b 16 -n "$work/silence.wav" trim 0 "$1s"
  run sox -V1 -D "$work/silence.wav" "$work/in.wav" "$work/lead.wav"
  run "$PLIVOX" render "$work/lead.wav" "$2" -q --dsp "$BANDRIDE" "${options[@]}"
}
lra() { "$PLIVOX" stats "$1" | sed -n 's/.*, range \(-\{0,1\}[0-9.]*\) LU,.*/\1/p'; }

run "$PLIVOX" render "$work/in.wav" "$work/alone.wav" -q --dsp "$BANDRIDE" "${options[@]}"
heard=$("$FIRST_SOUND" "$work/rec.wav") || fail "cannot read the recording"
sound_at=$("$FIRST_SOUND" "$work/alone.wav") || fail "cannot read the render"
[ "$heard" -lt "$(("$(soxi -s "$work/rec.wav")" - 1))" ] || fail "the recording is silent"

if [ "$rate" = 44100 ]; then
  run "$PLIVOX" render "$work/in.wav" "$work/unlimited.wav" -q --dsp "$BANDRIDE" "${levelling[@]}"
  [ "$(full_scale "$work/unlimited.wav")" -gt 0 ] || fail "the input does not clip without the ceiling"
  # The plug-in's latency with the ceiling on, from ffmpeg's lv2 filter: where the sound of a
  # burst starts in its output against the input.
  run sox -V1 -n -r 44100 -c 2 -b 16 "$work/burst.wav" synth 0.2 square 1000 vol 0.5 pad 0.1 0.2
  LV2_PATH=$BUILD_DIR/lib/lv2 run ffmpeg -nostdin -loglevel error -i "$work/burst.wav" \
    -af "lv2=p=urn\\\\:plivox\\\\:bandride\\\\:stereo:c=ceiling_on=1" -c:a pcm_s16le "$work/burst-out.wav"
  latency=$(($("$FIRST_SOUND" "$work/burst-out.wav") - $("$FIRST_SOUND" "$work/burst.wav")))
  [ "$latency" -gt 0 ] || fail "no latency with the ceiling on"
  # The recording's sound starts `lead` frames in: the latency, the silence the filter heard,
  # plus the frames the recording holds before the filter's first (whole quanta; negative
  # when the filter ran before the recording began).
  lead=$((heard - sound_at - latency))
  tried=""
  for quanta in 1 0 2 -1 3 -2 4 5 6 7 8; do
    before=$((quanta * quantum))
    silence=$((lead - before))
    [ $silence -ge 0 ] || continue
    render_after_silence $silence "$work/limited.wav"
    run sox -V1 "$work/limited.wav" "$work/expected.wav" pad "${latency}s" 0
    rec_from=$((before > 0 ? before : 0)) want_from=$((before < 0 ? -before : 0))
    frames=$((latency + silence + content_frames - want_from))
    run sox -V1 -D "$work/rec.wav" "$work/got.wav" trim "${rec_from}s" "${frames}s"
    run sox -V1 -D "$work/expected.wav" "$work/want.wav" trim "${want_from}s" "${frames}s"
    if "$FILES_EQUAL" "$work/want.wav" "$work/got.wav" 2>"$work/compare.log"; then
      echo "ok: the recording equals plivox render --ceiling -1 after $silence frames of silence," \
        "$latency frames later (the recording began $before frames before the filter's first)"
      exit 0
    fi
    tried="$tried $silence ($(cat "$work/compare.log"))"
  done
  fail "the recording equals no render after silence; tried:$tried"
fi

# 48 kHz: the same lead of silence, in time, before the 44.1 kHz render.
silence=$(((heard * 44100 / rate) - sound_at))
[ $silence -ge 0 ] || silence=0
render_after_silence $silence "$work/expected.wav"
got=$(lra "$work/rec.wav") want=$(lra "$work/expected.wav") input=$(lra "$work/in.wav")
[ -n "$got" ] && [ -n "$want" ] && [ -n "$input" ] || fail "plivox stats gave no loudness range"
echo "loudness range: input $input LU, 44.1 kHz render $want LU, 48 kHz recording $got LU"
awk -v a="$got" -v b="$want" 'BEGIN { d = a - b; exit !(d <= 1 && d >= -1) }' ||
  fail "the 48 kHz recording's loudness range $got LU is not within 1 LU of $want LU"
echo "ok: the loudness range narrows at 48 kHz as at 44.1 kHz"
