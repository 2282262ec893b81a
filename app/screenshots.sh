#!/usr/bin/env bash
# Starts Kestrova on a virtual X server with a few generated clips named on
# its command line and saves PNG screenshots of the main window:
#   kestrova-idle.png        the clips listed, nothing running
#   kestrova-converting.png  a batch under way ("Convert Now !" pressed)
#   kestrova-completed.png   the completion message, with the counts, over
#                            the finished list
#   kestrova-after.png       the finished list, the batch's counts in the status bar
#   kestrova-failed-tip.png  the window with the reason a row failed in the
#                            tooltip of its "Fail" cell
#   kestrova-context-menu.png  the window with a converted row's pop-up menu
#                            ("Play Output", "Show in Folder", ...)
# One of the files is not media at all, so that its row fails. Then it checks
# that every converted file opens and decodes.
#
#   app/screenshots.sh [OUTPUT_FOLDER]     (default: BUILD/screenshots)
#
# Uses the build in $KESTROVA_BUILD_DIR (default: build/), building what it
# needs there. Installs xvfb and xdotool with apt-get when they are missing.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KESTROVA_BUILD_DIR:-$ROOT/build}"
SHOTS="$(mkdir -p "${1:-$BUILD/screenshots}" && cd "${1:-$BUILD/screenshots}" && pwd)"

need=()
command -v Xvfb >/dev/null || need+=(xvfb)
command -v xdotool >/dev/null || need+=(xdotool)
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
cmake --build "$BUILD" --target kestrova kestrova-grab kestrova-make-fixture kestrova-inspect
KESTROVA="$BUILD/app/kestrova"
GRAB="$BUILD/app/kestrova-grab"
MAKE_FIXTURE="$BUILD/tests/fixtures/kestrova-make-fixture"
INSPECT="$BUILD/tests/fixtures/kestrova-inspect"

WORK="$(mktemp -d /tmp/kestrova-shots-XXXXXX)"
XVFB_PID=""
APP_PID=""
cleanup() {
  if [ -n "$APP_PID" ]; then kill "$APP_PID" 2>/dev/null || true; wait "$APP_PID" 2>/dev/null || true; fi
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

echo "Making the clips"
mkdir -p "$WORK/Videos" "$WORK/Converted" "$WORK/config/Tessaly"
"$MAKE_FIXTURE" --out "$WORK/Videos/holiday.avi" --size 640x480 --duration 150 --vbitrate 1500000 >/dev/null
"$MAKE_FIXTURE" --out "$WORK/Videos/interview.mp4" --size 1280x720 --rate 30000/1001 --duration 12 \
  --audio-codec aac >/dev/null
"$MAKE_FIXTURE" --out "$WORK/Videos/birthday.mpg" --video-codec mpeg2video --size 720x576 --duration 8 >/dev/null
"$MAKE_FIXTURE" --out "$WORK/Videos/song.mp3" --no-video --audio-codec libmp3lame --duration 95 >/dev/null
# A file named like a video that holds text: its row fails.
echo "These are the notes of the holiday, not a video." >"$WORK/Videos/notes.avi"

# What a user would have left in the settings: an output folder, the first
# profile (iPod), overwrite off.
cat >"$WORK/config/Tessaly/Kestrova.conf" <<EOF
[General]
ComboOutputFormat=0
DropDownItems=27
LetterBox=0
Output%20Folder=$WORK/Converted
Overwrite=0
EOF

# Xvfb picks a free display number itself and writes it once it accepts
# clients, so several runs on one machine do not race for a number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
XVFB_PID=$!
for _ in $(seq 300); do
  [ -s "$WORK/display" ] && break
  if ! kill -0 "$XVFB_PID" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ ! -s "$WORK/display" ]; then
  echo "The virtual X server did not start:" >&2
  cat "$WORK/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$WORK/display")"

export XDG_CONFIG_HOME="$WORK/config" XDG_RUNTIME_DIR="$WORK" QT_QPA_PLATFORM=xcb
export XDG_STATE_HOME="$WORK/state"
"$KESTROVA" "$WORK/Videos/holiday.avi" "$WORK/Videos/notes.avi" "$WORK/Videos/interview.mp4" \
  "$WORK/Videos/birthday.mpg" "$WORK/Videos/song.mp3" &
APP_PID=$!

# Where the second row's "Progress" cell is, inside the window (the list's
# columns have fixed widths; its rows are 20 pixels high), and the first
# row's "Duration" cell.
PROGRESS_X=640
SECOND_ROW_Y=98
DURATION_X=510
FIRST_ROW_Y=78

window="$(timeout 20 xdotool search --sync --onlyvisible --name '^Kestrova$' | head -1 || true)"
if [ -z "$window" ]; then
  echo "Kestrova did not show its window" >&2
  exit 1
fi
# The window is up; the clips named on the command line are probed and listed.
sleep 2

"$GRAB" "$SHOTS/kestrova-idle.png" "$window"
echo "Saved $SHOTS/kestrova-idle.png"

# "Convert Now !" through its menu key (File, Convert: Ctrl+R).
xdotool windowfocus --sync "$window"
xdotool key --window "$window" ctrl+r
# The first clip is long enough to be caught half-way.
sleep 1.5
"$GRAB" "$SHOTS/kestrova-converting.png" "$window"
echo "Saved $SHOTS/kestrova-converting.png"

# The completion message comes in a window of its own, over the main window.
if ! timeout 300 xdotool search --sync --onlyvisible --name '^Information$' >/dev/null; then
  echo "The batch did not complete" >&2
  exit 1
fi
sleep 0.5
"$GRAB" "$SHOTS/kestrova-completed.png" "$window"
echo "Saved $SHOTS/kestrova-completed.png"
xdotool key Return
sleep 0.5
"$GRAB" "$SHOTS/kestrova-after.png" "$window"
echo "Saved $SHOTS/kestrova-after.png"

# Tooltips and pop-up menus are windows of their own: these pictures take
# the part of the screen where the main window is.
eval "$(xdotool getwindowgeometry --shell "$window")"
AREA="$X,$Y,$WIDTH,$HEIGHT"

# The mouse rests on the second row's "Progress" cell ("Fail") until its
# tooltip shows.
xdotool windowfocus --sync "$window"
xdotool mousemove --window "$window" "$PROGRESS_X" "$SECOND_ROW_Y"
sleep 0.3
xdotool mousemove --window "$window" "$((PROGRESS_X + 2))" "$SECOND_ROW_Y"
sleep 1.5
"$GRAB" "$SHOTS/kestrova-failed-tip.png" "$AREA"
echo "Saved $SHOTS/kestrova-failed-tip.png"

# The right button on the first row, which was converted.
xdotool mousemove --window "$window" "$DURATION_X" "$FIRST_ROW_Y"
sleep 0.3
xdotool click 3
sleep 1
"$GRAB" "$SHOTS/kestrova-context-menu.png" "$AREA"
echo "Saved $SHOTS/kestrova-context-menu.png"
xdotool key Escape
echo "Batch log:"
cat "$WORK/state/kestrova/"*.log | sed 's/^/  /'

echo "Converted files:"
status=0
for file in "$WORK/Converted"/*; do
  report="$("$INSPECT" "$file")"
  if grep -q '^opened=1' <<<"$report" && ! grep -Eq 'decode_errors=[1-9]' <<<"$report"; then
    echo "  $(basename "$file"): $(grep -m1 '^duration=' <<<"$report") s, plays"
  else
    echo "  $(basename "$file"): does not play" >&2
    status=1
  fi
done
exit $status
