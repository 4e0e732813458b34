#include "snmp/snmp_v3.h"

#include "platform/agent_log.h"

#include <mbedtls/platform_util.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr std::uint8_t TAG_OCTET_STRING = 0x04;
constexpr std::uint32_t MS_PER_SECOND = 1000;
constexpr std::uint32_t OUR_MAX_MSG_SIZE = SNMP_MAX_MSG_LEN;
// Room for a scoped PDU that still fits a 1024-byte message, plus CBC padding.
constexpr std::size_t SCRATCH_LEN = SNMP_MAX_MSG_LEN + 16;
constexpr std::uint8_t USM_STATS_OID_LEN = 11;
constexpr std::array<std::uint8_t, 1> NO_BYTES{};
constexpr std::array<std::uint32_t, 9> USM_STATS_PREFIX{1, 3, 6, 1, 6, 3, 15, 1, 1};

snmp_v3_hooks_t g_v3_hooks{};

snmp_v3_incoming_t g_v3_incoming{};
// Advanced by the platform timer thread; tests drive it from the main thread.
std::atomic<std::uint32_t> g_v3_ms_ticks{0};

const char* as_text(const std::uint8_t* bytes)
{
    return static_cast<const char*>(static_cast<const void*>(bytes));
}

// A read position inside one BER element's content.
struct cursor {
    const std::uint8_t* data;
    std::uint16_t end;
    std::uint16_t pos;

    std::uint16_t remaining() const
    {
        return static_cast<std::uint16_t>(end - pos);
    }
};

// Enters a SEQUENCE whose content must lie within the cursor; the cursor moves past it.
std::int32_t read_sequence(cursor& c, cursor* inner)
{
    std::uint16_t len = 0;
    std::uint16_t header = 0;
    const std::int32_t rc =
        snmp_ber_decode_sequence_header(c.data + c.pos, c.remaining(), &len, &header);
    if (rc != SNMP_OK) {
        return rc;
    }
    if (len > c.remaining() - header) {
        return SNMP_ERR_BAD_LENGTH;
    }
    *inner = cursor{c.data, static_cast<std::uint16_t>(c.pos + header + len),
                    static_cast<std::uint16_t>(c.pos + header)};
    c.pos = inner->end;
    return SNMP_OK;
}

// An OCTET STRING read in place: its content's position and length.
std::int32_t read_octets(cursor& c, std::uint16_t* content_pos, std::uint16_t* content_len)
{
    if (c.remaining() < 2) {
        return SNMP_ERR_BAD_LENGTH;
    }
    if (c.data[c.pos] != TAG_OCTET_STRING) {
        return SNMP_ERR_BAD_ARG;
    }
    std::uint16_t len = 0;
    std::uint16_t len_octets = 0;
    const auto avail = static_cast<std::uint16_t>(c.remaining() - 1);
    const std::int32_t rc = snmp_ber_decode_length(c.data + c.pos + 1, avail, &len, &len_octets);
    if (rc != SNMP_OK) {
        return rc;
    }
    if (len > avail - len_octets) {
        return SNMP_ERR_BAD_LENGTH;
    }
    *content_pos = static_cast<std::uint16_t>(c.pos + 1 + len_octets);
    *content_len = len;
    c.pos = static_cast<std::uint16_t>(*content_pos + len);
    return SNMP_OK;
}

// An OCTET STRING of at most N bytes, copied; a longer one is refused.
template <std::size_t N>
std::int32_t read_bounded(cursor& c, std::array<std::uint8_t, N>& out, std::uint8_t* len)
{
    std::uint16_t pos = 0;
    std::uint16_t n = 0;
    const std::int32_t rc = read_octets(c, &pos, &n);
    if (rc != SNMP_OK) {
        return rc;
    }
    if (n > N) {
        return SNMP_ERR_BAD_LENGTH;
    }
    std::copy_n(c.data + pos, n, out.begin());
    *len = static_cast<std::uint8_t>(n);
    return SNMP_OK;
}

std::int32_t read_int(cursor& c, std::int32_t* value)
{
    std::uint16_t used = 0;
    const std::int32_t rc = snmp_ber_decode_integer(c.data + c.pos, c.remaining(), value, &used);
    if (rc == SNMP_OK) {
        c.pos = static_cast<std::uint16_t>(c.pos + used);
    }
    return rc;
}

