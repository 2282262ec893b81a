# Shared by the set-up, run and test commands: install what the build needs
# (only what is missing, so a second run is quick), then configure and build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KESTROVA_BUILD_DIR:-$ROOT/build}"

PACKAGES=(
  g++ cmake ninja-build pkg-config
  libgtest-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  # The same libavcodec with more encoders: AMR-NB for the 3GP phone profiles.
  libavcodec-extra59
  qt6-base-dev libgl-dev
  libcli11-dev nlohmann-json3-dev
  # The install and package tests: the metadata validator and dpkg-shlibdeps.
  appstream dpkg-dev
)

install_dependencies() {
  local missing=()
  for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# Configures the build (with the tests when $1 is ON) and builds the targets
# named after it, or everything.
build_project() {
  local tests="$1"
  shift
  if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_BUILD_TESTS="$tests"
  elif ! grep -qx "KESTROVA_BUILD_TESTS:BOOL=$tests" "$BUILD/CMakeCache.txt"; then
    cmake -S "$ROOT" -B "$BUILD" -DKESTROVA_BUILD_TESTS="$tests" >/dev/null
  fi
  cmake --build "$BUILD" -j "$(nproc)" ${1:+--target "$@"}
}
