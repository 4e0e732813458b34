// SNMPv3 message processing: RFC 3412 framing with the user-based security model and the Reports
// it answers with. The engine state kept across restarts: snmp/snmp_v3_state.h.
#pragma once

#include "snmp/snmp_ber.h"
#include "snmp/snmp_usm.h"

#include <array>
#include <cstdint>

// Decoder results beyond the codec's: a Report is due for the message (snmp_v3_build_report), or
// the message is dropped without an answer (RFC 3412 7.2: bad flags, unknown security model...).
inline constexpr std::int32_t SNMP_V3_ERR_REPORT = -30;
inline constexpr std::int32_t SNMP_V3_ERR_DROP = -31;

inline constexpr std::uint32_t SNMP_V3_MIN_MSG_SIZE = 484; // RFC 3412 msgMaxSize lower bound
// RFC 3416 error-status for a request below the user's configured security level.
inline constexpr std::int32_t SNMP_ERR_STATUS_AUTHORIZATION_ERROR = 16;

// What the security processing needs to know about one user.
struct snmp_v3_user_view_t {
    std::uint8_t auth_proto;
    std::uint8_t priv_proto;
    snmp_usm_key_state_t keys;
};

struct snmp_v3_engine_t {
    std::array<std::uint8_t, SNMP_USM_MAX_ENGINE_ID_LEN> engine_id;
    std::uint8_t engine_id_len;
    std::uint32_t engine_boots;
    std::uint32_t engine_time;
};

// Hooks into the agent: the user table and the local engine identity.
struct snmp_v3_hooks_t {
    bool (*find_user)(const std::uint8_t* name, std::uint8_t name_len, snmp_v3_user_view_t* user);
    void (*local_engine)(snmp_v3_engine_t* engine);
};

// Installs the hooks and plugs the processing into snmp_ber_decode/encode_snmp_message; null
// hooks detach it.
void snmp_v3_init(const snmp_v3_hooks_t* hooks);

// Fills msg->v3 with what the answer needs. SNMP_ERR_PARSE for a message that does not decode
// as a whole; SNMP_V3_ERR_REPORT / SNMP_V3_ERR_DROP for one the security processing refused.
std::int32_t snmp_v3_decode_message(const std::uint8_t* in, std::uint16_t length, snmp_msg_t* msg,
                                    std::uint16_t* used);
// An all-zero sec answers the message msg->v3 was decoded from: same user, msgID, context, and
// its security level (a Report at the level RFC 3414 asks for).
std::int32_t snmp_v3_encode_message(std::uint8_t* out, std::uint16_t capacity,
                                    const snmp_sec_params_t* sec, const snmp_msg_t* msg,
                                    std::uint32_t* length);

// Turns msg into the Report its decoding asked for (usmStats varbind, request-id).
std::int32_t snmp_v3_build_report(snmp_msg_t* msg);
// The request's security level reaches the level its user is configured for.
bool snmp_v3_access_allowed(const snmp_msg_t* msg);

// Engine time counts seconds: true on every 1000th call of the 1 ms tick.
bool snmp_v3_engine_second_elapsed();