// Appends elements to a buffer; the first failure sticks and later appends do nothing.
struct writer {
    std::uint8_t* data;
    std::uint16_t cap;
    std::uint16_t pos = 0;
    std::int32_t rc = SNMP_OK;

    std::uint16_t remaining() const
    {
        return static_cast<std::uint16_t>(cap - pos);
    }
    void advance(std::int32_t result, std::uint16_t used)
    {
        rc = result;
        if (rc == SNMP_OK) {
            pos = static_cast<std::uint16_t>(pos + used);
        }
    }
    void integer(std::int32_t v)
    {
        std::uint16_t used = 0;
        if (rc == SNMP_OK) {
            const std::int32_t r = snmp_ber_encode_integer(data + pos, remaining(), v, &used);
            advance(r, used);
        }
    }
    void octets(const std::uint8_t* bytes, std::size_t len)
    {
        std::uint16_t used = 0;
        if (rc == SNMP_OK) {
            const std::int32_t r = snmp_ber_encode_string(data + pos, remaining(), bytes,
                                                          static_cast<std::uint16_t>(len), &used);
            advance(r, used);
        }
    }
    void sequence_header(std::size_t content_len)
    {
        std::uint16_t used = 0;
        if (rc == SNMP_OK) {
            const std::int32_t r = snmp_ber_encode_sequence_header(
                data + pos, remaining(), static_cast<std::uint16_t>(content_len), &used);
            advance(r, used);
        }
    }
    void raw(const std::uint8_t* bytes, std::size_t len)
    {
        if (rc != SNMP_OK) {
            return;
        }
        if (len > remaining()) {
            rc = SNMP_ERR_BUF_TOO_SMALL;
            return;
        }
        std::copy_n(bytes, len, data + pos);
        pos = static_cast<std::uint16_t>(pos + len);
    }
};

bool same_bytes(const std::uint8_t* a, std::size_t a_len, const std::uint8_t* b, std::size_t b_len)
{
    return a_len == b_len && std::equal(a, a + a_len, b);
}

snmp_v3_engine_t local_engine()
{
    snmp_v3_engine_t engine{};
    if (g_v3_hooks.local_engine != nullptr) {
        g_v3_hooks.local_engine(&engine);
    }
    return engine;
}

bool find_user(const std::uint8_t* name, std::uint8_t len, snmp_v3_user_view_t* user)
{
    return g_v3_hooks.find_user != nullptr && len != 0 && g_v3_hooks.find_user(name, len, user);
}

// Counts the failure and decides between a Report and silence (RFC 3412 7.2 step 9: only a
// message that asks for reports gets one).
std::int32_t usm_failure(std::uint8_t stat, const char* what, std::uint32_t level = LOG_LEVEL_WARN)
{
    const std::uint32_t count = snmp_usm_stats_increment(stat);
    g_v3_incoming.report = stat;
    agent_log(level, "snmp_v3_decode_message：%s（用户=%.*s，计数=%u）", what,
              g_v3_incoming.user_name_len, as_text(g_v3_incoming.user_name.data()), count);
    return (g_v3_incoming.msg_flags & SNMP_USM_FLAG_REPORTABLE) != 0 ? SNMP_V3_ERR_REPORT
                                                                     : SNMP_V3_ERR_DROP;
}

// ScopedPDU: contextEngineID, contextName, PDU.
std::int32_t decode_scoped_pdu(cursor scoped, snmp_msg_t* msg)
{
    std::int32_t rc =
        read_bounded(scoped, g_v3_incoming.context_engine_id, &g_v3_incoming.context_engine_id_len);
    if (rc == SNMP_OK) {
        rc = read_bounded(scoped, g_v3_incoming.context_name, &g_v3_incoming.context_name_len);
    }
    std::uint16_t used = 0;
    if (rc == SNMP_OK) {
        rc = snmp_ber_decode_snmp_pdu(scoped.data + scoped.pos, scoped.remaining(), SNMP_VERSION_3,
                                      &msg->pdu, &used);
    }
    if (rc == SNMP_OK) {
        g_v3_incoming.request_id = msg->pdu.request_id;
    }
    return rc;
}

struct header_data {
    std::int32_t msg_id = 0;
    std::int32_t max_size = 0;
    std::array<std::uint8_t, 1> flags{};
    std::uint8_t flags_len = 0;
    std::int32_t model = 0;
};

