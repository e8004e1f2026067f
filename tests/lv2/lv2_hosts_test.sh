#!/usr/bin/env bash
# The bundle in programs that are not ours: installed by scripts/install-lv2 into a private
# folder, lv2apply (lilv) and ffmpeg's lv2 filter load it from there through LV2_PATH, and what
# they write equals a fresh `plivox render` (1024-frame blocks) of the same 16-bit input (and,
# for ffmpeg, of a 24-bit one, sample for sample): ffmpeg's 16-bit file byte for byte,
# lv2apply's float file sample for sample (and byte for byte once sox has taken it back to 16
# bits). The inputs are made here with sox, in a private folder that is removed again.
#
# lv2_hosts_test.sh CASE, with the environment that tests/lv2/CMakeLists.txt sets:
#   PLIVOX          the native plivox program
#   BANDRIDE        the native bandride plug-in, which plivox loads
#   BUILD_DIR       the build folder, whose lib/lv2/bandride.lv2 is installed
#   INSTALL_LV2     scripts/install-lv2
#   FILES_EQUAL     the sound_files_equal program of this folder
# CASE is one of
#   lv2apply-stereo | lv2apply-mono                    lv2apply, which runs one frame per call
#   ffmpeg-stereo-N | ffmpeg-mono-N                    ffmpeg, run calls of N frames
#   control-HOST-stereo|mono-SYMBOL=VALUE              one control port against the matching
#                                                      plivox option (HOST lv2apply or ffmpeg)
#   ceiling-HOST-stereo|mono-DB                        the ceiling on at -DB dBTP against
#                                                      plivox render --ceiling -DB, the output
#                                                      shifted by the plug-in's latency (ffmpeg
#                                                      in run calls of 77 frames)
#   ties24-ffmpeg-stereo-N                             a 24-bit input, about one sample in 256
#                                                      half a 16-bit step from two values,
#                                                      through ffmpeg in run calls of N frames
#                                                      against plivox render of the same file
#   jalv-stereo | jalv-mono                            jalv on a private JACK server (dummy
#                                                      backend): the presets it lists, one
#                                                      loaded, and the meters that `monitors`
#                                                      prints while silence plays
set -u
case_name=${1:?usage: lv2_hosts_test.sh CASE}
: "${PLIVOX:?}" "${BANDRIDE:?}" "${BUILD_DIR:?}" "${INSTALL_LV2:?}" "${FILES_EQUAL:?}"

work=$(mktemp -d "${TMPDIR:-/tmp}/bandride-lv2-hosts.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$@" || fail "$* (exit $?)"; }

run "$INSTALL_LV2" --build-dir "$BUILD_DIR" --dest "$work/lv2" >/dev/null
export LV2_PATH=$work/lv2

# make_input stereo|mono OUT.wav: 16-bit material that works every part of the leveller: a quiet
# passage long enough for the riders to pass 8.0 (18 dB: they gain about 18 % a second from
# 2.0), a loud one for the lowerings and the limiters, a quiet end again, the two channels of
# stereo unlike each other. -R: the same file on every run.
make_input() {
  local layout=$1 out=$2 c=2 quiet loud tail
  if [ "$layout" = stereo ]; then
    quiet="pinknoise sine 700"; loud="square 110 sawtooth 3000"; tail="brownnoise sine 5000"
  else
    c=1; quiet="pinknoise"; loud="square 110"; tail="sine 5000"
  fi
  run sox -R -V1 -n -r 44100 -b 16 -c $c "$work/a.wav" synth 9 $quiet vol 0.02
  run sox -R -V1 -n -r 44100 -b 16 -c $c "$work/b.wav" synth 1.5 $loud vol 0.95
  run sox -R -V1 -n -r 44100 -b 16 -c $c "$work/c.wav" synth 2 $tail vol 0.05
  run sox -V1 "$work/a.wav" "$work/b.wav" "$work/c.wav" "$out"
}

# The plivox option that matches a control port's value.
plivox_option() {
  local symbol=${1%%=*} value=${1#*=}
  case $symbol in
    range) echo "--range $value" ;;
    compression)
      case $value in 1) echo "--compression very-soft" ;; 2) echo "--compression soft" ;;
                     3) echo "--compression medium" ;; 4) echo "--compression hard" ;; esac ;;
    max_eq) case $value in 0) echo "--max-eq flat" ;; *) echo "--max-eq $value" ;; esac ;;
  esac
}

