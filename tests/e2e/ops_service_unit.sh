#!/usr/bin/env bash
# packaging/vemosnmpd.service: systemd-analyze verify accepts it without a single remark
# (and does remark on seeded faults), and its sandbox leaves the agent what it needs: a
# writable working directory for the engine-boots file, and the right to bind UDP port 161.
set -euo pipefail

agent="$(readlink -f "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
unit="$here/../../packaging/vemosnmpd.service"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

if ! command -v systemd-analyze >/dev/null; then
    echo "SKIP: systemd-analyze is not installed (Debian package systemd); unit not verified"
    exit 0
fi

# verify resolves ExecStart= and the units it pulls in under --root: a small root with the
# host's unit directory and the built agent where the unit expects it.
root="$tmp/root"
exec_start="$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")"
[ -n "$exec_start" ] || fail "no ExecStart="
mkdir -p "$root/etc/systemd/system" "$root/usr/lib/systemd" "$root$(dirname "$exec_start")"
cp -r /usr/lib/systemd/system "$root/usr/lib/systemd/"
ln -s usr/lib "$root/lib"
cp "$agent" "$root$exec_start"
exec_reload="$(sed -n 's/^ExecReload=\([^ ]*\).*/\1/p' "$unit")"
if [ -n "$exec_reload" ]; then
    mkdir -p "$root$(dirname "$exec_reload")"
    cp "$exec_reload" "$root$exec_reload"
fi

# Prints everything verify says about unit text $1; its exit status alone misses most faults
# (unknown keys and unparsable values are only warnings).
verify() {
    cp "$1" "$root/etc/systemd/system/vemosnmpd.service"
    systemd-analyze verify --man=no --root="$root" /etc/systemd/system/vemosnmpd.service 2>&1 ||
        echo "(exit status $?)"
}

echo "== systemd-analyze verify"
report="$(verify "$unit")"
[ -z "$report" ] || fail "verify reports:"$'\n'"$report"

echo "== verify flags seeded faults"
while IFS='~' read -r edit expected; do
    sed "$edit" "$unit" >"$tmp/bad.service"
    ! cmp -s "$tmp/bad.service" "$unit" || fail "edit '$edit' changed nothing"
    report="$(verify "$tmp/bad.service")"
    grep -qF -- "$expected" <<<"$report" || fail "verify missed '$expected' after '$edit': $report"
done <<'CASES'
s/^Restart=on-failure/Restrt=on-failure/~Unknown key
s/^RestartSec=2s/RestartSec=soon/~Failed to parse sec value
s|^ExecStart=/usr/local/sbin/vemosnmpd|ExecStart=/usr/local/sbin/vemosnmpd-missing|~is not executable
s/^SystemCallFilter=@system-service/SystemCallFilter=@no-such-set/~Unknown system call group
s/^WatchdogSec=10s/WatchdogSec=often/~Failed to parse
CASES

# Last value of key $1 in the unit.
value() {
    sed -n "s/^$1=//p" "$unit" | tail -1
}

echo "== the sandbox keeps what the agent needs"
[ "$(value Restart)" = on-failure ] || fail "Restart= is not on-failure"
# The agent speaks the notify protocol: readiness once it listens, and the watchdog from its
# main loop, so a wedged loop is restarted instead of looking alive.
[ "$(value Type)" = notify ] || fail "Type= is not notify"
[ -n "$(value WatchdogSec)" ] && [ "$(value WatchdogSec)" != 0 ] || fail "no WatchdogSec="
# The agent reads vemosnmpd.ini and replaces vemosnmpd.boots in its working directory; under
# ProtectSystem=strict only the state directory is writable.
state="$(value StateDirectory)"
[ -n "$state" ] || fail "no StateDirectory="
[ "$(value WorkingDirectory)" = "/var/lib/$state" ] ||
    fail "WorkingDirectory= is not the writable state directory /var/lib/$state"
if [ -n "$(value User)" ] && [ "$(value User)" != root ]; then
    for key in AmbientCapabilities CapabilityBoundingSet; do
        grep -qw CAP_NET_BIND_SERVICE <<<"$(value "$key")" ||
            fail "$key lacks CAP_NET_BIND_SERVICE: a non-root agent cannot bind port 161"
    done
    # Capabilities held inside a private user namespace do not reach the host's ports.
    [ "$(value PrivateUsers)" != yes ] || fail "PrivateUsers=yes defeats CAP_NET_BIND_SERVICE"
fi
grep -qw AF_INET <<<"$(value RestrictAddressFamilies)" || fail "AF_INET not allowed"
echo "PASS"