std::int32_t decode_header_data(cursor& whole, header_data* hd)
{
    cursor gd{};
    std::int32_t rc = read_sequence(whole, &gd);
    if (rc == SNMP_OK) {
        rc = read_int(gd, &hd->msg_id);
    }
    if (rc == SNMP_OK) {
        rc = read_int(gd, &hd->max_size);
    }
    if (rc == SNMP_OK) {
        rc = read_bounded(gd, hd->flags, &hd->flags_len);
    }
    if (rc == SNMP_OK) {
        rc = read_int(gd, &hd->model);
    }
    return rc;
}

// RFC 3414 3.2 steps 3 to 8 for a message whose framing has been read.
std::int32_t check_security(const std::uint8_t* in, std::uint16_t total, std::uint16_t sp_pos,
                            const snmp_usm_sec_params_t& sp, std::uint8_t flags,
                            snmp_v3_user_view_t* user)
{
    const snmp_v3_engine_t engine = local_engine();
    if (engine.engine_id_len == 0 || !same_bytes(sp.engine_id.data(), sp.engine_id_len,
                                                 engine.engine_id.data(), engine.engine_id_len)) {
        // An empty engine ID is a manager's discovery (RFC 3414 4), part of normal operation.
        return usm_failure(SNMP_USM_STAT_UNKNOWN_ENGINE_IDS, "未知引擎ID",
                           sp.engine_id_len == 0 ? LOG_LEVEL_INFO : LOG_LEVEL_WARN);
    }
    if (!find_user(sp.user_name.data(), sp.user_name_len, user)) {
        return usm_failure(SNMP_USM_STAT_UNKNOWN_USER_NAMES, "未知用户");
    }
    g_v3_incoming.user_level = user->keys.sec_level;
    const std::uint8_t wanted = flags & SNMP_USM_LEVEL_PRIV;
    if ((wanted & ~user->keys.sec_level) != 0) {
        return usm_failure(SNMP_USM_STAT_UNSUPPORTED_SEC_LEVELS, "不支持的安全级别");
    }
    if ((flags & SNMP_USM_FLAG_AUTH) == 0) {
        return SNMP_OK;
    }
    const std::span<const std::uint8_t> key(user->keys.auth_key.data(), user->keys.auth_key_len);
    if (sp.auth_params_len != snmp_usm_auth_mac_len(user->auth_proto) ||
        snmp_usm_auth_verify(user->auth_proto, key, std::span(in, total),
                             static_cast<std::size_t>(sp_pos) + sp.auth_params_offset) !=
            SNMP_USM_OK) {
        return usm_failure(SNMP_USM_STAT_WRONG_DIGESTS, "认证摘要错误");
    }
    if (!snmp_usm_in_time_window(engine.engine_boots, engine.engine_time, sp.engine_boots,
                                 sp.engine_time)) {
        return usm_failure(SNMP_USM_STAT_NOT_IN_TIME_WINDOWS, "消息不在时间窗口内");
    }
    return SNMP_OK;
}

std::int32_t decrypt_scoped_pdu(const std::uint8_t* in, std::uint16_t data_pos,
                                std::uint16_t data_len, const snmp_usm_sec_params_t& sp,
                                const snmp_v3_user_view_t& user, snmp_msg_t* msg)
{
    std::array<std::uint8_t, SCRATCH_LEN> plain{};
    std::size_t plain_len = 0;
    const std::span<const std::uint8_t> key(user.keys.priv_key.data(), user.keys.priv_key_len);
    if (sp.priv_params_len != SNMP_USM_SALT_LEN ||
        snmp_usm_decrypt(user.priv_proto, key, sp.engine_boots, sp.engine_time,
                         std::span<const std::uint8_t, SNMP_USM_SALT_LEN>(sp.priv_params),
                         std::span(in + data_pos, data_len), plain, &plain_len) != SNMP_USM_OK) {
        return usm_failure(SNMP_USM_STAT_DECRYPTION_ERRORS, "解密失败");
    }
    // Padding may follow the ScopedPDU; a plaintext that does not parse is a decryption error.
    cursor p{plain.data(), static_cast<std::uint16_t>(plain_len), 0};
    cursor scoped{};
    if (read_sequence(p, &scoped) != SNMP_OK || decode_scoped_pdu(scoped, msg) != SNMP_OK) {
        return usm_failure(SNMP_USM_STAT_DECRYPTION_ERRORS, "解密后的ScopedPDU无法解析");
    }
    return SNMP_OK;
}

