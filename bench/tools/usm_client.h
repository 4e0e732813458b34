// The SNMPv3 side of the load generator: engine discovery, localized SHA-1 keys, and GET
// requests at authPriv with AES-128 (RFC 3414, RFC 3826) built with mbedTLS.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct usm_client {
    std::vector<std::uint8_t> engine_id;
    std::uint32_t boots = 0;
    std::uint32_t time_at_discovery = 0;
    std::chrono::steady_clock::time_point discovered_at{};
    std::string user;
    std::array<std::uint8_t, 20> auth_key{};
    std::array<std::uint8_t, 20> priv_key{};
    std::vector<std::uint8_t> scoped_plain; // the scoped PDU with the request-id at rid_offset
    std::size_t rid_offset = 0;
    std::uint64_t salt = 0;

    // Discovers the agent's engine over the connected socket and derives the keys.
    bool setup(int sock, const std::string& user_name, const std::string& auth_pass,
               const std::string& priv_pass, const std::vector<std::uint32_t>& arcs);
    void build_get(std::uint32_t msg_id, std::vector<std::uint8_t>& out);
    // The msgID the answer carries; clean when it came back at authPriv (Reports do not).
    static bool parse_answer(const std::uint8_t* data, std::size_t len, std::uint32_t& msg_id,
                             bool& clean);
};
