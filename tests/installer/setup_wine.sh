#!/bin/sh
# setup_wine.sh SETUP_EXE PLIVOX_EXE DEVSINK_DLL BANDRIDE_DLL WORK_DIR (run by ctest)
# The setup program as a user runs it, silently (setup.exe /S /D=folder):
#   1. into a player's folder with spaces whose Plugins folder holds a plugin.ini, beside the
#      player's INI: both DLLs there, the bytes of the build; plugin.ini and the INI kept byte
#      for byte; the uninstaller registered in Add/Remove Programs;
#   2. the installed DLLs load through plivox.exe (a levelled render, a play into the null
#      sink);
#   3. again over the first: the same files, nothing else;
#   4. its uninstaller (/S) removes the DLLs, itself and the registration, and keeps plugin.ini
#      (not ticked) and the player's INI;
#   5. into a player's folder with no Plugins folder: made; the leveller's plugin.ini written
#      there; the uninstaller with its settings' box ticked (/SETTINGS) leaves nothing of ours.
# Needs scripts/with-wine-env (PLIVOX_WINE_ENV) and exits 77 (skipped) without it.
set -u
setup=$1 plivox=$2 devsink=$3 bandride=$4 work=$5
if [ -z "${PLIVOX_WINE_ENV:-}" ]; then
  echo "skipped: needs the private Wine environment; run under scripts/with-wine-env"
  exit 77
fi
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\PlivoxPlugins'
uninstaller=plivox-plugins-uninstall.exe
fail() { echo "FAILED: $*"; exit 1; }
rm -rf "$work" && mkdir -p "$work" || exit 1
cp "$setup" "$work/setup.exe" || exit 1

# install FOLDER: the setup run silently into FOLDER, as Wine's cmd passes /D= unquoted.
install() {
  wine cmd /c "$(winepath -w "$work/setup.exe") /S /D=$(winepath -w "$1")" ||
    fail "setup.exe /S /D=$1 failed"
}
# uninstall FOLDER LISTING [OPTION]: the uninstaller of FOLDER/Plugins run silently; it copies
# itself to %TEMP% and returns at once, so this waits (at most 60 s) until FOLDER holds just
# LISTING (listing's lines) and the Add/Remove Programs entry is gone.
uninstall() {
  wine "$1/Plugins/$uninstaller" /S ${3:-} || fail "the uninstaller failed"
  i=0
  until [ "$(listing "$1")" = "$2" ] && ! wine reg query "$key" >/dev/null 2>&1; do
    i=$((i + 1))
    [ "$i" -le 120 ] || { listing "$1"; fail "the uninstaller left the files above (or the entry)"; }
    sleep 0.5
  done
}
registered() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | grep -q "$2"; }
installed_files() {
  cmp "$devsink" "$1/Plugins/devsink.dll" || fail "devsink.dll in $1 is not the build's"
  cmp "$bandride" "$1/Plugins/bandride.dll" || fail "bandride.dll in $1 is not the build's"
  [ -f "$1/Plugins/$uninstaller" ] || fail "no uninstaller in $1/Plugins"
  registered DisplayName "Plivox plug-ins" && registered DisplayVersion "[0-9]" &&
    registered Publisher "Plivox plug-ins authors" &&
    registered UninstallString "$uninstaller" && registered QuietUninstallString "$uninstaller\" /S" ||
    fail "the Add/Remove Programs entry is missing or incomplete"
}
listing() { (cd "$1" && find . | LC_ALL=C sort); }

# 1. A player with a plugin.ini of its own (another plug-in's section and the leveller's).
player="$work/Player with spaces"
mkdir -p "$player/Plugins" || exit 1
printf '[Other]\r\nKey=1\r\n[Marrowvane]\r\nRange=2\r\n' >"$player/Plugins/plugin.ini"
printf '[Player]\r\nVolume=200\r\n' >"$player/Player.ini"
cp "$player/Plugins/plugin.ini" "$work/plugin.ini.before" && cp "$player/Player.ini" "$work/Player.ini.before" ||
  exit 1
install "$player"
installed_files "$player"
cmp "$work/plugin.ini.before" "$player/Plugins/plugin.ini" || fail "the setup changed plugin.ini"
cmp "$work/Player.ini.before" "$player/Player.ini" || fail "the setup changed the player's INI"

# 2. The installed DLLs load and work.
sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 0.5 sine 440 gain -30 || exit 1
wine "$plivox" render "$work/in.wav" "$work/out.wav" --dsp "$player/Plugins/bandride.dll" \
  --state "$work/state.ini" -q || fail "plivox.exe could not level through the installed bandride.dll"
cmp -s "$work/in.wav" "$work/out.wav" && fail "the installed bandride.dll did not level"
wine "$plivox" play "$work/in.wav" --output "$player/Plugins/devsink.dll" --no-dsp -q ||
  fail "plivox.exe could not play through the installed devsink.dll"

# 3. Over the first install: the same files and nothing more.
cp "$player/Plugins/plugin.ini" "$work/plugin.ini.before" || exit 1
listing "$player" >"$work/first.txt"
install "$player"
installed_files "$player"
listing "$player" >"$work/second.txt"
cmp "$work/first.txt" "$work/second.txt" || fail "the second install left other files"
cmp "$work/plugin.ini.before" "$player/Plugins/plugin.ini" || fail "the second setup changed plugin.ini"

# 4. Uninstall: plugin.ini stays (its box was not ticked), and so does the player's INI.
uninstall "$player" "$(printf '.\n./Player.ini\n./Plugins\n./Plugins/plugin.ini')"
cmp "$work/plugin.ini.before" "$player/Plugins/plugin.ini" || fail "the uninstaller changed plugin.ini"
cmp "$work/Player.ini.before" "$player/Player.ini" || fail "the uninstaller changed the player's INI"

# 5. A player with no Plugins folder: made, and gone again with the uninstall, which removes
#    the leveller's settings too when asked.
fresh="$work/Fresh player"
mkdir -p "$fresh" || exit 1
install "$fresh"
installed_files "$fresh"
printf '[Marrowvane]\r\nRange=2\r\nGainA1=0\r\n' >"$fresh/Plugins/plugin.ini" || exit 1
uninstall "$fresh" . /SETTINGS
echo "ok: installed twice, loaded, uninstalled; plugin.ini and the player's INI kept"
