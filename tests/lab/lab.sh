# Helpers for tests in the namespace lab; source this file, then call lab_init.
#
#   lab_init N "$@"      skip (exit 77) without root; without TESS_LAB_ID run this very
#                        script again in a fresh lab of N nodes (netns-lab run), so a
#                        test works from CTest (whose fixture made the lab) and by hand;
#                        sets LAB (the netns-lab script) and LAB_LOGS (a temporary
#                        folder), and on exit ends every process in the lab and, when
#                        something failed, prints the logs
#   lab_ip I             node I's address
#   lab_exec I CMD...    CMD in node I (foreground; add & for the background)
#   lab_exec_capped CG I CMD... &   CMD in node I and in the cgroup folder CG from its
#                        first instruction on, so that CG's pids.max holds for it; only
#                        in the background, whose process it becomes ($! is CMD's pid)
#   lab_serve CLI I LOG WORK  starts `CLI serve --json` in node I in the background, as
#                        node I (identity WORK/idI, alias nodeI, receive folder
#                        WORK/recvI, trusting every peer), appending to LOG; $! and
#                        lab_pid[I] are the background job's pid
#   lab_crash I          ends node I's processes with SIGKILL and waits until they are
#                        gone, every thread and socket, as a crash leaves things
#   lab_fail MSG...      records a failure and goes on
#   lab_wait_for FILE REGEX SECONDS   waits until a line of FILE matches
#   lab_wait_until SECONDS CMD...     runs CMD every 50 ms until it succeeds (true) or
#                        SECONDS (may have a fraction) have passed (its last result)
#   lab_finish           exits 1 if anything failed, else prints "ok" and exits 0
#
# Everything a test starts must go through lab_exec: only lab namespaces may see
# discovery traffic.

lab_failures=0
declare -a lab_pid
LAB=${TESS_NETNS_LAB:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/netns-lab}

lab_init() {
  local nodes=$1
  shift
  if ((EUID != 0)); then
    echo "skipped: the namespace lab needs root"
    exit 77
  fi
  if [[ -z ${TESS_LAB_ID:-} ]]; then
    TESS_LAB_ID="t$$" exec "$LAB" run "$nodes" "$0" "$@"
  fi
  local have
  have=$("$LAB" nodes)
  if ((have < nodes)); then
    echo "lab $TESS_LAB_ID has $have nodes, $nodes needed"
    exit 1
  fi
  LAB_LOGS=$(mktemp -d)
  lab_ips=()
  lab_nss=()
  local i
  for ((i = 1; i <= nodes; i++)); do
    lab_ips[i]=$("$LAB" ip "$i")
    lab_nss[i]=$("$LAB" ns "$i")
  done
  trap lab_cleanup EXIT
}

lab_cleanup() {
  "$LAB" kill >/dev/null 2>&1 || true
  if ((lab_failures)) && compgen -G "$LAB_LOGS/*" >/dev/null; then
    echo "--- logs"
    tail -n +1 "$LAB_LOGS"/*
  fi
  rm -rf "$LAB_LOGS"
}

lab_ip() { echo "${lab_ips[$1]}"; }

lab_exec() {
  local i=$1
  shift
  "$LAB" exec "$i" "$@"
}

lab_exec_capped() {
  local cg=$1 ns=${lab_nss[$2]}
  shift 2
  # Joins the cgroup before entering the namespace (whose fresh /sys has no cgroup
  # folders), and then only execs: nothing forks inside the cap, which may be full.
  echo "$BASHPID" >"$cg/cgroup.procs"
  exec ip netns exec "$ns" "$@"
}

lab_serve() {
  local cli=$1 i=$2 log=$3 work=$4
  lab_exec "$i" "$cli" serve --json --identity "$work/id$i" --alias "node$i" \
    --receive-dir "$work/recv$i" --trust-all >>"$log" 2>&1 &
  lab_pid[i]=$!
}

lab_crash() {
  local ns p
  ns=${lab_nss[$1]}
  for p in $(ip netns pids "$ns"); do kill -KILL "$p" 2>/dev/null || true; done
  # The namespace lists a process no more once its main thread has ended, while its other
  # threads may still hold its sockets; the job that started it ends only after all of them.
  if [[ -n ${lab_pid[$1]:-} ]]; then wait "${lab_pid[$1]}" 2>/dev/null || true; fi
  while [[ -n $(ip netns pids "$ns") ]]; do sleep 0.01; done
}

lab_fail() {
  echo "FAIL: $*"
  lab_failures=$((lab_failures + 1))
}

lab_wait_for() {
  local file=$1 regex=$2 seconds=$3 k
  for ((k = 0; k < seconds * 10; k++)); do
    grep -qE -- "$regex" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

lab_wait_until() {
  local until
  until=$(awk -v t="$EPOCHREALTIME" -v s="$1" 'BEGIN { printf "%.6f", t + s }')
  shift
  while awk -v t="$EPOCHREALTIME" -v u="$until" 'BEGIN { exit !(t < u) }'; do
    "$@" && return 0
    sleep 0.05
  done
  "$@"
}

lab_finish() {
  if ((lab_failures)); then exit 1; fi
  echo "ok"
  exit 0
}