# render IN OUT [SYMBOL=VALUE | --ceiling DB]: a fresh render (the built-in state: gains 2.0
# each) with 1024-frame blocks and the matching option.
render() {
  local options=""
  [ $# -ge 3 ] && options=$(plivox_option "$3")
  [ $# -ge 4 ] && options="$3 $4"
  # shellcheck disable=SC2086  # the option is two words
  run "$PLIVOX" render "$1" "$2" -q --block-frames 1024 --dsp "$BANDRIDE" $options
}

# leading_silence FILE: the frames before its first sample that is not 0.
leading_silence() {
  sox -V1 "$1" -t s16 - | od -An -v -td2 -w4 |
    awk -v c="$(soxi -c "$1")" '{ for (i = 1; i <= NF; i++) if ($i != 0) { print int(n / c); found = 1; exit } else n++ }
      END { if (!found) print -1 }'
}

uri() { echo "urn:plivox:bandride:$1"; }

# lv2apply_run LAYOUT IN OUT [SYMBOL=VALUE[|SYMBOL=VALUE]]: through 32-bit float files, since
# libsndfile's float-to-16-bit scale is 32767 and would change every value; OUT is the float
# file, and OUT.16.wav the same taken back to 16 bits without dither, as docs/lv2.md shows.
lv2apply_run() {
  local layout=$1 in=$2 out=$3 controls=() pair
  if [ $# -ge 4 ]; then
    IFS='|' read -ra pairs <<<"$4"
    for pair in "${pairs[@]}"; do controls+=(-c "${pair%%=*}" "${pair#*=}"); done
  fi
  run sox -V1 "$in" -e floating-point -b 32 "$work/in_f.wav"
  run lv2apply -i "$work/in_f.wav" -o "$out" "${controls[@]}" "$(uri "$layout")"
  run sox -V1 -D "$out" -b 16 "$out.16.wav"
}

# ffmpeg_run LAYOUT FRAMES IN OUT [SYMBOL=VALUE]: asetnsamples makes every run call FRAMES long.
# With the bit-exact flags ffmpeg writes a bare 16-bit WAV, as plivox does, so that the two
# files can be compared byte for byte.
ffmpeg_run() {
  local layout=$1 frames=$2 in=$3 out=$4 filter
  filter="asetnsamples=n=$frames:p=0,lv2=p=$(uri "$layout" | sed 's/:/\\\\:/g')"
  [ $# -ge 5 ] && filter="$filter:c=$5"
  run ffmpeg -nostdin -hide_banner -loglevel error -i "$in" -af "$filter" -c:a pcm_s16le \
    -fflags +bitexact -flags:a +bitexact -map_metadata -1 -y "$out"
}

# equal A B WHAT: the two files hold the same samples (sound_files_equal prints the first
# difference); identical A B WHAT: the same bytes. differ A B WHAT: not the same samples, so
# that a case cannot pass by doing nothing.
equal() { "$FILES_EQUAL" "$1" "$2" || fail "$3: output differs from plivox render"; }
identical() {
  cmp -s "$1" "$2" && return
  equal "$1" "$2" "$3"
  fail "$3: the samples are equal, the files are not"
}
differ() {
  "$FILES_EQUAL" --quiet "$1" "$2"
  case $? in 0) fail "$3" ;; 1) ;; *) fail "cannot compare $1 and $2" ;; esac
}

# The last value that jalv printed for SYMBOL in FILE (a line may begin with its prompts).
jalv_value() { awk -v s="$1" '{ sub(/^(> )+/, "") } $1 == s && $2 == "=" { v = $3 } END { print v }' "$2"; }

# jalv_session LAYOUT OUT: jalv's console, on a JACK server of this script's own (its own
# name, no real-time scheduling, stopped by its process id), asked for its presets, given
# the preset "TV and film night", then asked for its meters every half second for at most
# 45 s (a busy machine's dummy driver runs late), until the middle gain has risen from the
# fresh 6.02 dB (JACK feeds unconnected inputs silence, which only raises the riders).
jalv_session() {
  local layout=$1 out=$2 server="bandride-test-$$" i
  HOME=$work jackd --no-realtime -n "$server" -d dummy -r 44100 -p 1024 >"$work/jackd.log" 2>&1 &
  jackd_pid=$!
  trap 'kill "$jackd_pid" 2>/dev/null; wait "$jackd_pid" 2>/dev/null; rm -rf "$work"' EXIT
  HOME=$work jack_wait -s "$server" -w -t 20 >/dev/null 2>&1 ||
    fail "the JACK server did not start: $(cat "$work/jackd.log")"
  mkfifo "$work/jalv.in"
  HOME=$work JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1 \
    timeout 90 stdbuf -oL jalv -n "bandride-test-$$" "$(uri "$layout")" <"$work/jalv.in" >"$out" 2>&1 &
  local jalv_pid=$!
  exec 3>"$work/jalv.in"
  echo presets >&3
  echo "preset urn:plivox:bandride:preset:tv-night" >&3
  echo controls >&3
  for i in $(seq 90); do
    sleep 0.5
    echo monitors >&3
    awk -v v="$(jalv_value gain_mid "$out")" 'BEGIN { exit !(v > 6.03) }' && break
  done
  exec 3>&-
  wait "$jalv_pid"
}


case $case_name in
  jalv-stereo | jalv-mono)
    layout=${case_name#jalv-}
    jalv_session "$layout" "$work/jalv.out"
    for p in speech music-gentle tv-night podcast; do
      grep -q "^\(> \)*urn:plivox:bandride:preset:$p (" "$work/jalv.out" ||
        fail "jalv lists no preset $p: $(cat "$work/jalv.out")"
    done
    [ "$(jalv_value range "$work/jalv.out")" = 24.000000 ] &&
      [ "$(jalv_value compression "$work/jalv.out")" = 4.000000 ] &&
      [ "$(jalv_value max_eq "$work/jalv.out")" = 3.000000 ] ||
      fail "the preset did not set the controls: $(cat "$work/jalv.out")"
    for m in gain_low gain_mid gain_high; do
      v=$(jalv_value $m "$work/jalv.out")
      awk -v v="$v" 'BEGIN { exit !(v > 6.03 && v <= 24.1) }' ||
        fail "meter $m shows '$v', not a gain risen in silence: $(cat "$work/jalv.out")"
    done
    [ "$(jalv_value limit "$work/jalv.out")" = 0.000000 ] ||
      fail "the limiter meter shows a cut in silence: $(cat "$work/jalv.out")" ;;
  lv2apply-stereo | lv2apply-mono)
    layout=${case_name#lv2apply-}
    make_input "$layout" "$work/in.wav"
    render "$work/in.wav" "$work/expected.wav"
    differ "$work/in.wav" "$work/expected.wav" "the leveller left the input as it was"
    lv2apply_run "$layout" "$work/in.wav" "$work/out.wav"
    equal "$work/expected.wav" "$work/out.wav" "lv2apply $layout"
    identical "$work/expected.wav" "$work/out.wav.16.wav" "lv2apply $layout, back to 16 bits" ;;
  ffmpeg-stereo-* | ffmpeg-mono-*)
    rest=${case_name#ffmpeg-}; layout=${rest%%-*}; frames=${rest#*-}
    make_input "$layout" "$work/in.wav"
    render "$work/in.wav" "$work/expected.wav"
    differ "$work/in.wav" "$work/expected.wav" "the leveller left the input as it was"
    ffmpeg_run "$layout" "$frames" "$work/in.wav" "$work/out.wav"
    identical "$work/expected.wav" "$work/out.wav" "ffmpeg $layout, runs of $frames frames" ;;
  ties24-ffmpeg-stereo-*)
    frames=${case_name##*-}
    make_input stereo "$work/in16.wav"
    # Each 16-bit value times 0.9 in 24 bits, without dither: the low bytes run through every
    # value, 0x80 (a half) among them.
    run sox -V1 -D "$work/in16.wav" -b 24 "$work/in.wav" vol 0.9
    render "$work/in.wav" "$work/expected.wav"
    ffmpeg_run stereo "$frames" "$work/in.wav" "$work/out.wav"
    equal "$work/expected.wav" "$work/out.wav" "ffmpeg, a 24-bit input, runs of $frames frames" ;;
  control-*)
    rest=${case_name#control-}; host=${rest%%-*}; rest=${rest#*-}
    layout=${rest%%-*}; control=${rest#*-}
    make_input "$layout" "$work/in.wav"
    render "$work/in.wav" "$work/default.wav"
    render "$work/in.wav" "$work/expected.wav" "$control"
    differ "$work/default.wav" "$work/expected.wav" "$control does not change the sound of the input"
    if [ "$host" = lv2apply ]; then
      lv2apply_run "$layout" "$work/in.wav" "$work/out.wav" "$control"
      equal "$work/expected.wav" "$work/out.wav" "lv2apply $layout $control"
      identical "$work/expected.wav" "$work/out.wav.16.wav" "lv2apply $layout $control, 16 bits"
    else
      ffmpeg_run "$layout" 1000 "$work/in.wav" "$work/out.wav" "$control"
      identical "$work/expected.wav" "$work/out.wav" "ffmpeg $layout $control"
    fi ;;
  ceiling-*)
    rest=${case_name#ceiling-}; host=${rest%%-*}; rest=${rest#*-}
    layout=${rest%%-*}; db=-${rest#*-}
    make_input "$layout" "$work/in.wav"
    render "$work/in.wav" "$work/default.wav"
    render "$work/in.wav" "$work/expected.wav" --ceiling "$db"
    differ "$work/default.wav" "$work/expected.wav" "a ceiling of $db dBTP does not limit the input"
    if [ "$host" = lv2apply ]; then
      lv2apply_run "$layout" "$work/in.wav" "$work/out.wav" "ceiling_on=1|ceiling=$db"
      out=$work/out.wav.16.wav
    else
      ffmpeg_run "$layout" 77 "$work/in.wav" "$work/out.wav" "ceiling_on=1|ceiling=$db"
      out=$work/out.wav
    fi
    # The plug-in's output trails by its latency, silence before; the render has none.
    latency=$(($(leading_silence "$out") - $(leading_silence "$work/expected.wav")))
    [ "$latency" -gt 0 ] || fail "$host $layout: no latency with the ceiling on ($latency frames)"
    frames=$(($(soxi -s "$work/in.wav") - latency))
    run sox -V1 "$out" "$work/got.wav" trim "${latency}s" "${frames}s"
    run sox -V1 "$work/expected.wav" "$work/want.wav" trim 0 "${frames}s"
    equal "$work/want.wav" "$work/got.wav" "$host $layout, ceiling $db dBTP, $latency frames later"
    echo "the output trails by $latency frames" ;;
  *) fail "unknown case $case_name" ;;
esac
echo "ok: $case_name"
