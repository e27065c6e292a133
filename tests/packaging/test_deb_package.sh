#!/usr/bin/env bash
# The Debian package as a user gets it: cpack builds it from this build tree (the binary that is
# already built, no rebuild), its control data and files are what an install needs, and the
# program unpacked from it starts through its /usr/bin link, finds its icon beside itself and
# serves the overlay page from its local caption server.
set -uo pipefail
build=${1:?build tree}
source_dir=${2:?source tree}
source "$source_dir/tests/tools/xvfb-session.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/vannor-deb.XXXXXX")
cleanup() {
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT
passed=0
pass() { passed=$((passed + 1)); echo "ok: $*"; }

# --- the package -----------------------------------------------------------------------------
# -B keeps the package and cpack's staging tree out of the build tree; other tests run beside us.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
pass "cpack built $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vannor-live ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = 1.16 ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture is '$(field Architecture)', this system is $(dpkg --print-architecture)"
depends=$(field Depends)
depends_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
# shlibdeps fills Depends from the binary's own libraries: each must be there.
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 \
  libqt6websockets6 libportaudio2 libqrencode4; do
  grep -Fxq "$lib" <<<"$depends_names" || fail "Depends lacks $lib: $depends"
done
# The caption faces the program names (src/common/look.h).
for font in fonts-dejavu-core fonts-noto-cjk; do
  grep -Fxq "$font" <<<"$depends_names" || fail "Depends lacks $font: $depends"
done
description=$(field Description)
# A summary line and a long description of our own, not cpack's template text.
[ "$(wc -l <<<"$description")" -ge 2 ] || fail "Description has no long description: $description"
grep -q "Gemini Live API" <<<"$description" && ! grep -qi "cmake\|cpack" <<<"$description" ||
  fail "Description is not about the program: $description"
[ "$(field Section)" != devel ] || fail "Section is devel: this is an application"
pass "control data: vannor-live $(field Version) $(field Architecture), Depends $depends"

# Resolving Depends on this system without changing it: as root, apt's simulation decides exactly
# as `sudo apt install ./file.deb` would, and installs nothing.
if [ "$(id -u)" = 0 ]; then
  apt-get install --simulate --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get cannot resolve the package's Depends"; }
  grep -q "^Inst vannor-live " "$work/apt.log" ||
    { cat "$work/apt.log" >&2; fail "apt-get's simulation does not install vannor-live"; }
  pass "apt-get install --simulate resolves Depends"
else
  echo "SKIPPED: apt-get install --simulate (not root, uid $(id -u)): Depends not resolved against this system"
fi

# --- its files -------------------------------------------------------------------------------
dpkg-deb -c "$deb" >"$work/contents.txt" || fail "dpkg-deb -c failed"
for path in ./usr/lib/vannor-live/vannor-live ./usr/lib/vannor-live/assets/icon-192.png \
  ./usr/bin/vannor-live ./usr/share/applications/vannor-live.desktop \
  ./usr/share/icons/hicolor/192x192/apps/vannor-live.png ./usr/share/doc/vannor-live/copyright; do
  grep -q " $path\( \|$\)" "$work/contents.txt" || { cat "$work/contents.txt" >&2; fail "package lacks $path"; }
done
grep -E "^-rwxr-xr-x .* \./usr/lib/vannor-live/vannor-live$" "$work/contents.txt" >/dev/null ||
  fail "the binary is not installed executable"
# Nothing outside /usr.
outside=$(awk '{print $6}' "$work/contents.txt" | grep -vE '^\./(usr(/|$)|$)' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
# Installed files belong to root and only root may write them, whoever built the package.
foreign=$(awk '$2 != "root/root" || ($1 !~ /^l/ && ($1 ~ /^.....w/ || $1 ~ /^........w/))' "$work/contents.txt")
[ -z "$foreign" ] || fail "entries not owned by root or writable by others: $foreign"
pass "files: binary, /usr/bin link, icon, assets, desktop entry, copyright"

root=$work/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
link=$(readlink "$root/usr/bin/vannor-live")
# A relative link works wherever the package is unpacked; an absolute one into the build tree
# (or to /usr/lib from a staging path) would not.
[ "$link" = ../lib/vannor-live/vannor-live ] || fail "/usr/bin/vannor-live points at '$link'"
[ "$(readlink -f "$root/usr/bin/vannor-live")" = "$(readlink -f "$root/usr/lib/vannor-live/vannor-live")" ] ||
  fail "/usr/bin/vannor-live does not resolve to the installed binary inside the package"
cmp -s "$root/usr/lib/vannor-live/assets/icon-192.png" "$source_dir/assets/icon-192.png" ||
  fail "the icon beside the binary is not assets/icon-192.png"
cmp -s "$root/usr/share/icons/hicolor/192x192/apps/vannor-live.png" "$source_dir/assets/icon-192.png" ||
  fail "the theme icon is not assets/icon-192.png"
# Stripped: no debug sections in the installed binary, and far smaller than the build's.
if readelf -S "$root/usr/lib/vannor-live/vannor-live" | grep -qE '\.debug_(info|line)'; then
  fail "the installed binary carries debug information"
fi
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$root/usr/share/doc/vannor-live/copyright" || fail "the copyright file is not in Debian's format"
# The installed binary must not look for libraries in the build tree.
runpath=$(readelf -d "$root/usr/lib/vannor-live/vannor-live" | grep -E "R(UN)?PATH" || true)
[ -z "$runpath" ] || ! grep -q "$build" <<<"$runpath" || fail "binary keeps a build-tree RPATH: $runpath"

desktop=$root/usr/share/applications/vannor-live.desktop
desktop-file-validate "$desktop" >"$work/desktop.log" 2>&1 ||
  { cat "$work/desktop.log" >&2; fail "desktop-file-validate rejects the desktop entry"; }
# Hints count too: one says when the menu would list the program twice (two main categories).
if grep -qiE ": (error|warning|hint):" "$work/desktop.log"; then
  cat "$work/desktop.log" >&2
  fail "desktop-file-validate has remarks on the desktop entry"
fi
desktop_key() { sed -n "s/^$1=//p" "$desktop" | head -n1; }
[ "$(desktop_key Name)" = "Vannor Live" ] || fail "desktop Name is '$(desktop_key Name)'"
[ "$(desktop_key Exec | cut -d' ' -f1)" = vannor-live ] || fail "desktop Exec is '$(desktop_key Exec)'"
[ -e "$root/usr/bin/$(desktop_key Exec | cut -d' ' -f1)" ] || fail "desktop Exec names no installed command"
[ -f "$root/usr/share/icons/hicolor/192x192/apps/$(desktop_key Icon).png" ] ||
  fail "desktop Icon '$(desktop_key Icon)' is not in the icon theme"
pass "unpacked: relative /usr/bin link, icons, valid desktop entry"

# --- the unpacked program runs ---------------------------------------------------------------
start_xvfb
trap cleanup EXIT # start_xvfb sets its own trap; ours also stops Xvfb
# A port nothing listens on yet, below the kernel's ephemeral range (32768 and up) so that no
# client socket of a test running beside this one can take it first; the caption server binds
# all interfaces on it.
port=
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 12000))
  if ! (exec 9<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
    port=$candidate
    break
  fi
done
[ -n "$port" ] || fail "no free port found"
# Past its first launch (no AI notice), the update check aimed at a closed loopback port, and the
# local caption server on.
write_quiet_config obs_enabled:=true obs_port:="$port"

# Started as the desktop entry starts it: by the command on PATH (here the unpacked root's).
cd "$HOME" || fail "no HOME"
PATH="$root/usr/bin:$PATH" start_app --timeout 60 vannor-live
id=$APP_WINDOW
exe=$(readlink "/proc/$APP_PID/exe")
[ "$exe" = "$(readlink -f "$root/usr/lib/vannor-live/vannor-live")" ] ||
  fail "the running program is '$exe', not the unpacked binary"
pass "the unpacked program maps its window"

# The icon it found in assets/ beside itself: Qt hands it to the window manager at 192 x 192.
for _ in $(seq 100); do
  xprop -id "$id" _NET_WM_ICON >"$work/icon.txt" 2>/dev/null
  grep -q "Icon (192 x 192)" "$work/icon.txt" && break
  sleep 0.1
done
grep -q "Icon (192 x 192)" "$work/icon.txt" || { head -n3 "$work/icon.txt" >&2; fail "the window has no 192 x 192 icon: assets/ not found beside the binary"; }
pass "the window carries the icon from /usr/lib/vannor-live/assets"

page=
for _ in $(seq 200); do
  page=$(curl -s --max-time 5 "http://127.0.0.1:$port/") && [ -n "$page" ] && break
  sleep 0.1
done
grep -q "<title>Vannor Live captions</title>" <<<"$page" ||
  { cat "$HOME/app.log" >&2; fail "the caption server on port $port does not serve the overlay page"; }
caption=$(curl -s --max-time 5 -w ' %{http_code} %{content_type}' "http://127.0.0.1:$port/caption")
grep -q '"text"' <<<"$caption" && grep -q " 200 application/json" <<<"$caption" ||
  fail "the caption endpoint answers '$caption'"
pass "the caption server serves the overlay page and the caption on port $port"

xdotool mousemove --window "$id" 600 100 click 1
xdotool key Escape
wait_for_exit "$APP_PID" 15
rc=$?
[ $rc = 0 ] || { cat "$HOME/app.log" >&2; fail "Escape did not end the unpacked program cleanly (rc $rc)"; }
APP_PID=
pass "Escape ends it"
echo "deb package: $passed passed, 0 failed"
