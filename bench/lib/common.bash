# Sourced by the benchmarks (not run on its own): helpers every benchmark
# script needs.
#
#   free_port [PORT ...]          a TCP port no socket of this machine uses
#                                 now, none of the PORTs given; prints it, or
#                                 says why on stderr and returns non-zero
#   now_us                        the wall clock in microseconds
#   stop_pid PID                  SIGTERM, up to 5 s for PID to end, then
#                                 SIGKILL; reaps it (no-op for an empty PID)

free_port() {
  local used port
  used=$(ss -Htan | awk '{ n = split($4, a, ":"); print a[n] }' | sort -u)
  for _ in $(seq 200); do
    port=$((20000 + RANDOM % 40000))
    [[ " $* " != *" $port "* ]] && ! grep -qx "$port" <<<"$used" && { echo "$port"; return 0; }
  done
  echo "no free port found" >&2
  return 1
}

now_us() { echo "${EPOCHREALTIME/./}"; }

stop_pid() {
  local pid=$1
  [[ -n $pid ]] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
