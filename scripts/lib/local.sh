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
# its single-instance lock. The session bus stays the user's, so media players are found. Its
# http(s) handler is scripts/lib/local-browser, which follows the double's sign-in itself.
make_profile() {
  local base="$KUV_PEER_DIR/$1" home="$KUV_PEER_DIR/$1/home"
  mkdir -p "$home/.config" "$home/.local/share/applications" "$home/.cache" "$home/.local/state" \
    "$base/runtime"
  chmod 700 "$base/runtime"
  printf '[Desktop Entry]\nType=Application\nName=Local browser\nExec="%s" %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n' \
    "$_local_root/scripts/lib/local-browser" >"$home/.local/share/applications/kuv-local-browser.desktop"
  printf '[Default Applications]\nx-scheme-handler/http=kuv-local-browser.desktop;\nx-scheme-handler/https=kuv-local-browser.desktop;\n' \
    >"$home/.config/mimeapps.list"
  local bus="${DBUS_SESSION_BUS_ADDRESS:-}"
  [[ -z "$bus" && -S "${XDG_RUNTIME_DIR:-}/bus" ]] && bus="unix:path=$XDG_RUNTIME_DIR/bus"
  profile_env=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
               XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state"
               XDG_RUNTIME_DIR="$base/runtime"
               KUV_LOCAL_HOME="$HOME" KUV_LOCAL_CONFIG_HOME="${XDG_CONFIG_HOME:-}"
               KUV_LOCAL_DATA_HOME="${XDG_DATA_HOME:-}")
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

# place_window PID ROLE left|right: the program's window, once shown maximised, on its half of
# the screen with its role in the title, so the organiser's and the player's windows are told
# apart. Run in the background; gives up quietly when the program ends first. X tools that find
# nothing yet fail, so not under the caller's errexit.
place_window() (
  set +e +o pipefail
  local pid="$1" role="$2" side="$3" win= area x y w h
  if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    echo "local: no window manager; the $role's window stays where it opens" >&2
    return 0
  fi
  for _ in $(seq 1200); do
    kill -0 "$pid" 2>/dev/null || return 0
    win="$(xdotool search --all --onlyvisible --pid "$pid" --name '^KUV Bot$' 2>/dev/null | head -n1)"
    [[ -n $win && "$(xprop -id "$win" _NET_WM_STATE 2>/dev/null)" == *MAXIMIZED_HORZ* ]] && break
    win=
    sleep 0.1
  done
  if [[ -z $win ]]; then
    echo "local: the $role's window did not show maximised; left where it is" >&2
    return 0
  fi
  area="$(xprop -root _NET_WORKAREA 2>/dev/null | sed -n 's/.*= *//p' | tr -d ,)"
  read -r x y w h _ <<<"$area"
  if [[ -z ${h:-} ]]; then
    read -r w h < <(xdpyinfo | sed -n 's/^ *dimensions: *\([0-9]*\)x\([0-9]*\) .*/\1 \2/p')
    x=0 y=0
  fi
  w=$((w / 2))
  [[ $side == right ]] && x=$((x + w))
  wmctrl -i -r "$win" -b remove,maximized_vert,maximized_horz &&
    wmctrl -i -r "$win" -e "0,$x,$y,$w,$h" &&
    xdotool set_window --name "KUV Bot ($role)" "$win"
)
