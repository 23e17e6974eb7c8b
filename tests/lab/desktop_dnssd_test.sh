#!/usr/bin/env bash
# DNS-SD in the lab: each node has its own system bus and Avahi daemon, so mDNS stays on
# the lab's bridge. Tessivo on node 1, started before its Avahi daemon, says it waits for
# one; once the daemon runs, node 2 browses Tessivo's service under its alias with the
# bus's port; and Tessivo, browsing, finds and dials a tessivo-cli node on node 2 that
# only DNS-SD announces (it has no discovery of its own and listens on a port the LAN
# sweep does not probe).
# Usage: desktop_dnssd_test.sh TESSIVO TESSIVO_CLI
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lab.sh"
lab_init 2 "$@"
source "$here/desktop_lab.sh"
tessivo=$1 cli=$2
for tool in Xvfb dbus-daemon avahi-daemon avahi-browse avahi-publish unshare; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
cliPort=53400

desk_up 1
cat >"${DESK_HOME[1]}/.config/Tessivo/prefs_v2.json" <<JSON
{"alias":"desk1","receiveDir":"${DESK_HOME[1]}/recv"}
JSON
desk_sysbus 1
desk_sysbus 2
desk_spawn 1 "$LAB_LOGS/tessivo1.log" "$tessivo" >/dev/null
lab_wait_for "$LAB_LOGS/tessivo1.log" "no Avahi daemon: DNS-SD waits for one" 10 ||
  lab_fail "Tessivo did not say that it waits for an Avahi daemon"
desk_avahi 1
desk_avahi 2
# avahi-publish gives up at once while its daemon is still starting.
lab_wait_for "$LAB_LOGS/avahi2.log" "Server startup complete" 10 || lab_fail "node 2's Avahi daemon did not start"

"$LAB" spawn 2 "$LAB_LOGS/cli2.log" "$cli" serve --no-discovery --listen ":$cliPort" --alias cli2 \
  --identity "$DESK_ROOT/cli2" >/dev/null
"$LAB" spawn 2 "$LAB_LOGS/publish2.log" env DBUS_SYSTEM_BUS_ADDRESS="${DESK_SYSBUS[2]}" \
  avahi-publish -s cli2 _tesspipe._tcp "$cliPort" >/dev/null

# avahi-browse -p: =;interface;protocol;name;type;domain;host;address;port;txt
browsed() { desk_sys 2 avahi-browse -prt _tesspipe._tcp 2>/dev/null; }
advertised() {
  grep -q "^=;eth0;IPv4;desk1;_tesspipe\._tcp;local;tessivo-lab1\.local;$(lab_ip 1);53319;" <<<"$(browsed)"
}
if ms=$(desk_wait_ms 15000 advertised); then echo "node 2 browsed Tessivo's service after $ms ms"; else
  lab_fail "node 2 does not browse Tessivo's service:"$'\n'"$(browsed)"
fi

dialed() { [[ -n $(lab_exec 2 ss -Htn state established "( sport = :$cliPort )") ]]; }
if ms=$(desk_wait_ms 15000 dialed); then echo "Tessivo dialed the announced node after $ms ms"; else
  lab_fail "Tessivo did not dial the node that only DNS-SD announces"
fi

lab_finish
