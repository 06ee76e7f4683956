#!/usr/bin/env bash
# Builds the project, writes the sample export once into build/sample/ and opens it in the viewer.
# On a desktop the viewer opens in a window. Without a display it runs under Xvfb (an X server
# without a screen), plays the sample for a few seconds and saves a picture of its window to
# build/run.png.
# VISTRANA_BUILD_DIR and VISTRANA_JOBS choose another build folder and job count.
set -euo pipefail
cd "$(dirname "$0")"
build=${VISTRANA_BUILD_DIR:-build}
scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${VISTRANA_JOBS:-$(nproc)}"

build_abs=$(cd "$build" && pwd)
sample="$build_abs/sample"
tool="$build/bin/make-export"
# (Re)write the sample when it is missing, was written by a make-export that wrote another
# manifest, or describes another folder. The manifest is written last, so an interrupted write
# leaves none and is written again next time.
if [[ ! -f $sample/manifest.json ]] || ! "$tool" --describe "$sample" 2>/dev/null | grep -qF "$sample/"; then
  rm -rf "$sample"
  "$tool" --sample "$sample" >/dev/null
fi
"$tool" --describe "$sample"

viewer="$build/bin/VistranaViewer"
if [[ ! -x $viewer ]]; then
  echo "The viewer is not built; the sample export is in $sample."
  exit 1
fi
if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  exec "$viewer" "$sample/sample.vqx"
fi

# No display: the viewer under Xvfb, with settings of its own so the desktop's stay untouched.
if ! command -v Xvfb >/dev/null; then
  echo "No display and no Xvfb (Debian package xvfb): the viewer cannot be shown." >&2
  exit 1
fi
picture="$build_abs/run.png"
home="$build_abs/run-home"
mkdir -p "$home/.config/Vistrana"
# The file-association question is answered "do not ask" for this user of its own.
printf '[General]\nAskToRegister=@ByteArray(\\0)\n' >"$home/.config/Vistrana/VistranaViewer.conf"

# -noreset: a server that resets when its last client leaves (an xdotool call) drops a
# connection being made meanwhile.
exec 3< <(Xvfb -displayfd 1 -noreset -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb_pid <&3
read -r display_number <&3
export DISPLAY=":$display_number"
viewer_pid=
cleanup() {
  [[ -n $viewer_pid ]] && kill "$viewer_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" SDL_AUDIODRIVER=dummy \
  QT_QPA_PLATFORM=xcb "$viewer" "$sample/sample.vqx" &
viewer_pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Vistrana Viewer$' | head -1) || true
if [[ -z $window ]]; then
  echo "The viewer showed no window within 30 s." >&2
  exit 1
fi
xdotool windowsize --sync "$window" 960 720
xdotool windowfocus --sync "$window"
sleep 1.5
xdotool key ctrl+Right # play
sleep 4
import -window "$window" "$picture"
xdotool windowfocus --sync "$window"
xdotool key Escape
wait "$viewer_pid" || true
viewer_pid=
echo "Played the sample for 4 s without a display; a picture of the window is in $picture."
