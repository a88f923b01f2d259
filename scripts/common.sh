# Shared by scripts/run and scripts/test: the Debian packages the project needs, installed when
# missing, and the out-of-tree build. Sourced, not run.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libwxgtk3.2-dev libgtk-3-dev librtmidi-dev libjack-jackd2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format libclang-rt-14-dev
  jackd2 python3 python3-jack-client jack-midi-clock
  pipewire pipewire-jack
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

# start_jack NAME LOG: a private JACK server named NAME (exported as JACK_DEFAULT_SERVER), its
# output in LOG; sets JACK_PID. Private, so a user's own server is never touched.
# Realtime where this machine grants realtime scheduling (as root, or with an rtprio limit; chrt
# tells): the server's cycle at JACK_PRIORITY, its clients' process threads (the program's, the
# scripted peers') five below, as for a server on a sound card. A busy machine then delays a cycle
# far less often: without realtime the test server missed 200 to 600 cycles every 10 s beside
# builds, with it a few.
# Asynchronous, as jackd runs by default: every connection between two clients then passes its
# MIDI one period on whatever order the server runs them in. (In sync mode the order, which changes
# when a peer leaves and returns, decides whether a client hears another in the same cycle or the
# next.) The end-to-end tests hold every run to every message arriving once, in order.
JACK_PRIORITY=70
start_jack() {
  local name="$1" log="$2"
  export JACK_DEFAULT_SERVER="$name"
  export JACK_NO_AUDIO_RESERVATION=1
  local scheduling=(--no-realtime)
  if chrt -f "$JACK_PRIORITY" true 2>/dev/null; then
    scheduling=(--realtime --realtime-priority "$JACK_PRIORITY")
    echo "JACK server: realtime scheduling, priority $JACK_PRIORITY (client threads $((JACK_PRIORITY - 5)))"
  else
    echo "JACK server: no realtime scheduling (chrt -f $JACK_PRIORITY is refused on this machine)"
  fi
  jackd -n "$JACK_DEFAULT_SERVER" "${scheduling[@]}" -d dummy -r 48000 -p 256 >"$log" 2>&1 &
  JACK_PID=$!
  local i
  for i in $(seq 1 100); do
    jack_lsp >/dev/null 2>&1 && return 0
    kill -0 "$JACK_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "The JACK server did not start; see $log" >&2
  return 1
}

# The folder of PipeWire's own libjack (Debian's pipewire-jack): on the library path, it stands in
# for jackd's, so JACK programs run on PipeWire, as pw-jack runs them.
PIPEWIRE_JACK_LIB="/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)/pipewire-0.3/jack"

# start_pipewire NAME LOG: starts a private PipeWire daemon (scripts/pipewire-private.conf) in a
# runtime folder of its own; sets PIPEWIRE_PID, PIPEWIRE_DIR and PIPEWIRE_SET, the variables a JACK
# client needs to reach the daemon through PipeWire's libjack, which pipewire_env puts in place:
# XDG_RUNTIME_DIR and PIPEWIRE_RUNTIME_DIR name that folder, LD_LIBRARY_PATH begins with
# PIPEWIRE_JACK_LIB, and JACK_DEFAULT_SERVER is NAME. PipeWire's libjack ignores
# JACK_DEFAULT_SERVER and takes a server name given explicitly as the name of its socket, so the
# daemon's socket answers under both names: pipewire-0, which a client reaches when it names no
# server, and NAME, which a client reaches that names its server (--jack-server, the tests); a
# name of no running server finds no socket, as on jackd. The quantum is forced to 256
# (clock.force-quantum) so no client changes it. stop_pipewire ends the daemon and removes the
# folder.
start_pipewire() {
  local name="$1" log="$2"
  PIPEWIRE_DIR="$(mktemp -d "${TMPDIR:-/tmp}/rondel-pipewire.XXXXXX")"
  PIPEWIRE_SET=("XDG_RUNTIME_DIR=$PIPEWIRE_DIR" "PIPEWIRE_RUNTIME_DIR=$PIPEWIRE_DIR"
    "LD_LIBRARY_PATH=$PIPEWIRE_JACK_LIB${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "JACK_DEFAULT_SERVER=$name")
  (pipewire_env && exec pipewire -c "$ROOT/scripts/pipewire-private.conf") >"$log" 2>&1 &
  PIPEWIRE_PID=$!
  local i
  for i in $(seq 1 100); do
    [ -S "$PIPEWIRE_DIR/pipewire-0" ] && break
    kill -0 "$PIPEWIRE_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -S "$PIPEWIRE_DIR/pipewire-0" ]; then
    echo "The PipeWire daemon did not start; see $log" >&2
    return 1
  fi
  ln -s pipewire-0 "$PIPEWIRE_DIR/$name"
  (pipewire_env && pw-metadata -n settings 0 clock.force-quantum 256) >/dev/null
  for i in $(seq 1 100); do
    [ "$(pipewire_env && jack_bufsize 2>/dev/null)" = "256" ] &&
      [ "$(pipewire_env && jack_samplerate 2>/dev/null)" = "48000" ] && return 0
    sleep 0.1
  done
  echo "The PipeWire daemon does not cycle at 256 frames and 48 kHz; see $log" >&2
  return 1
}

# pipewire_env: puts PIPEWIRE_SET in place in this shell (meant for a subshell), and unsets what
# would send a client elsewhere or set its quantum or rate: PIPEWIRE_REMOTE overrides every
# explicit server name, and no session bus is needed.
pipewire_env() {
  unset PIPEWIRE_REMOTE PIPEWIRE_CORE PIPEWIRE_QUANTUM PIPEWIRE_LATENCY PIPEWIRE_RATE PIPEWIRE_PROPS \
    PIPEWIRE_CONFIG_DIR PIPEWIRE_CONFIG_NAME PIPEWIRE_CONFIG_PREFIX DBUS_SESSION_BUS_ADDRESS
  export "${PIPEWIRE_SET[@]}"
}

# stop_pipewire: ends the daemon start_pipewire started (SIGTERM, SIGKILL after 5 s) and removes
# its runtime folder; nothing when none runs.
stop_pipewire() {
  if [ -n "${PIPEWIRE_PID:-}" ]; then
    kill "$PIPEWIRE_PID" 2>/dev/null || true
    local i
    for i in $(seq 1 50); do
      # Ended (a zombie until waited for) or gone.
      grep -qs '^State:[[:space:]]*[^Z]' "/proc/$PIPEWIRE_PID/status" || break
      sleep 0.1
    done
    kill -KILL "$PIPEWIRE_PID" 2>/dev/null || true
    wait "$PIPEWIRE_PID" 2>/dev/null || true
    PIPEWIRE_PID=""
  fi
  if [ -n "${PIPEWIRE_DIR:-}" ]; then
    rm -rf "$PIPEWIRE_DIR"
    PIPEWIRE_DIR=""
  fi
}