bool is_all_zero(const snmp_sec_params_t* sec)
{
    return sec == nullptr ||
           (sec->user_name_len == 0 && sec->msg_flags == 0 && sec->msg_max_size == 0);
}

bool is_confirmed_class(std::uint32_t type)
{
    return type == SNMP_PDU_GET || type == SNMP_PDU_GETNEXT || type == SNMP_PDU_SET ||
           type == SNMP_PDU_GETBULK || type == SNMP_PDU_INFORM;
}

// Settings of one outgoing message.
struct outgoing {
    std::array<std::uint8_t, SNMP_USM_MAX_USER_NAME_LEN> user_name{};
    std::uint8_t user_name_len = 0;
    std::uint8_t level = SNMP_USM_LEVEL_NOAUTH;
    const std::uint8_t* context_engine_id = nullptr;
    std::uint8_t context_engine_id_len = 0;
    const std::uint8_t* context_name = NO_BYTES.data(); // the codec wants a pointer even for none
    std::uint8_t context_name_len = 0;
    std::uint32_t max_size = OUR_MAX_MSG_SIZE;
};

std::int32_t plan_outgoing(const snmp_sec_params_t* sec, const snmp_msg_t* msg,
                           const snmp_v3_engine_t& engine, outgoing* o)
{
    o->context_engine_id = engine.engine_id.data();
    o->context_engine_id_len = engine.engine_id_len;
    if (!is_all_zero(sec)) {
        o->user_name_len = std::min<std::uint8_t>(sec->user_name_len, SNMP_USM_MAX_USER_NAME_LEN);
        std::copy_n(sec->user_name.begin(), o->user_name_len, o->user_name.begin());
        o->level = sec->msg_flags & SNMP_USM_LEVEL_PRIV;
        return SNMP_OK;
    }
    if (g_v3_incoming.valid == 0) {
        return SNMP_ERR_BAD_ARG;
    }
    o->user_name = g_v3_incoming.user_name;
    o->user_name_len = g_v3_incoming.user_name_len;
    o->max_size = std::min(g_v3_incoming.msg_max_size, OUR_MAX_MSG_SIZE);
    o->context_name = g_v3_incoming.context_name.data();
    o->context_name_len = g_v3_incoming.context_name_len;
    if (msg->pdu.type == SNMP_PDU_REPORT) {
        // RFC 3414 3.1.1: Reports go unauthenticated, except notInTimeWindow (3.2.7 a), which
        // the manager must be able to trust to resynchronise.
        o->level = g_v3_incoming.report == SNMP_USM_STAT_NOT_IN_TIME_WINDOWS
                       ? SNMP_USM_LEVEL_AUTH
                       : SNMP_USM_LEVEL_NOAUTH;
        return SNMP_OK;
    }
    o->level = g_v3_incoming.msg_flags & SNMP_USM_LEVEL_PRIV;
    if (g_v3_incoming.context_engine_id_len != 0) {
        o->context_engine_id = g_v3_incoming.context_engine_id.data();
        o->context_engine_id_len = g_v3_incoming.context_engine_id_len;
    }
    return SNMP_OK;
}

