# Sourced by the ops_*.sh tests: finds the standard SMIv2 modules that VEMO-DEVICE-MIB and
# the agent's system objects import (SNMPv2-SMI, -TC, -CONF, -MIB, SNMP-FRAMEWORK-MIB, and
# SNMP-USER-BASED-SM-MIB for the standard profile's usmStats objects).
# Debian's net-snmp and libsmi packages ship none of them (their licence keeps them out of
# main); Debian's Erlang SNMP package carries copies, so when no copy is installed the .deb
# is fetched with apt-get and only those files are taken from it, cached in the build tree.

ops_base_mib_names=(SNMPv2-SMI SNMPv2-TC SNMPv2-CONF SNMPv2-MIB SNMP-FRAMEWORK-MIB
    SNMP-USER-BASED-SM-MIB)

# Prints the directory that holds a file for every module above, or returns 1.
ops_base_mib_dir_has_all() {
    local dir="$1" name
    for name in "${ops_base_mib_names[@]}"; do
        compgen -G "$dir/$name" >/dev/null || compgen -G "$dir/$name.*" >/dev/null || return 1
    done
}

# Copies the base modules into $1 (a directory in the MIB search path); returns 1 when no
# copy can be found or fetched.
ops_fetch_base_mibs() {
    local dest="$1" cache="$PWD/ops-base-mibs" dir found=""
    for dir in /usr/share/snmp/mibs/ietf /usr/share/snmp/mibs /usr/share/mibs/ietf \
        /usr/lib/erlang/lib/snmp-*/mibs "$cache"; do
        if [ -d "$dir" ] && ops_base_mib_dir_has_all "$dir"; then
            found="$dir"
            break
        fi
    done
    if [ -z "$found" ] && command -v apt-get >/dev/null; then
        local work
        work="$(mktemp -d)"
        # A machine that never listed the archive cannot download: list it once, as deps.sh does.
        if (cd "$work" && { apt-get download -q erlang-snmp >/dev/null 2>&1 ||
            { [ "$(id -u)" -eq 0 ] && apt-get update -qq >/dev/null 2>&1 &&
                apt-get download -q erlang-snmp >/dev/null 2>&1; }; }) &&
            mkdir -p "$work/x" &&
            dpkg-deb --fsys-tarfile "$work"/erlang-snmp_*.deb |
            tar -x -C "$work/x" --wildcards '*/mibs/SNMPv2-*.mib' '*/mibs/SNMP-FRAMEWORK-MIB.mib' \
                '*/mibs/SNMP-USER-BASED-SM-MIB.mib'; then
            mkdir -p "$cache"
            find "$work/x" -name '*.mib' -exec cp {} "$cache/" \;
            ops_base_mib_dir_has_all "$cache" && found="$cache"
        fi
        rm -rf "$work"
    fi
    [ -n "$found" ] || return 1
    mkdir -p "$dest"
    local name
    for name in "${ops_base_mib_names[@]}"; do
        cp "$found/$name"* "$dest/"
    done
}
