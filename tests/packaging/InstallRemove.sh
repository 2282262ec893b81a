#!/bin/bash
# Installs the packages with dpkg into a scratch root, against a copy of this
# machine's package database so that their dependencies are checked for
# real; converts a clip with the installed command; removes and purges them
# and checks that nothing of theirs is left.
#   InstallRemove.sh PACKAGE_FOLDER WORK_FOLDER VERSION FIXTURE_MAKER
set -euo pipefail
packages=$1 work=$2 version=$3 make_fixture=$4
cli="$packages/kestrova-cli_${version}_amd64.deb"
window="$packages/kestrova_${version}_amd64.deb"
root="$work/root" admin="$work/admin"

fail() {
  echo "FAIL: $*"
  exit 1
}

rm -rf "$work"
mkdir -p "$root" "$admin/info" "$admin/updates" "$admin/triggers"
cp /var/lib/dpkg/status "$admin/status"
# The installed packages' file lists, empty: the scratch root holds none of
# their files, so dpkg finds no clash there.
dpkg-query --admindir="$admin" -W -f='${binary:Package}\n' | while read -r package; do
  : >"$admin/info/$package.list"
done
export PATH="$PATH:/usr/sbin:/sbin"
dpkg=(dpkg --admindir="$admin" --instdir="$root" --force-not-root)

# The window needs the command line's package.
if [ -f "$window" ]; then
  if "${dpkg[@]}" --install "$window" >"$work/log" 2>&1; then
    fail "kestrova installed without kestrova-cli"
  fi
  grep -q "depends on kestrova-cli" "$work/log" || fail "kestrova failed for another reason: $(cat "$work/log")"
  "${dpkg[@]}" --purge kestrova >/dev/null
fi

installing=("$cli")
[ -f "$window" ] && installing+=("$window")
"${dpkg[@]}" --install "${installing[@]}" >"$work/log" 2>&1 || fail "dpkg --install: $(cat "$work/log")"
audit=$("${dpkg[@]}" --audit kestrova-cli kestrova 2>&1) && [ -z "$audit" ] || fail "dpkg --audit: $audit"

# The installed command converts with the system's libraries, and answers.
[ "$("$root/usr/bin/kestrova-cli" --version)" = "kestrova-cli $version" ] || fail "kestrova-cli --version"
"$make_fixture" --out "$work/clip.avi" --duration 1 --size 160x120 >/dev/null
"$root/usr/bin/kestrova-cli" -p 27 -o "$work" --quiet "$work/clip.avi" >"$work/log" 2>&1 ||
  fail "the installed kestrova-cli did not convert: $(cat "$work/log")"
[ -s "$work/clip.mp4" ] || fail "no output from the installed kestrova-cli"
if [ -f "$window" ]; then
  [ "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/kestrova" --version)" = "kestrova $version" ] ||
    fail "kestrova --version"
  # Nothing may take the command line away from the window.
  if "${dpkg[@]}" --remove kestrova-cli >/dev/null 2>&1; then
    fail "kestrova-cli was removed under kestrova"
  fi
  "${dpkg[@]}" --remove kestrova >/dev/null || fail "dpkg --remove kestrova"
  [ ! -e "$root/usr/bin/kestrova" ] || fail "usr/bin/kestrova is left after its removal"
  [ -x "$root/usr/bin/kestrova-cli" ] || fail "removing kestrova took kestrova-cli with it"
fi

"${dpkg[@]}" --purge kestrova kestrova-cli >"$work/log" 2>&1 || fail "dpkg --purge: $(cat "$work/log")"
left=$(cd "$root" && find . -mindepth 1)
[ -z "$left" ] || fail "left behind after the purge: $left"
"${dpkg[@]}" --status kestrova-cli >/dev/null 2>&1 && fail "kestrova-cli is still known to dpkg"
rm -rf "$work"
echo "installed, used, removed and purged cleanly"
