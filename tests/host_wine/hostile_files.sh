#!/bin/sh
# hostile_files.sh PLIVOX_EXE SAMPLE WORK_DIR (run by ctest)
# The hostile file-system cases that exist on Windows, on plivox.exe under Wine: one row per
# command line, each naming what must become of every file (an input kept byte for byte, an
# output absent or whole, the state file old or whole new), and no temporary file left; what
# goes to standard output, on a full disk and into a closed pipe; WAV past 4 GiB in sparse
# files; two runs at once on one state file; and live runs' files, which a second run keeps and
# which the next run removes once those runs are killed (TerminateProcess).
# Needs scripts/with-wine-env (PLIVOX_WINE_ENV) and exits 77 (skipped) without it.
set -u
plivox=$1 sample=$2 work=$3
if [ -z "${PLIVOX_WINE_ENV:-}" ]; then
  echo "skipped: needs the private Wine environment; run under scripts/with-wine-env"
  exit 77
fi
rm -rf "$work" && mkdir -p "$work" || exit 1
cd "$work" || exit 1
sox "$sample" -b 16 base.wav trim 0 1 || exit 1
old_state=$(printf '[Marrowvane]\r\nGainA1=300000\r\nGainA2=300000\r\nGainA3=300000\r\n')
failures=0

fail() { printf 'FAIL: %s: %s\n' "$row" "$*"; failures=$((failures + 1)); }

# row NAME SETUP EXIT MESSAGE CHECKS -- ARGS...: runs plivox.exe in a fresh folder holding
# in.wav and st.ini after SETUP; CHECKS is a list of "kind:file" (kept, absent, copy, state,
# link).
row() {
  row=$1 setup=$2 want_exit=$3 want_message=$4 checks=$5
  shift 6
  rm -rf case && mkdir case && cd case || exit 1
  cp ../base.wav in.wav && printf '%s' "$old_state" > st.ini
  [ -z "$setup" ] || sh -c "$setup" || { fail "setup failed"; cd ..; return; }
  mkdir .before && for f in *; do [ -f "$f" ] && cp -p "$f" ".before/$f"; done
  message=$(wine "$plivox" "$@" 2>&1 >/dev/null)
  code=$?
  [ "$code" -eq "$want_exit" ] || fail "exit $code, wanted $want_exit: $message"
  case "$message" in *"$want_message"*) ;; *) fail "message: $message" ;; esac
  for check in $checks; do
    kind=${check%%:*} file=${check#*:}
    case $kind in
      kept) cmp -s "$file" ".before/$file" || fail "$file changed" ;;
      absent) [ ! -e "$file" ] || fail "$file was written" ;;
      copy) cmp -s "$file" in.wav || fail "$file is not the whole input" ;;
      link) [ -L "$file" ] || fail "$file is no longer a link" ;;
      state) for key in GainA1 GainA2 GainA3; do
               grep -q "^$key=" "$file" || fail "$file lacks $key"
             done ;;
    esac
  done
  left=$(find . -name '.*.plivox-*')
  [ -z "$left" ] || fail "left behind: $left"
  cd ..
}

row "output is the input" "" 1 "it is the input" "kept:in.wav" -- render in.wav in.wav --no-dsp -q
row "output is the input by another spelling" "" 1 "it is the input" "kept:in.wav" -- \
  render in.wav '.\in.wav' --no-dsp -q
row "output is the input in other letter case" "" 1 "it is the input" "kept:in.wav" -- \
  render in.wav IN.WAV --no-dsp -q
row "state file is the input" "" 1 "it is the input" "kept:in.wav absent:o.wav" -- \
  render in.wav o.wav --state in.wav -q
row "state file is an audio file" "cp in.wav other.wav" 1 "is not a state file" \
  "kept:other.wav absent:o.wav" -- render in.wav o.wav --state other.wav -q
row "a file of the user's named like the old partial file" "echo mine > o.wav.partial" 0 "" \
  "kept:o.wav.partial copy:o.wav" -- render in.wav o.wav --no-dsp -q
row "write-protected output" "cp in.wav ro.wav && chmod 444 ro.wav" 1 "permission denied" \
  "kept:ro.wav" -- render in.wav ro.wav --no-dsp -q
row "state file replaced whole" "" 0 "" "state:st.ini" -- render in.wav o.wav --state st.ini -q
row "-o names a file" "" 1 "not a folder" "kept:in.wav" -- render in.wav -o in.wav --no-dsp -q
row "-o names folders still to be made" "" 0 "" "copy:new/sub/in.wav" -- \
  render in.wav -o 'new\sub' --no-dsp -q