// msgData: the plaintext ScopedPDU, or its encryption wrapped in an OCTET STRING.
std::int32_t encode_msg_data(const snmp_msg_t* msg, const outgoing& o,
                             const snmp_v3_user_view_t& user, const snmp_v3_engine_t& engine,
                             snmp_usm_sec_params_t* sp, writer& out)
{
    std::array<std::uint8_t, SCRATCH_LEN> body{};
    writer b{body.data(), SNMP_MAX_MSG_LEN};
    b.octets(o.context_engine_id, o.context_engine_id_len);
    b.octets(o.context_name, o.context_name_len);
    std::uint16_t pdu_len = 0;
    if (b.rc == SNMP_OK) {
        const std::int32_t r = snmp_ber_encode_snmp_pdu(body.data() + b.pos, b.remaining(),
                                                        &msg->pdu, SNMP_VERSION_3, &pdu_len);
        b.advance(r, pdu_len);
    }
    if (b.rc != SNMP_OK) {
        return b.rc;
    }
    std::array<std::uint8_t, SCRATCH_LEN> scoped{};
    writer s{scoped.data(), SNMP_MAX_MSG_LEN};
    s.sequence_header(b.pos);
    s.raw(body.data(), b.pos);
    if (s.rc != SNMP_OK) {
        return s.rc;
    }
    if ((o.level & SNMP_USM_FLAG_PRIV) == 0) {
        out.raw(scoped.data(), s.pos);
        return out.rc;
    }
    const auto salt = std::span<std::uint8_t, SNMP_USM_SALT_LEN>(sp->priv_params);
    std::size_t enc_len = 0;
    const std::span<const std::uint8_t> key(user.keys.priv_key.data(), user.keys.priv_key_len);
    if (snmp_usm_next_salt(user.priv_proto, engine.engine_boots, salt) != SNMP_USM_OK ||
        snmp_usm_encrypt(user.priv_proto, key, engine.engine_boots, engine.engine_time, salt,
                         std::span(scoped.data(), s.pos), body, &enc_len) != SNMP_USM_OK) {
        agent_log(LOG_LEVEL_ERROR, "snmp_v3_encode_message：加密失败");
        return SNMP_ERR_BAD_ARG;
    }
    sp->priv_params_len = SNMP_USM_SALT_LEN;
    out.octets(body.data(), enc_len);
    return out.rc;
}

} // namespace

void snmp_v3_init(const snmp_v3_hooks_t* hooks)
{
    g_v3_incoming = snmp_v3_incoming_t{};
    if (hooks == nullptr) {
        g_v3_hooks = snmp_v3_hooks_t{};
        snmp_ber_set_v3_processing(nullptr);
        return;
    }
    g_v3_hooks = *hooks;
    static const snmp_v3_processing_t processing{snmp_v3_decode_message, snmp_v3_encode_message};
    snmp_ber_set_v3_processing(&processing);
}

std::int32_t snmp_v3_decode_message(const std::uint8_t* in, std::uint16_t length, snmp_msg_t* msg,
                                    std::uint16_t* used)
{
    if (in == nullptr || msg == nullptr || used == nullptr) {
        return SNMP_ERR_BAD_ARG;
    }
    g_v3_incoming = snmp_v3_incoming_t{};
    cursor top{in, length, 0};
    cursor whole{};
    std::int32_t rc = read_sequence(top, &whole);
    const std::uint16_t total = top.pos;
    std::int32_t version = 0;
    if (rc == SNMP_OK) {
        rc = read_int(whole, &version);
    }
    if (rc != SNMP_OK) {
        return rc;
    }
    if (version != SNMP_VERSION_3) {
        return SNMP_ERR_VERSION;
    }
    msg->version = SNMP_VERSION_3;
    header_data hd{};
    std::uint16_t sp_pos = 0;
    std::uint16_t sp_len = 0;
    rc = decode_header_data(whole, &hd);
    if (rc == SNMP_OK) {
        rc = read_octets(whole, &sp_pos, &sp_len);
    }
    if (rc != SNMP_OK) {
        return rc;
    }
    const std::uint8_t flags = hd.flags[0];
    // RFC 3412 7.2 steps 3 and 5: malformed headers and unknown models are dropped unanswered.
    if (hd.msg_id < 0 || hd.max_size < static_cast<std::int32_t>(SNMP_V3_MIN_MSG_SIZE) ||
        hd.flags_len != 1 || hd.model != static_cast<std::int32_t>(SNMP_USM_SECURITY_MODEL) ||
        (flags & SNMP_USM_LEVEL_PRIV) == SNMP_USM_FLAG_PRIV) {
        agent_log(LOG_LEVEL_WARN,
                  "snmp_v3_decode_message：消息头无效（msgID=%d，最大长度=%d，安全模型=%d），丢弃",
                  hd.msg_id, hd.max_size, hd.model);
        return SNMP_V3_ERR_DROP;
    }
    snmp_usm_sec_params_t sp{};
    rc = snmp_usm_decode_sec_params(std::span(in + sp_pos, sp_len), &sp);
    if (rc != SNMP_USM_OK) {
        return rc;
    }
    msg->msg_id = static_cast<std::uint32_t>(hd.msg_id);
    msg->msg_hdr_byte = flags;
    msg->auth_engine_boots = sp.engine_boots;
    msg->auth_engine_time = sp.engine_time;
    msg->auth_engine_id_len = sp.engine_id_len;
    std::copy_n(sp.engine_id.begin(), sp.engine_id_len, msg->auth_engine_id.begin());
    g_v3_incoming.valid = 1;
    g_v3_incoming.msg_flags = flags;
    g_v3_incoming.msg_id = static_cast<std::uint32_t>(hd.msg_id);
    g_v3_incoming.msg_max_size = static_cast<std::uint32_t>(hd.max_size);
    g_v3_incoming.user_name = sp.user_name;
    g_v3_incoming.user_name_len = sp.user_name_len;

    const bool encrypted = (flags & SNMP_USM_FLAG_PRIV) != 0;
    std::uint16_t data_pos = 0;
    std::uint16_t data_len = 0;
    cursor scoped{};
    rc = encrypted ? read_octets(whole, &data_pos, &data_len) : read_sequence(whole, &scoped);
    if (rc != SNMP_OK) {
        return rc;
    }
    // A plaintext ScopedPDU is read first so that a Report can echo its request-id.
    const std::int32_t scoped_rc = encrypted ? SNMP_OK : decode_scoped_pdu(scoped, msg);
    snmp_v3_user_view_t user{};
    rc = check_security(in, total, sp_pos, sp, flags, &user);
    if (rc == SNMP_OK && encrypted) {
        rc = decrypt_scoped_pdu(in, data_pos, data_len, sp, user, msg);
    } else if (rc == SNMP_OK) {
        rc = scoped_rc;
    }
    if (rc == SNMP_OK && msg->pdu.type == SNMP_PDU_REPORT &&
        (flags & SNMP_USM_LEVEL_PRIV) < g_v3_incoming.user_level) {
        // A received Report moves our engine clock: only a user at its full level may send one,
        // or anyone could push the clock forward or bring back an old boots value.
        agent_log(LOG_LEVEL_WARN, "snmp_v3_decode_message：Report 安全级别不足，丢弃（用户=%.*s）",
                  sp.user_name_len, as_text(sp.user_name.data()));
        rc = SNMP_V3_ERR_DROP;
    }
    mbedtls_platform_zeroize(&user, sizeof(user)); // key copies do not outlive the call
    if (rc == SNMP_OK) {
        *used = total;
    }
    return rc;
}

