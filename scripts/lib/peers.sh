# Starts the real parts that the tests run against, and stops them on exit.
# Source it, then call the start_* functions you need; each exports where its peer is.
#   start_x        Xvfb (Composite on) with openbox  -> DISPLAY
#   start_dbus     a private session bus             -> DBUS_SESSION_BUS_ADDRESS
#   start_livekit  livekit-server in dev mode on loopback -> LIVEKIT_URL, LIVEKIT_API_KEY/SECRET

_peer_pids=()
_peer_names=()
_peer_dir="$(mktemp -d /tmp/kuv-peers.XXXXXX)"
export KUV_PEER_DIR="$_peer_dir"

# add_peer NAME PID: a started peer, for stop_peers (NAME says which one needed KILL).
add_peer() {
  _peer_names+=("$1")
  _peer_pids+=("$2")
}

# TERM, then TERM again after a second (LiveKit's server drops one that comes in its first
# moments, before it counts itself as running), then KILL after five seconds.
stop_peers() {
  local i pid alive tries
  for pid in "${_peer_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for tries in $(seq 50); do
    alive=()
    for pid in "${_peer_pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive+=("$pid"); done
    ((${#alive[@]})) || break
    ((tries == 10)) && kill "${alive[@]}" 2>/dev/null
    sleep 0.1
  done
  for i in "${!_peer_pids[@]}"; do
    pid="${_peer_pids[i]}"
    if kill -0 "$pid" 2>/dev/null; then
      echo "peers: ${_peer_names[i]} (pid $pid) did not end on TERM within 5 s; killed" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
  _peer_pids=()
  _peer_names=()
  # Helper processes of a program that has just ended (WebKit's) can still be writing into its
  # profile here for a moment, and rm fails on a folder that fills while it empties it.
  tries=0
  until rm -rf "$_peer_dir" 2>/dev/null; do
    if ((++tries >= 100)); then
      echo "peers: could not remove $_peer_dir" >&2
      break
    fi
    sleep 0.1
  done
}
trap stop_peers EXIT

_free_port() {
  python3 - <<'PY'
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}

# The display is claimed by Xvfb's own lock file: a number another run took between our look and
# our start makes Xvfb end at once, and the next number is tried.
start_x() {
  local n pid log="$_peer_dir/xvfb.log" claimed=
  for n in $(seq 90 140); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 +extension Composite -nolisten tcp -noreset >"$log" 2>&1 &
    pid=$!
    for _ in $(seq 200); do
      kill -0 "$pid" 2>/dev/null || break
      if [[ "$({ tr -d ' ' </tmp/.X$n-lock; } 2>/dev/null)" == "$pid" ]] &&
         DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
        claimed=1
        break
      fi
      sleep 0.05
    done
    [[ -n $claimed ]] && break
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      echo "start_x: Xvfb :$n did not come up; its log:" >&2
      tail -n 20 "$log" >&2
      return 1
    fi
    wait "$pid" 2>/dev/null
  done
  if [[ -z $claimed ]]; then
    echo "start_x: no free display between :90 and :140" >&2
    return 1
  fi
  add_peer Xvfb "$pid"
  export DISPLAY=":$n"
  openbox --sm-disable >"$_peer_dir/openbox.log" 2>&1 &
  add_peer openbox $!
  # Wait until the window manager owns the screen, so EWMH properties exist.
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.05
  done
  echo "start_x: openbox did not take the screen; its log:" >&2
  tail -n 20 "$_peer_dir/openbox.log" >&2
  return 1
}

start_dbus() {
  local addr_file="$_peer_dir/dbus.addr"
  dbus-daemon --session --nofork --print-address=3 3>"$addr_file" >"$_peer_dir/dbus.log" 2>&1 &
  add_peer dbus-daemon $!
  for _ in $(seq 200); do [[ -s "$addr_file" ]] && break; sleep 0.05; done
  if [[ ! -s "$addr_file" ]]; then
    echo "start_dbus: the session bus did not come up; its log:" >&2
    tail -n 20 "$_peer_dir/dbus.log" >&2
    return 1
  fi
  DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$addr_file")"
  export DBUS_SESSION_BUS_ADDRESS
}

start_livekit() {
  # livekit-server v1.13.5 has no --port flag; ports go through the config. Dev mode keeps
  # the devkey/secret pair. Every server gets its own HTTP and ICE/TCP ports and its own
  # UDP range, so servers of parallel test runs do not meet; ICE candidates stay on loopback.
  local root port tcp udp_base config
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  port="$(_free_port)"
  tcp="$(_free_port)"
  udp_base=$((20000 + (port * 7 + $$) % 400 * 100))
  config="$_peer_dir/livekit.yaml"
  cat >"$config" <<YAML
port: $port
bind_addresses: [127.0.0.1]
rtc:
  tcp_port: $tcp
  port_range_start: $udp_base
  port_range_end: $((udp_base + 99))
  node_ip: 127.0.0.1
  use_external_ip: false
keys:
  devkey: secret
YAML
  "$root/third_party/bin/livekit-server" --dev --config "$config" \
    >"$_peer_dir/livekit.log" 2>&1 &
  add_peer livekit-server $!
  export LIVEKIT_URL="ws://127.0.0.1:$port" LIVEKIT_API_KEY=devkey LIVEKIT_API_SECRET=secret
  local ok=
  for _ in $(seq 400); do
    curl -sf "http://127.0.0.1:$port" >/dev/null 2>&1 && { ok=1; break; }
    sleep 0.05
  done
  if [[ -z "$ok" ]]; then
    echo "start_livekit: the server did not come up; its log:" >&2
    tail -n 20 "$_peer_dir/livekit.log" >&2
    return 1
  fi
}
