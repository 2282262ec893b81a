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
  # "When done" is tested against a stand-in login manager on a message bus of its own.
  dbus-daemon
  libcli11-dev nlohmann-json3-dev
  # Text subtitles drawn into the pictures, and a font for the tests that draw them.
  libass-dev fonts-dejavu-core
  # The install and package tests: the metadata validator, dpkg-shlibdeps and lintian.
  appstream dpkg-dev lintian
  # The batch recipe of README and its test: GNU parallel spreads the files over cores or machines,
  # rsync carries them to and from machines without a shared folder, and the test runs its own
  # OpenSSH server (never the system's service) to reach this machine as another.
  parallel rsync openssh-server
  # The fuzz targets: clang with its libFuzzer.
  clang-14 libfuzzer-14-dev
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

# The libFuzzer targets in their own build folder (clang, instrumented), then
# a bounded session: each target runs KESTROVA_FUZZ_SECONDS (default 60) at
# the same time as the others. Fails when a target finds a fault.
fuzz_session() {
  local dir="${KESTROVA_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKESTROVA_FUZZ=ON -DKESTROVA_BUILD_APP=OFF \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
  fi
  cmake --build "$dir" -j "$(nproc)" --target fuzz-run
}