# One file by every name Windows gives it: letter case, a trailing dot or space, a drive's own
# current folder, "\\?\", slashes either way, a short name; also for a name still to be made.
case_folder="Z:$(printf '%s' "$work/case" | tr / '\\')"
: > longer-name-output.wav
short=$(wine cmd /c "dir /x longer-name-output.wav" 2>/dev/null | tr -d '\r' |
        awk '/longer-name-output.wav/ { print $(NF - 1) }')
rm -f longer-name-output.wav
for state in OUT.WAV out.wav. 'out.wav ' Z:out.wav "\\\\?\\$case_folder\\OUT.WAV"; do
  row "state file is the output still to be made, as $state" "" 1 "it is the output" \
    "absent:out.wav kept:st.ini" -- render in.wav out.wav --state "$state" -q
done
row "state file is the output in another folder by the other slash" "mkdir sub" 1 \
  "it is the output" "absent:sub/o.wav" -- render in.wav sub/o.wav --state 'sub\O.WAV' -q
if [ -n "$short" ]; then
  row "output is the input by its short name" "cp in.wav longer-name-output.wav" 1 \
    "it is the input" "kept:longer-name-output.wav" -- \
    render longer-name-output.wav "$short" --no-dsp -q
else
  echo "row 'output is the input by its short name' left out: dir /x gave no short name"
fi
row "-o: two inputs of one name in other letter case" \
  "mkdir a b && cp in.wav a/X.wav && cp in.wav b/x.wav" 1 "would both be written to" \
  "absent:out" -- render 'a\X.wav' 'b\x.wav' -o out --no-dsp -q
row "output is a link: written through" "echo old > target.wav && ln -s target.wav link.wav" 0 "" \
  "link:link.wav copy:target.wav" -- render in.wav link.wav --no-dsp -q
row "state file is a link: written through" "cp st.ini real.ini && ln -s real.ini st-link.ini" 0 \
  "" "link:st-link.ini state:real.ini" -- render in.wav o.wav --state st-link.ini -q

# What goes to standard output reaches it, or the run fails and says why: a full disk
# (/dev/full) and a pipe whose reader has gone (a FIFO's write end after its one reader closed).
# out_row NAME TARGET MESSAGE -- ARGS...
out_row() {
  row=$1 target=$2 want_message=$3
  shift 4
  rm -rf case && mkdir case && cd case || exit 1
  cp ../base.wav in.wav
  if [ "$target" = "closed pipe" ]; then
    mkfifo pipe && exec 4<>pipe 5>pipe 4<&-
    message=$(wine "$plivox" "$@" 2>&1 >&5)
    code=$?
    exec 5>&-
  else
    message=$(wine "$plivox" "$@" 2>&1 >"$target")
    code=$?
  fi
  [ "$code" -eq 1 ] || fail "exit $code, wanted 1: $message"
  case "$message" in *"$want_message"*) ;; *) fail "message: $message" ;; esac
  cd ..
}
full="cannot write -: no space left on device"
out_row "stats --json to a full disk" /dev/full "$full" -- stats in.wav --json
out_row "stats to a full disk" /dev/full "$full" -- stats in.wav
out_row "about to a full disk" /dev/full "$full" -- about "$(dirname "$plivox")/bandride.dll"
out_row "--help to a full disk" /dev/full "$full" -- --help
out_row "stats --json to a closed pipe" "closed pipe" "cannot write -: broken pipe" -- stats in.wav --json
out_row "--help to a closed pipe" "closed pipe" "cannot write -: broken pipe" -- render --help

# WAV past 4 GiB of audio in a sparse file (it takes no disk), its data size wrapped at 4 GiB or
# unknown (0xFFFFFFFF, as a stream's): read to its end, where its last second of sound lies.
# le32 N: N as four little-endian bytes.
le32() { printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"; }
data_bytes=$(((1 << 32) + 44100 * 4))  # 4 GiB of 16-bit stereo and a second more
sox -n -r 44100 -c 2 -b 16 -t raw last.raw synth 1 square 110 gain -6 || exit 1
for size in $((data_bytes & 0xFFFFFFFF)) $((0xFFFFFFFF)); do
  row="stats of a sparse WAV past 4 GiB, data size $size"
  riff=$((size == 0xFFFFFFFF ? size : (36 + size) & 0xFFFFFFFF))
  { printf 'RIFF'; le32 $riff; printf 'WAVEfmt '; le32 16; printf '\001\000\002\000'; le32 44100
    le32 176400; printf '\004\000\020\000data'; le32 $size; } > big.wav
  truncate -s $((44 + data_bytes)) big.wav &&
    dd if=last.raw of=big.wav bs=1M seek=$((44 + data_bytes - 176400)) oflag=seek_bytes conv=notrunc 2>/dev/null ||
    { fail "cannot make the sparse file"; continue; }
  json=$(wine "$plivox" stats big.wav --from 24347962 --json 2>&1)
  case "$json" in *'"to_ms": 24348887,'*) ;; *) fail "$json" ;; esac
  case "$json" in *'"peak_dbfs": null'*) fail "the last second was not read: $json" ;; esac
  rm -f big.wav
