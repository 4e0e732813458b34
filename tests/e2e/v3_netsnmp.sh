#!/usr/bin/env bash
# net-snmp's managers speak SNMPv3 with the agent for every authentication and privacy protocol a
# configuration file can name: get, walk, bulkwalk and set at authPriv; at authNoPriv the agent
# answers (authenticated) with authorizationError, since a file-configured user is authPriv.
set -euo pipefail

agent=$(realpath "$1")
port=16410
descr=1.3.6.1.2.1.1.1.0
contact=1.3.6.1.2.1.1.4.0
source "$(dirname "$0")/lib/agent.bash"
agent_scratch

# ini_auth ini_priv
start_agent() {
    cat >"$scratch/vemosnmpd.ini" <<INI
[snmp]
listen_port=$port
es_port=$((port + 1))
[usm_user]
username=e2eUser3
auth_proto=$1
auth_pass=authPhrase$1
priv_proto=$2
priv_pass=privPhrase$2
INI
    agent_start "$agent" "$scratch" "$port" || fail "agent never answered on port $port"
}

# The net-snmp names of the file's protocol keywords.
declare -A auth_flag=([MD5]=MD5 [SHA]=SHA [SHA256]=SHA-256 [SHA224]=SHA-224 [SHA384]=SHA-384
                      [SHA512]=SHA-512)
# AES192C/AES256C extend the key as Cisco devices do (net-snmp's AES-192-C/AES-256-C).
declare -A priv_flag=([DES]=DES [AES]=AES [AES192]=AES-192 [AES256]=AES-256 [AES192C]=AES-192-C
                      [AES256C]=AES-256-C)

# Every pair of the first protocols, then each newer protocol with a cipher that needs a key
# longer than its digest gives, or with one it covers.
pairs=()
for auth in MD5 SHA SHA256; do
    for priv in DES AES AES192 AES256; do
        pairs+=("$auth/$priv")
    done
done
pairs+=(SHA224/AES256 SHA384/AES192 SHA512/DES SHA512/AES256 SHA/AES192C MD5/AES256C
        SHA224/AES256C SHA512/AES192C)

for what in "${pairs[@]}"; do
    auth=${what%/*}
    priv=${what#*/}
    start_agent "$auth" "$priv"
    v3=(-v3 -u e2eUser3 -a "${auth_flag[$auth]}" -A "authPhrase$auth" -t 2 -r 1 -On)
    priv_args=(-l authPriv -x "${priv_flag[$priv]}" -X "privPhrase$priv")

    out=$(snmpget "${v3[@]}" "${priv_args[@]}" "127.0.0.1:$port" "$descr" 2>&1) ||
        fail "$what get: $out"
    echo "$out" | grep -q "^\.$descr = STRING: " || fail "$what get answered: $out"

    out=$(snmpwalk "${v3[@]}" "${priv_args[@]}" "127.0.0.1:$port" 1.3.6.1.4.1.12345 2>&1) ||
        fail "$what walk: $out"
    [ "$(echo "$out" | grep -c '^\.1\.3\.6\.1\.4\.1\.12345\.')" -eq 3 ] || fail "$what walk: $out"

    out=$(snmpbulkwalk "${v3[@]}" "${priv_args[@]}" "127.0.0.1:$port" 1.3.6.1.2.1.1 2>&1) ||
        fail "$what bulkwalk: $out"
    echo "$out" | grep -q "^\.$descr = STRING: " || fail "$what bulkwalk: $out"

    value="ops-$auth-$priv"
    out=$(snmpset "${v3[@]}" "${priv_args[@]}" "127.0.0.1:$port" "$contact" s "$value" 2>&1) ||
        fail "$what set: $out"
    out=$(snmpget "${v3[@]}" "${priv_args[@]}" "127.0.0.1:$port" "$contact" 2>&1) ||
        fail "$what get after set: $out"
    echo "$out" | grep -q "\"$value\"" || fail "$what set not applied: $out"

    out=$(snmpget "${v3[@]}" -l authNoPriv "127.0.0.1:$port" "$descr" 2>&1) &&
        fail "$what authNoPriv was served: $out"
    echo "$out" | grep -q "authorizationError" || fail "$what authNoPriv: $out"

    if grep -q -e "authPhrase$auth" -e "privPhrase$priv" "$agent_console"; then
        fail "$what: a pass phrase reached the console"
    fi
    agent_stop
done
# The two key extensions differ where the digest is short: a manager extending the other way is
# refused (a decryption error), not served.
start_agent SHA AES192C
out=$(snmpget -v3 -u e2eUser3 -a SHA -A authPhraseSHA -l authPriv -x AES-192 -X privPhraseAES192C \
    -t 1 -r 0 "127.0.0.1:$port" "$descr" 2>&1) && fail "Blumenthal key served for AES192C: $out"
agent_stop
echo "PASS"
