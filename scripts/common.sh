# Shared by scripts/run and scripts/test: the Debian packages the project needs, installed when
# missing, and the out-of-tree build. Sourced, not run.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libwxgtk3.2-dev libgtk-3-dev librtmidi-dev libjack-jackd2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format libclang-rt-14-dev
  jackd2 python3 python3-jack-client jack-midi-clock
  liblo-dev python3-liblo
  xvfb xauth x11-utils libxtst-dev imagemagick locales
  desktop-file-utils librsvg2-bin
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# install_missing: installs the packages above that are not installed; silent when none is missing.
install_missing() {
  local missing=()
  local p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  # jackd2 asks whether to enable realtime scheduling; answer for it.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | as_root debconf-set-selections 2>/dev/null || true
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# configure_and_build DIR [cmake options...] -- [targets...]
configure_and_build() {
  local dir="$1"; shift
  local opts=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do opts+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  targets=("$@")
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    # Paths below the checkout are hashed relative to it, so two checkouts share the cache.
    export CCACHE_BASEDIR="$ROOT"
  fi
  cmake -S "$ROOT" -B "$dir" -G Ninja "${launcher[@]}" "${opts[@]}" >/dev/null
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}"
  else
    cmake --build "$dir" -j"$(nproc)"
  fi
}

# start_xvfb [WIDTHxHEIGHT]: starts Xvfb (screen 1600x1000 unless given) on a free display and
# exports DISPLAY; sets XVFB_PID.
start_xvfb() {
  local screen="${1:-1600x1000}"
  local n=99
  while [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ]; do n=$((n - 1)); done
  Xvfb ":${n}" -screen 0 "${screen}x24" -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  local i
  for i in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X${n}" ] && break
    sleep 0.1
  done
  export DISPLAY=":${n}"
}
