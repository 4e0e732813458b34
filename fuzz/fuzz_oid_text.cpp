// The dotted-OID text parser used for notification OIDs.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_util.h"
#include "snmp/snmp_protocol.h"
#include "snmp/snmp_trap.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_quiet_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The parser takes terminated text: copy into an exact-size buffer so an over-read shows.
    char* text = new char[size + 1];
    std::memcpy(text, data, size);
    text[size] = '\0';
    snmp_oid_t oid{};
    const std::uint8_t ok = snmp_trap_parse_oid(text, &oid);
    delete[] text;
    if (ok == 1 && (oid.len == 0 || oid.len > SNMP_MAX_OID_LEN)) {
        __builtin_trap();
    }
    return 0;
}
