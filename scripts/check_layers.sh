#!/usr/bin/env bash
# Checks the include layering of the agent's modules and where operating-system headers appear.
#
# Layers, bottom to top: platform, transport, config, snmp, notify, mib, core. A source or
# header of one layer may include headers of its own layer and of the layers below it, never of
# a layer above. Headers named *_internal.h are private to their own folder. Operating-system
# interfaces (sockets, descriptors, threads of the POSIX interface, poll, signals, systemd) and the
# standard library's threads and locks (<thread>, <mutex>, <condition_variable> ...) are reached
# only from platform/ and transport/: everything above them goes through those two, and the
# codec, the MIB and the core run on the main loop's thread.
# Tests, benchmarks and fuzz targets are outside the layering and are not checked.
#
# Exit 1 and one line per violation when there is any.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

layers=(platform transport config snmp notify mib core)

# Includes that break the rules on purpose: "including file|included header|why". Keep each
# reason true; delete the line when the include goes. None is needed today: config sits above
# transport (it reads addresses with the transport's IPv4 text reader and sets the default NMS
# addresses), snmp above config (protocol codes), notify above snmp (it encodes its PDUs) and mib
# above notify (an LED write sends the link notification), so all of these include downward.
exceptions=(
)

# Folders that may include operating-system and threading headers.
os_allowed_dirs=(platform transport)
# Operating-system and threading headers: matched against the text between the angle brackets.
os_header_regex='^(sys/|netinet/|arpa/|net/|linux/|systemd/|unistd\.h$|pthread\.h$|poll\.h$|fcntl\.h$|netdb\.h$|sched\.h$|signal\.h$|ifaddrs\.h$|dirent\.h$|syslog\.h$|termios\.h$|dlfcn\.h$|semaphore\.h$|thread$|mutex$|shared_mutex$|condition_variable$|future$|semaphore$|latch$|barrier$|stop_token$)'

declare -A rank=()
for i in "${!layers[@]}"; do
    rank[${layers[$i]}]=$i
done

is_exception()
{
    local file=$1 header=$2 entry
    for entry in "${exceptions[@]}"; do
        IFS='|' read -r e_file e_header _reason <<<"$entry"
        if [ "$e_file" = "$file" ] && [ "$e_header" = "$header" ]; then
            return 0
        fi
    done
    return 1
}

violations=()
used_exceptions=()
mapfile -t files < <(git ls-files -- "${layers[@]/%//*.cpp}" "${layers[@]/%//*.h}")
for file in "${files[@]}"; do
    [ -f "$file" ] || continue
    own=${file%%/*}
    while IFS= read -r line; do
        lineno=${line%%:*}
        text=${line#*:}
        if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
            header=${BASH_REMATCH[1]}
            dir=${header%%/*}
            [ "$dir" != "$header" ] || continue
            [ -n "${rank[$dir]:-}" ] || continue
            problem=""
            if ((rank[$dir] > rank[$own])); then
                problem="$own/ includes the higher layer $dir/"
            elif [[ "$header" == *_internal.h ]] && [ "$dir" != "$own" ]; then
                problem="private header of $dir/ included from $own/"
            fi
        elif [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
            header=${BASH_REMATCH[1]}
            [[ "$header" =~ $os_header_regex ]] || continue
            problem="operating-system or threading header outside ${os_allowed_dirs[*]}"
            for d in "${os_allowed_dirs[@]}"; do
                [ "$own" != "$d" ] || problem=""
            done
        else
            continue
        fi
        [ -n "$problem" ] || continue
        if is_exception "$file" "$header"; then
            used_exceptions+=("$file|$header")
            continue
        fi
        violations+=("$file:$lineno: #include $header: $problem")
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done

# An exception nobody needs any more hides the next real violation of the same pair.
for entry in "${exceptions[@]}"; do
    IFS='|' read -r e_file e_header _reason <<<"$entry"
    if [[ " ${used_exceptions[*]} " != *" $e_file|$e_header "* ]]; then
        violations+=("$e_file: exception for $e_header is no longer needed: remove it from $0")
    fi
done

if ((${#violations[@]})); then
    echo "check_layers: ${#violations[@]} violations (layers bottom to top: ${layers[*]}):"
    printf '  %s\n' "${violations[@]}"
    exit 1
fi
echo "check_layers: ${#files[@]} files keep the layering (${#exceptions[@]} documented exceptions)"