std::int32_t snmp_v3_encode_message(std::uint8_t* out, std::uint16_t capacity,
                                    const snmp_sec_params_t* sec, const snmp_msg_t* msg,
                                    std::uint32_t* length)
{
    if (out == nullptr || msg == nullptr || length == nullptr) {
        return SNMP_ERR_BAD_ARG;
    }
    const snmp_v3_engine_t engine = local_engine();
    outgoing o{};
    std::int32_t rc = plan_outgoing(sec, msg, engine, &o);
    snmp_v3_user_view_t user{};
    if (rc == SNMP_OK && o.level != SNMP_USM_LEVEL_NOAUTH &&
        (!find_user(o.user_name.data(), o.user_name_len, &user) ||
         (o.level & ~user.keys.sec_level) != 0)) {
        rc = SNMP_ERR_BAD_ARG;
    }
    if (rc != SNMP_OK) {
        agent_log(LOG_LEVEL_ERROR, "snmp_v3_encode_message：无法确定用户或安全级别（错误码:%d）",
                  rc);
        return rc;
    }
    snmp_usm_sec_params_t sp{};
    sp.engine_id_len = engine.engine_id_len;
    std::copy_n(engine.engine_id.begin(), engine.engine_id_len, sp.engine_id.begin());
    sp.engine_boots = engine.engine_boots;
    sp.engine_time = engine.engine_time;
    sp.user_name = o.user_name;
    sp.user_name_len = o.user_name_len;
    if ((o.level & SNMP_USM_FLAG_AUTH) != 0) {
        sp.auth_params_len = snmp_usm_auth_mac_len(user.auth_proto);
    }
    // msgData first: encryption fills the salt the security parameters carry.
    std::array<std::uint8_t, SCRATCH_LEN> data{};
    writer d{data.data(), SNMP_MAX_MSG_LEN};
    rc = encode_msg_data(msg, o, user, engine, &sp, d);
    std::array<std::uint8_t, SNMP_USM_MAX_SEC_PARAMS_LEN + SNMP_BER_MAX_HEADER_LEN> sp_buf{};
    std::size_t sp_len = 0;
    if (rc == SNMP_OK) {
        rc = snmp_usm_encode_sec_params(&sp, sp_buf, &sp_len);
    }
    const std::uint8_t flags = static_cast<std::uint8_t>(
        o.level | (is_confirmed_class(msg->pdu.type) ? SNMP_USM_FLAG_REPORTABLE : 0));
    std::array<std::uint8_t, 32> hd_body{};
    writer h{hd_body.data(), static_cast<std::uint16_t>(hd_body.size())};
    h.integer(static_cast<std::int32_t>(msg->msg_id & 0x7FFFFFFFu));
    h.integer(static_cast<std::int32_t>(OUR_MAX_MSG_SIZE));
    h.octets(&flags, 1);
    h.integer(static_cast<std::int32_t>(SNMP_USM_SECURITY_MODEL));

    std::array<std::uint8_t, SCRATCH_LEN> content{};
    writer c{content.data(), SNMP_MAX_MSG_LEN};
    c.integer(SNMP_VERSION_3);
    c.sequence_header(h.pos);
    c.raw(hd_body.data(), h.pos);
    c.octets(sp_buf.data(), sp_len);
    const auto sp_content = static_cast<std::uint16_t>(c.pos - sp_len);
    c.raw(data.data(), d.pos);
    if (rc == SNMP_OK) {
        rc = h.rc != SNMP_OK ? h.rc : c.rc;
    }
    writer w{out, capacity};
    w.sequence_header(c.pos);
    const std::uint16_t header_len = w.pos;
    w.raw(content.data(), c.pos);
    if (rc == SNMP_OK) {
        rc = w.rc;
    }
    if (rc == SNMP_OK && w.pos > o.max_size) {
        rc = SNMP_ERR_BUF_TOO_SMALL; // larger than the manager accepts
    }
    if (rc == SNMP_OK && (o.level & SNMP_USM_FLAG_AUTH) != 0) {
        const std::span<const std::uint8_t> key(user.keys.auth_key.data(), user.keys.auth_key_len);
        const std::size_t mac_at =
            static_cast<std::size_t>(header_len) + sp_content + sp.auth_params_offset;
        if (snmp_usm_auth_sign(user.auth_proto, key, std::span(out, w.pos), mac_at) !=
            SNMP_USM_OK) {
            rc = SNMP_ERR_BAD_ARG;
        }
    }
    mbedtls_platform_zeroize(&user, sizeof(user)); // key copies do not outlive the call
    if (rc != SNMP_OK) {
        agent_log(LOG_LEVEL_ERROR, "snmp_v3_encode_message：v3 消息编码失败，错误码:%d", rc);
        return rc;
    }
    *length = w.pos;
    return SNMP_OK;
}