done

# Two runs at once with one state file take turns: the state ends as two runs one after the
# other leave it, and the outputs are those two runs' outputs; from an old state file and from
# none. The second names it otherwise: the lock is the file's, not the spelling's.
for start in old none; do
  row="two runs at once with one state file, from $start"
  rm -rf case && mkdir case && cd case || exit 1
  cp ../base.wav in.wav
  [ "$start" = none ] || { printf '%s' "$old_state" > ref.ini && cp ref.ini st.ini; }
  wine "$plivox" render in.wav ref1.wav --state ref.ini -q &&
    wine "$plivox" render in.wav ref2.wav --state ref.ini -q || fail "the runs one after the other failed"
  wine "$plivox" render in.wav a.wav --state st.ini -q 2>a.err & first=$!
  wine "$plivox" render in.wav b.wav --state "\\\\?\\$case_folder\\ST.INI" -q 2>b.err & second=$!
  wait $first || fail "the first run failed: $(cat a.err)"
  wait $second || fail "the second run failed: $(cat b.err)"
  # From none, the run that writes first names the file: st.ini or ST.INI, one file to Windows.
  state=$(ls | grep -ix st.ini)
  [ "$(printf '%s\n' "$state" | wc -l)" -eq 1 ] || fail "state files: $state"
  cmp -s "$state" ref.ini || fail "the state differs from two runs one after the other"
  { cmp -s a.wav ref1.wav && cmp -s b.wav ref2.wav; } ||
    { cmp -s a.wav ref2.wav && cmp -s b.wav ref1.wav; } || fail "the runs mixed their gains"
  cd ..
done

# Live runs' files, then killed runs': a play holds its private folder in %TEMP% while it
# plays, and a render that waits for the play's state file holds its temporary file beside
# out.wav. A second run keeps both; once both runs are killed (TerminateProcess, SIGKILL) the
# next run removes both.
row="live runs' files are kept, killed runs' removed"
rm -rf case && mkdir case && cd case || exit 1
cp ../base.wav in.wav && printf '%s' "$old_state" > st.ini
sox "$sample" -b 16 long.wav trim 0 20 || exit 1
temp_dir=$(winepath -u "$(wine cmd /c echo %TEMP% | tr -d '\r')")
# wait_for TEST: up to 30 s for the shell test TEST to hold.
wait_for() {
  tries=0
  until eval "$1"; do
    [ "$tries" -lt 300 ] || return 1
    sleep 0.1; tries=$((tries + 1))
  done
}
wine "$plivox" play long.wav --state st.ini -q 2>play.err & playing=$!
wait_for '[ -n "$(find "$temp_dir" -maxdepth 1 -name "plivox-leveller-*")" ]' ||
  fail "the play made no private folder: $(cat play.err)"
folder=$(find "$temp_dir" -maxdepth 1 -name 'plivox-leveller-*')
wine "$plivox" render in.wav out.wav --state st.ini -q 2>wait.err & waiting=$!
wait_for 'grep -q "waiting for it" wait.err && [ -n "$(find . -maxdepth 1 -name ".out.wav.plivox-*")" ]' ||
  fail "the waiting render made no temporary file: $(cat wait.err)"
temp_file=$(find . -maxdepth 1 -name '.out.wav.plivox-*')
wine "$plivox" render in.wav out.wav -q 2>second.err || fail "the second run failed: $(cat second.err)"
[ -n "$temp_file" ] && [ -e "$temp_file" ] || fail "the second run removed the live run's temporary file"
[ -n "$folder" ] && [ -e "$folder" ] || fail "the second run removed the live play's private folder"
# The waiting render first (killed outright), or the play's end would let it go on; then the
# play, by TerminateProcess.
kill -KILL $waiting && wait $waiting
wine taskkill /F /IM plivox.exe >/dev/null 2>&1
wait $playing
[ -n "$temp_file" ] && [ -e "$temp_file" ] && [ -e "$folder" ] || fail "the killed runs left nothing to remove"
wine "$plivox" render in.wav out.wav -q 2>next.err || fail "the next run failed: $(cat next.err)"
[ -z "$temp_file" ] || [ ! -e "$temp_file" ] || fail "the killed run's temporary file is still there"
[ -z "$folder" ] || [ ! -e "$folder" ] || fail "the killed play's private folder is still there"
cd ..

[ "$failures" -eq 0 ] || exit 1
echo "ok: every hostile file-system case kept the user's files"
