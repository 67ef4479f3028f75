# The local mode of scripts/run: the service double and a LiveKit server on loopback, and the
# program in profiles of its own that are pointed at them. Source it after peers.sh.
#   start_dev_service            the double, with the LiveKit server's keys -> KUV_SERVICE_URL
#   make_profile NAME            a private HOME and XDG_* under the peer dir -> profile_env array
#   seed_storage PROFILE K V...  values in the page's local storage, before the program starts
#   start_test_game              the test game window from a game-library folder

DEMO_GUILD=200000000000000001  # the double's first server, whose game capture is open
DEMO_INVITE=TEST1              # the invite of its open session

_local_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

_wait_for_line() {  # file pattern pid what
  local i
  for i in $(seq 600); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || break
    sleep 0.1
  done
  echo "scripts/run: $4 did not start; its log:" >&2
  tail -n 20 "$1" >&2
  return 1
}

start_dev_service() {
  local dir="$_local_root/tools/dev-service" log="$KUV_PEER_DIR/dev-service.log"
  # node itself, not npm or the tsx launcher, so the pid we stop is the server's.
  (cd "$dir" && exec node --import tsx src/main.ts --port 0) >"$log" 2>&1 &
  add_peer "the service double" $!
  _wait_for_line "$log" "listening on http://" $! "the service double" || return 1
  KUV_SERVICE_URL="$(grep -o 'http://[^ ]*' "$log" | head -n1)"
  export KUV_SERVICE_URL
}

# A profile keeps the local trial out of the user's own: its storage, its vedozi handler and
# its single-instance lock. The session bus stays the user's, so media players are found.
make_profile() {
  local base="$KUV_PEER_DIR/$1" home="$KUV_PEER_DIR/$1/home"
  mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$home/.local/state" "$base/runtime"
  chmod 700 "$base/runtime"
  local bus="${DBUS_SESSION_BUS_ADDRESS:-}"
  [[ -z "$bus" && -S "${XDG_RUNTIME_DIR:-}/bus" ]] && bus="unix:path=$XDG_RUNTIME_DIR/bus"
  profile_env=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
               XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state"
               XDG_RUNTIME_DIR="$base/runtime")
  [[ -n "$bus" ]] && profile_env+=(DBUS_SESSION_BUS_ADDRESS="$bus")
  return 0
}

# WebKitGTK keeps the local storage of kuv://localhost in this SQLite file (values UTF-16).
seed_storage() {
  local dir="$KUV_PEER_DIR/$1/home/.local/share/kuv-desktop/localstorage"
  shift
  mkdir -p "$dir"
  python3 - "$dir/kuv_localhost_0.localstorage" "$@" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE,"
           " value BLOB NOT NULL ON CONFLICT FAIL)")
pairs = sys.argv[2:]
db.executemany("INSERT INTO ItemTable VALUES (?, ?)",
               [(k, v.encode("utf-16-le")) for k, v in zip(pairs[::2], pairs[1::2])])
db.commit()
PY
}

# In a Steam library folder, so the join page lists it as a game.
start_test_game() {
  local exe="$KUV_PEER_DIR/steamapps/common/KuvTestGame/kuvtestgame" log="$KUV_PEER_DIR/game.log"
  mkdir -p "$(dirname "$exe")"
  cp "$1" "$exe"
  "$exe" --size 1280x720 --title "KUV Test Game" --fps 30 >"$log" 2>&1 &
  add_peer "the test game" $!
  _wait_for_line "$log" "^ready " $! "the test game" || return 1
}
