# Starts the real parts that the tests run against, and stops them on exit.
# Source it, then call the start_* functions you need; each exports where its peer is.
#   start_x        Xvfb (Composite on) with openbox  -> DISPLAY
#   start_dbus     a private session bus             -> DBUS_SESSION_BUS_ADDRESS
#   start_livekit  livekit-server in dev mode on loopback -> LIVEKIT_URL, LIVEKIT_API_KEY/SECRET

_peer_pids=()
_peer_dir="$(mktemp -d /tmp/kuv-peers.XXXXXX)"
export KUV_PEER_DIR="$_peer_dir"

stop_peers() {
  local pid
  for pid in "${_peer_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${_peer_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  _peer_pids=()
  # Helper processes of a program that has just ended (WebKit's) can still be writing into its
  # profile here for a moment, and rm fails on a folder that fills while it empties it.
  local tries=0
  until rm -rf "$_peer_dir" 2>/dev/null; do
    if ((++tries >= 100)); then
      echo "peers: could not remove $_peer_dir" >&2
      break
    fi
    sleep 0.1
  done
}
trap stop_peers EXIT

_free_display() {
  local n
  for n in $(seq 90 140); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || { echo "$n"; return; }
  done
  return 1
}

_free_port() {
  python3 - <<'PY'
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}

start_x() {
  local n
  n="$(_free_display)"
  Xvfb ":$n" -screen 0 1920x1080x24 +extension Composite -nolisten tcp -noreset \
    >"$_peer_dir/xvfb.log" 2>&1 &
  _peer_pids+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
  openbox --sm-disable >"$_peer_dir/openbox.log" 2>&1 &
  _peer_pids+=($!)
  # Wait until the window manager owns the screen, so EWMH properties exist.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
}

start_dbus() {
  local addr_file="$_peer_dir/dbus.addr"
  dbus-daemon --session --nofork --print-address=3 3>"$addr_file" >"$_peer_dir/dbus.log" 2>&1 &
  _peer_pids+=($!)
  for _ in $(seq 100); do [[ -s "$addr_file" ]] && break; sleep 0.05; done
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
  _peer_pids+=($!)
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