const snmp_v3_incoming_t* snmp_v3_last_incoming()
{
    return &g_v3_incoming;
}

std::int32_t snmp_v3_build_report(snmp_msg_t* msg)
{
    if (msg == nullptr || g_v3_incoming.valid == 0 || g_v3_incoming.report == 0) {
        return SNMP_ERR_BAD_ARG;
    }
    msg->version = SNMP_VERSION_3;
    msg->msg_id = g_v3_incoming.msg_id;
    msg->pdu = snmp_pdu_t{};
    msg->pdu.type = SNMP_PDU_REPORT;
    msg->pdu.request_id = g_v3_incoming.request_id;
    msg->pdu.varbind_count = 1;
    snmp_varbind_t& vb = msg->pdu.varbinds[0];
    std::copy(USM_STATS_PREFIX.begin(), USM_STATS_PREFIX.end(), vb.oid.subid.begin());
    vb.oid.subid[9] = g_v3_incoming.report;
    vb.oid.subid[10] = 0;
    vb.oid.len = USM_STATS_OID_LEN;
    vb.type = SNMP_TYPE_COUNTER32;
    vb.value.uint32 = snmp_usm_stats_get(g_v3_incoming.report);
    return SNMP_OK;
}

bool snmp_v3_access_allowed()
{
    return g_v3_incoming.valid != 0 &&
           (g_v3_incoming.msg_flags & SNMP_USM_LEVEL_PRIV) >= g_v3_incoming.user_level;
}

bool snmp_v3_engine_second_elapsed()
{
    if (g_v3_ms_ticks.fetch_add(1, std::memory_order_relaxed) + 1 < MS_PER_SECOND) {
        return false;
    }
    g_v3_ms_ticks.store(0, std::memory_order_relaxed);
    return true;
}
