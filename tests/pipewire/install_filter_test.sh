#!/usr/bin/env bash
# scripts/install-pipewire-filter without PipeWire: against a small bundle whose presets follow
# the bundle's layout (each preset a urn:plivox:bandride:preset:NAME with lv2:port values, its
# head in manifest.ttl, its ports in another file), in a private HOME and scratch folder:
# the controls a preset or --controls gives, the refusals (nothing written then), a second
# install replacing the first, and --remove keeping what is not its own.
#
# install_filter_test.sh, with INSTALL_FILTER set to scripts/install-pipewire-filter.
set -u
: "${INSTALL_FILTER:?}"
command -v sordi >/dev/null || { echo "SKIP: sordi is not installed (scripts/setup)"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/plivox-install-filter.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME" "$work/bundle.lv2"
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

dest=$work/config/pipewire/filter-chain.conf.d
fragment=$dest/plivox-levelled-output.conf
install() { "$INSTALL_FILTER" --bundle "$work/bundle.lv2" "$@" >"$work/out" 2>"$work/err"; }
controls_line() { grep -o 'control = {.*}' "$fragment"; }

# Each case: arguments, then the control line the fragment must hold.
while IFS='|' read -r args want; do
  # shellcheck disable=SC2086  # the arguments are words
  install $args || fail "$args: exit $? ($(cat "$work/err"))"
  [ "$(controls_line)" = "$want" ] || fail "$args: wrote '$(controls_line)', not '$want'"
done <<'EOF'
|control = { "range" = 18 "compression" = 2 "max_eq" = 0 }
--preset speech|control = { "range" = 24 "compression" = 2 "max_eq" = 0 }
--preset tv-night|control = { "range" = 12 "compression" = 4 "max_eq" = 3 }
--controls compression=3|control = { "range" = 18 "compression" = 3 "max_eq" = 0 }
--controls max_eq=6,range=24,compression=1|control = { "range" = 24 "compression" = 1 "max_eq" = 6 }
EOF
[ -f "$work/config/pipewire/filter-chain.conf" ] || fail "no base filter-chain.conf beside the folder"
grep -q 'start it with: LV2_PATH=.* pipewire -c filter-chain.conf' "$work/out" ||
  fail "the start command does not name the bundle's folder: $(cat "$work/out")"

# Refusals: exit 2, the reason on standard error, the installed fragment left as it was.
cp "$fragment" "$work/before"
while IFS='|' read -r args said; do
  # shellcheck disable=SC2086
  install $args
  status=$?
  [ $status -eq 2 ] || fail "$args: exit $status, not 2"
  grep -qF -- "$said" "$work/err" || fail "$args: said '$(cat "$work/err")', not '$said'"
  cmp -s "$fragment" "$work/before" || fail "$args: the fragment changed"
done <<'EOF'
--preset podcast|unknown preset 'podcast'; the presets of
--preset podcast|: speech tv-night
--controls range=20|range must be one of 12, 18, 24, not '20'
--controls compression=0|compression must be one of 1, 2, 3, 4
--controls bass=3|unknown control 'bass'
--controls range|'range' is not SYMBOL=VALUE
--preset speech --controls range=12|exclude each other
EOF
# A preset whose values are missing (its file not copied with the bundle) is no preset.
mkdir "$work/cut.lv2" && cp "$work/bundle.lv2/manifest.ttl" "$work/cut.lv2/"
"$INSTALL_FILTER" --bundle "$work/cut.lv2" --preset speech >/dev/null 2>"$work/err" &&
  fail "a preset without values was taken"
grep -q 'gives no value for range' "$work/err" || fail "a preset without values: $(cat "$work/err")"
cmp -s "$fragment" "$work/before" || fail "a preset without values changed the fragment"
for f in "$dest"/* "$dest"/.[!.]*; do
  [ -e "$f" ] && [ "$f" != "$fragment" ] && fail "a refusal left a file: $f"
done

# --remove: the fragment goes; the base stays while another filter of the user's needs it.
echo "context.modules = [ ]" >"$dest/other.conf"
"$INSTALL_FILTER" --remove >/dev/null || fail "--remove: exit $?"
[ ! -e "$fragment" ] || fail "--remove left the fragment"
[ -f "$work/config/pipewire/filter-chain.conf" ] || fail "--remove took the base another filter needs"
rm "$dest/other.conf"
install && "$INSTALL_FILTER" --remove >/dev/null || fail "install and --remove: exit $?"
[ ! -e "$work/config/pipewire/filter-chain.conf" ] || fail "--remove left its own base"
echo "ok"
