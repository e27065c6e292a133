#!/usr/bin/env bash
# The macOS bundle's Info.plist and the Windows resources, checked on any system: without a
# microphone usage description macOS denies the microphone, and the Windows build takes its
# icon from the resource file.
set -uo pipefail
src=${1:?source tree}
fail() { echo "FAIL: $*" >&2; exit 1; }

plist=$src/packaging/macos/Info.plist
[ -f "$plist" ] || fail "no $plist"
# The value of one key: the <string> (or <true/>) element that follows it.
plist_value() {
  tr -d '\n' <"$plist" | sed -n "s:.*<key>$1</key>[[:space:]]*<string>\([^<]*\)</string>.*:\1:p"
}
usage=$(plist_value NSMicrophoneUsageDescription)
[ ${#usage} -ge 20 ] || fail "Info.plist has no microphone usage description"
grep -qi "microphone" <<<"$usage" || fail "the usage description does not say what the microphone is for: $usage"
[ "$(plist_value CFBundleExecutable)" = vannor-live ] || fail "CFBundleExecutable is not vannor-live"
[ "$(plist_value CFBundleName)" = "Vannor Live" ] || fail "CFBundleName is not Vannor Live"
version=$(sed -n 's/^project(vannor_live VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ "$(plist_value CFBundleShortVersionString)" = "$version" ] || fail "Info.plist version is not $version"
if command -v plutil >/dev/null; then plutil -lint "$plist" || fail "Info.plist does not parse"; fi
if command -v xmllint >/dev/null; then xmllint --noout "$plist" || fail "Info.plist is not well-formed XML"; fi
echo "ok: Info.plist: microphone usage description, executable, name, version $version"

rc=$src/packaging/windows/vannor-live.rc
[ -f "$rc" ] || fail "no $rc"
icon=$(sed -n 's/^[A-Za-z0-9_]*[[:space:]]\+ICON[[:space:]]\+"\([^"]*\)".*/\1/p' "$rc" | head -n1)
[ -n "$icon" ] || fail "the resource file declares no ICON"
ico=$src/packaging/windows/$icon
[ -f "$ico" ] || fail "the resource file's icon $icon is missing"
# An .ico starts with reserved 0, type 1 and at least one image.
header=$(od -An -tu2 -N6 --endian=little "$ico" | tr -s ' ')
read -r reserved type count <<<"$header"
[ "$reserved" = 0 ] && [ "$type" = 1 ] && [ "$count" -ge 1 ] || fail "$icon is not an icon file (header $header)"
grep -q "vannor-live.rc" "$src/CMakeLists.txt" || fail "the Windows build does not compile the resource file"
rc_version=$(sed -n 's/.*"ProductVersion", "\([0-9.]*\)\\0".*/\1/p' "$rc")
[ "$rc_version" = "$version" ] || fail "resource ProductVersion '$rc_version' is not $version"
echo "ok: vannor-live.rc: icon $icon with $count image(s), version $version"
echo "platform packaging: 2 passed, 0 failed"
