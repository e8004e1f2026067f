#!/bin/sh
# windows_help.sh PLIVOX_EXE WORK_DIR (run by ctest)
# plivox.exe's help names only what it has: WAV as the one output format, no option of the
# native build alone (--capture, --curve, --target), and using one of those is a usage error
# (exit 2) that says so and writes nothing.
# Needs scripts/with-wine-env (PLIVOX_WINE_ENV) and exits 77 (skipped) without it.
set -u
plivox=$1 work=$2
if [ -z "${PLIVOX_WINE_ENV:-}" ]; then
  echo "skipped: needs the private Wine environment; run under scripts/with-wine-env"
  exit 77
fi
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failed=0
bad() { echo "FAILED: $*"; failed=1; }

help=$(for command in play render stats; do wine "$plivox" "$command" --help; done; wine "$plivox" --help) ||
  bad "plivox.exe --help failed"
for word in --capture --curve --target .flac .ogg "native build" EBU; do
  case "$help" in *"$word"*) bad "the help names $word" ;; esac
done
case "$help" in *"OUT's extension names:"*".wav .wave"*) ;; *) bad "the help does not name .wav" ;; esac
case "$help" in *"--format wav|wave"*) ;; *) bad "--format does not offer wav|wave" ;; esac

sox -n -r 8000 -c 1 -b 16 in.wav trim 0 0.1 || exit 1
for line in "render in.wav out.wav --target -16" "stats in.wav --curve out.csv" \
  "play in.wav --capture out.wav"; do
  option=$(echo "$line" | grep -o -- '--[a-z]*')
  # shellcheck disable=SC2086
  message=$(wine "$plivox" $line 2>&1 >/dev/null)
  code=$?
  [ "$code" -eq 2 ] || bad "'$line' exited $code, not 2"
  case "$message" in
    *"option $option is not in plivox.exe (the native build has it)"*) ;;
    *) bad "'$line' said: $message" ;;
  esac
  [ ! -e out.wav ] && [ ! -e out.csv ] || bad "'$line' wrote a file"
done
[ "$failed" -eq 0 ] && echo "ok: plivox.exe's help and usage errors name only what it has"
exit "$failed"
