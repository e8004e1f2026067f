#!/usr/bin/env bash
# scripts/install-pipewire-filter without PipeWire and without a systemd user manager (a
# systemctl that finds none comes first on PATH): against a small bundle whose presets follow
# the bundle's layout (each preset a urn:plivox:bandride:preset:NAME with lv2:port values, its
# head in manifest.ttl, its ports in another file), in a private HOME, runtime folder and
# scratch folder: the controls and the ceiling that a preset, --controls and --ceiling give,
# the unit that runs the configuration, the refusals (nothing written then), a second install
# replacing the first, and --remove taking away its own files (those of an earlier version's
# install too) and keeping what is not its own.
#
# install_filter_test.sh, with INSTALL_FILTER set to scripts/install-pipewire-filter.
set -u
: "${INSTALL_FILTER:?}"
command -v sordi >/dev/null || { echo "SKIP: sordi is not installed (scripts/setup)"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/plivox-install-filter.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/bundle.lv2" "$work/bin" || exit 1
printf '#!/bin/sh\necho "Failed to connect to bus: No medium found" >&2\nexit 1\n' >"$work/bin/systemctl"
chmod +x "$work/bin/systemctl"
export PATH=$work/bin:$PATH
fail() { echo "FAIL: $*" >&2; exit 1; }

cat >"$work/bundle.lv2/manifest.ttl" <<'EOF'
@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<urn:plivox:bandride:stereo> a lv2:Plugin ; lv2:binary <bandride.so> ; rdfs:seeAlso <bandride.ttl> .
<urn:plivox:bandride:preset:speech> a pset:Preset ; lv2:appliesTo <urn:plivox:bandride:stereo> ;
	rdfs:seeAlso <presets.ttl> .
<urn:plivox:bandride:preset:tv-night> a pset:Preset ; lv2:appliesTo <urn:plivox:bandride:stereo> ;
	rdfs:seeAlso <presets.ttl> .
EOF
cat >"$work/bundle.lv2/presets.ttl" <<'EOF'
@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
<urn:plivox:bandride:preset:speech> a pset:Preset ;
	lv2:port [ lv2:symbol "range" ; pset:value 24.0 ] , [ lv2:symbol "compression" ; pset:value 2.0 ] ,
		[ lv2:symbol "max_eq" ; pset:value 0.0 ] .
<urn:plivox:bandride:preset:tv-night> a pset:Preset ;
	lv2:port [ lv2:symbol "max_eq" ; pset:value 3.0 ] , [ lv2:symbol "range" ; pset:value 12.0 ] ,
		[ lv2:symbol "compression" ; pset:value 4.0 ] .
EOF

conf=$work/config/pipewire/plivox-levelled-output.conf
unit=$work/config/systemd/user/plivox-levelled-output.service
install() { "$INSTALL_FILTER" --bundle "$work/bundle.lv2" "$@" >"$work/out" 2>"$work/err"; }
controls_line() { grep -o 'control = {.*}' "$conf"; }

# Each case: arguments, then the control line the configuration must hold.
while IFS='|' read -r args want; do
  # shellcheck disable=SC2086  # the arguments are words
  install $args || fail "$args: exit $? ($(cat "$work/err"))"
  [ "$(controls_line)" = "$want" ] || fail "$args: wrote '$(controls_line)', not '$want'"
done <<'EOF'
|control = { "range" = 18 "compression" = 2 "max_eq" = 0 "ceiling_on" = 1 "ceiling" = -1 }
--preset speech|control = { "range" = 24 "compression" = 2 "max_eq" = 0 "ceiling_on" = 1 "ceiling" = -1 }
--preset tv-night --ceiling off|control = { "range" = 12 "compression" = 4 "max_eq" = 3 "ceiling_on" = 0 }
--controls compression=3 --ceiling -2.50|control = { "range" = 18 "compression" = 3 "max_eq" = 0 "ceiling_on" = 1 "ceiling" = -2.5 }
--controls max_eq=6,range=24,compression=1 --ceiling 0|control = { "range" = 24 "compression" = 1 "max_eq" = 6 "ceiling_on" = 1 "ceiling" = 0 }
--ceiling -20|control = { "range" = 18 "compression" = 2 "max_eq" = 0 "ceiling_on" = 1 "ceiling" = -20 }
EOF
# The unit runs this configuration in a PipeWire process of its own, bound to PipeWire's; with
# no user manager to start it, the script says how to start it by hand.
grep -qxF "ExecStart=\"$(command -v pipewire || echo /usr/bin/pipewire)\" -c \"$conf\"" "$unit" ||
  fail "the unit does not run the configuration: $(cat "$unit")"
grep -qx 'BindsTo=pipewire.service' "$unit" && grep -qx 'WantedBy=pipewire.service' "$unit" ||
  fail "the unit is not bound to pipewire.service: $(cat "$unit")"
grep -qxF "Environment=\"LV2_PATH=$work\"" "$unit" || fail "the unit does not name the bundle's folder"
grep -q "no systemd user manager runs" "$work/err" && grep -qF -- "-c $conf &" "$work/err" ||
  fail "no start command without a user manager: $(cat "$work/err")"

# Refusals: exit 2, the reason on standard error, the installed files left as they were.
cp "$conf" "$work/before"
cp "$unit" "$work/unit-before"
while IFS='|' read -r args said; do
  # shellcheck disable=SC2086
  install $args
  status=$?
  [ $status -eq 2 ] || fail "$args: exit $status, not 2"
  grep -qF -- "$said" "$work/err" || fail "$args: said '$(cat "$work/err")', not '$said'"
  cmp -s "$conf" "$work/before" && cmp -s "$unit" "$work/unit-before" || fail "$args: a file changed"
done <<'EOF'
--preset podcast|unknown preset 'podcast'; the presets of
--preset podcast|: speech tv-night
--controls range=20|range must be one of 12, 18, 24, not '20'
--controls compression=0|compression must be one of 1, 2, 3, 4
--controls bass=3|unknown control 'bass'
--controls range|'range' is not SYMBOL=VALUE
--preset speech --controls range=12|exclude each other
--ceiling 1|--ceiling must be a level from -20 to 0 (dBTP) or off, not '1'
--ceiling -20.5|not '-20.5'
--ceiling loud|not 'loud'
--ceiling -1e1|not '-1e1'
EOF
install --dest "$work/a
b"
[ $? -eq 2 ] && grep -q "control character" "$work/err" || fail "a path with a line break: $(cat "$work/err")"
[ ! -e "$work/a" ] || fail "a path with a line break was made"
# A preset whose values are missing (its file not copied with the bundle) is no preset.
mkdir "$work/cut.lv2" && cp "$work/bundle.lv2/manifest.ttl" "$work/cut.lv2/"
"$INSTALL_FILTER" --bundle "$work/cut.lv2" --preset speech >/dev/null 2>"$work/err" &&
  fail "a preset without values was taken"
grep -q 'gives no value for range' "$work/err" || fail "a preset without values: $(cat "$work/err")"
cmp -s "$conf" "$work/before" || fail "a preset without values changed the configuration"
for f in "$(dirname "$conf")"/.[!.]* "$(dirname "$unit")"/.[!.]*; do
  [ -e "$f" ] && fail "a refusal left a file: $f"
done

# --remove: its files go; so do those an earlier version wrote for `pipewire -c
# filter-chain.conf` (a fragment and, where none was installed, that base), marked as its own,
# but the base stays while another filter of the user's needs it, and a file not marked as
# its own stays.
"$INSTALL_FILTER" --remove >/dev/null || fail "--remove: exit $?"
[ ! -e "$conf" ] && [ ! -e "$unit" ] || fail "--remove left the configuration or the unit"
legacy=$work/config/pipewire/filter-chain.conf.d
mkdir -p "$legacy" || exit 1
legacy_files() {
  printf '# Written by the Plivox scripts/install-pipewire-filter: the "Levelled output" sink\n' \
    >"$legacy/plivox-levelled-output.conf"
  printf '# Written by the Plivox scripts/install-pipewire-filter (base)\n' \
    >"$work/config/pipewire/filter-chain.conf"
}
legacy_files
echo "context.modules = [ ]" >"$legacy/other.conf"
"$INSTALL_FILTER" --remove >/dev/null || fail "--remove: exit $?"
[ ! -e "$legacy/plivox-levelled-output.conf" ] || fail "--remove left the earlier fragment"
[ -f "$work/config/pipewire/filter-chain.conf" ] || fail "--remove took the base another filter needs"
rm "$legacy/other.conf"
legacy_files
install && [ ! -e "$legacy/plivox-levelled-output.conf" ] &&
  [ ! -e "$work/config/pipewire/filter-chain.conf" ] || fail "an install left the earlier install's files"
"$INSTALL_FILTER" --remove >/dev/null || fail "--remove: exit $?"
echo "# the user's own" >"$legacy/plivox-levelled-output.conf"
"$INSTALL_FILTER" --remove >/dev/null && [ -f "$legacy/plivox-levelled-output.conf" ] ||
  fail "--remove took a file that is not its own"
echo "ok"
