#!/usr/bin/env bash
# Starts Kestrova on a virtual X server with a few generated clips and saves
# PNG screenshots of the main window: idle with the files listed, during a
# conversion, and when the batch has completed.
#
#   app/screenshots.sh [OUTPUT_FOLDER]     (default: BUILD/screenshots)
#
# Uses the build in $KESTROVA_BUILD_DIR (default: build/), building the
# program and the fixture maker when needed. Installs xvfb, xdotool and
# imagemagick with apt-get when they are missing.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KESTROVA_BUILD_DIR:-$ROOT/build}"
SHOTS="${1:-$BUILD/screenshots}"

need=()
command -v Xvfb >/dev/null || need+=(xvfb)
command -v xdotool >/dev/null || need+=(xdotool)
[ -x /usr/bin/import ] || need+=(imagemagick)
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD" --target kestrova kestrova-make-fixture
KESTROVA="$BUILD/app/kestrova"
MAKE_FIXTURE="$BUILD/tests/fixtures/kestrova-make-fixture"

WORK="$(mktemp -d /tmp/kestrova-shots-XXXXXX)"
XVFB_PID=""
APP_PID=""
cleanup() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

echo "Making the clips"
mkdir -p "$WORK/clips" "$WORK/out" "$WORK/config/Tessaly"
"$MAKE_FIXTURE" --out "$WORK/clips/holiday.avi" --size 640x480 --duration 60 --vbitrate 1500000 >/dev/null
"$MAKE_FIXTURE" --out "$WORK/clips/interview.mp4" --size 1280x720 --rate 30000/1001 --duration 5 \
  --audio-codec aac >/dev/null
"$MAKE_FIXTURE" --out "$WORK/clips/song.mp3" --no-video --audio-codec libmp3lame --duration 10 >/dev/null

# The settings a user would have left: an output folder and the first profile.
cat >"$WORK/config/Tessaly/Kestrova.conf" <<EOF
[General]
ComboOutputFormat=0
DropDownItems=27
LetterBox=0
Output%20Folder=$WORK/out
Overwrite=1
EOF

# The first free display number.
display=99
while [ -e "/tmp/.X${display}-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x720x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
export DISPLAY=":$display"
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

XDG_CONFIG_HOME="$WORK/config" XDG_RUNTIME_DIR="$WORK" QT_QPA_PLATFORM=xcb \
  "$KESTROVA" "$WORK/clips/holiday.avi" "$WORK/clips/interview.mp4" "$WORK/clips/song.mp3" &
APP_PID=$!

window="$(timeout 20 xdotool search --sync --onlyvisible --name '^Kestrova$' | head -1)"
sleep 2  # the clips are probed and listed

mkdir -p "$SHOTS"
import -window root "$SHOTS/kestrova-idle.png"
echo "Saved $SHOTS/kestrova-idle.png"

# "Convert Now !" through its menu key.
xdotool windowfocus --sync "$window"
xdotool key --window "$window" ctrl+r
sleep 1.5
import -window root "$SHOTS/kestrova-converting.png"
echo "Saved $SHOTS/kestrova-converting.png"

# The completion message has its own window.
if timeout 120 xdotool search --sync --onlyvisible --name '^Information$' >/dev/null; then
  sleep 0.5
  import -window root "$SHOTS/kestrova-completed.png"
  echo "Saved $SHOTS/kestrova-completed.png"
fi
ls -l "$WORK/out"
