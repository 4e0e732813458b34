/*
 * Decodes and encodes SNMPv3 messages for the codec, which reaches them through the processing
 * table that snmp_v3_init registers. Decoding reads the framing and msgGlobalData, decodes the USM
 * security parameters, then checks engine ID, user, level, MAC and time window in that order
 * before decrypting or accepting the ScopedPDU. Each USM failure increments a usmStats counter and
 * records it in msg->v3, where snmp_v3_build_report finds it. Encoding takes the user, level and
 * context either from explicit security parameters or from the state decoding left, writes the
 * message backwards, encrypts the ScopedPDU in place and signs the finished bytes last. The local
 * engine and the user table are reached only through the hooks stored by snmp_v3_init.
 */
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

// Number of calls to snmp_v3_engine_second_elapsed that make up one second.
constexpr std::uint32_t MS_PER_SECOND = 1000;
// Advertised as msgMaxSize in every outgoing header, and the cap on a manager's msgMaxSize when
// sizing a reply.
constexpr std::uint32_t OUR_MAX_MSG_SIZE = SNMP_MAX_MSG_LEN;
// Room for a decrypted ScopedPDU of a 1024-byte message.
constexpr std::size_t PLAIN_LEN = SNMP_MAX_MSG_LEN;
// A single zero byte, so that an empty context name still has a non-null pointer.
constexpr std::array<std::uint8_t, 1> NO_BYTES{};

// All-null until snmp_v3_init copies hooks in; local_engine then yields an empty engine and
// find_user finds no one.
snmp_v3_hooks_t g_v3_hooks{};

// Advanced by the platform timer thread; tests drive it from the main thread.
std::atomic<std::uint32_t> g_v3_ms_ticks{0};

// The lengths are compared first, so std::equal never reads past the shorter buffer.
bool same_bytes(const std::uint8_t* a, std::size_t a_len, const std::uint8_t* b, std::size_t b_len)
{
    return a_len == b_len && std::equal(a, a + a_len, b);
}

// Without a hook the engine stays zeroed: its ID is empty, so check_security rejects every message
// as an unknown engine ID.
snmp_v3_engine_t local_engine()
{
    snmp_v3_engine_t engine{};
    if (g_v3_hooks.local_engine != nullptr) {
        g_v3_hooks.local_engine(&engine);
    }
    return engine;
}

// A zero-length name is never passed to the hook, so an empty user name always counts as unknown.
bool find_user(const std::uint8_t* name, std::uint8_t len, snmp_v3_user_view_t* user)
{
    return g_v3_hooks.find_user != nullptr && len != 0 && g_v3_hooks.find_user(name, len, user);
}

// Counts the failure and decides between a Report and silence (RFC 3412 7.2 step 9: only a
// message that asks for reports gets one).
std::int32_t usm_failure(snmp_v3_state_t* st, std::uint8_t stat, const char* what,
                         std::uint32_t level = LOG_LEVEL_WARN)
{
    // The counter is incremented before deciding between Report and drop, so silent drops are
    // counted too; st->report keeps the counter's index for snmp_v3_build_report.
    const std::uint32_t count = snmp_usm_stats_increment(stat);
    st->report = stat;
    agent_log_limited(LOG_CAUSE_USM, level, "snmp_v3_decode_message：%s（用户=%s，计数=%u）", what,
                      agent_log_escape(st->user_name.data(), st->user_name_len).text.data(), count);
    return (st->msg_flags & SNMP_USM_FLAG_REPORTABLE) != 0 ? SNMP_V3_ERR_REPORT : SNMP_V3_ERR_DROP;
}

// ScopedPDU content: contextEngineID, contextName, PDU, and nothing after it.
std::int32_t decode_scoped_pdu(snmp_ber_reader_t scoped, snmp_msg_t* msg)
{
    snmp_v3_state_t& st = msg->v3;
    // Each step runs only if the previous one succeeded, so rc holds the first failure.
    std::int32_t rc =
        snmp_ber_read_bounded(&scoped, st.context_engine_id, &st.context_engine_id_len);
    if (rc == SNMP_OK) {
        rc = snmp_ber_read_bounded(&scoped, st.context_name, &st.context_name_len);
    }
    std::uint16_t used = 0;
    if (rc == SNMP_OK) {
        // The PDU decoder reports in used how many bytes it consumed, which is checked against
        // what the ScopedPDU holds.
        rc = snmp_ber_decode_snmp_pdu(scoped.data + scoped.pos, snmp_ber_remaining(&scoped),
                                      SNMP_VERSION_3, &msg->pdu, &used);
    }
    // SNMP_ERR_TOO_MANY_VARBINDS still leaves a usable PDU, so it gets the same trailing-bytes
    // check and request-id capture as success; any bytes left after the PDU turn either into
    // SNMP_ERR_BAD_LENGTH.
    if ((rc == SNMP_OK || rc == SNMP_ERR_TOO_MANY_VARBINDS) &&
        used != snmp_ber_remaining(&scoped)) {
        rc = SNMP_ERR_BAD_LENGTH;
    }
    if (rc == SNMP_OK || rc == SNMP_ERR_TOO_MANY_VARBINDS) {
        // Kept so that a Report sent back can echo the request's request-id.
        st.request_id = msg->pdu.request_id;
    }
    return rc;
}

// Raw msgGlobalData fields; their values are validated in decode_v3, not while reading.
struct header_data {
    std::int32_t msg_id = 0;
    std::int32_t max_size = 0;
    std::array<std::uint8_t, 1> flags{};
    // Actual length of msgFlags as received; decode_v3 rejects anything but 1.
    std::uint8_t flags_len = 0;
    std::int32_t model = 0;
};

// Reads msgID, msgMaxSize, msgFlags and msgSecurityModel in order and requires the SEQUENCE to end
// right after them.
std::int32_t decode_header_data(snmp_ber_reader_t* whole, header_data* hd)
{
    snmp_ber_reader_t gd{};
    std::int32_t rc = snmp_ber_read_enter(whole, SNMP_TYPE_SEQUENCE, &gd);
    if (rc == SNMP_OK) {
        rc = snmp_ber_read_integer(&gd, &hd->msg_id);
    }
    if (rc == SNMP_OK) {
        rc = snmp_ber_read_integer(&gd, &hd->max_size);
    }
    if (rc == SNMP_OK) {
        rc = snmp_ber_read_bounded(&gd, hd->flags, &hd->flags_len);
    }
    if (rc == SNMP_OK) {
        rc = snmp_ber_read_integer(&gd, &hd->model);
    }
    if (rc == SNMP_OK) {
        rc = snmp_ber_read_end(&gd);
    }
    return rc;
}

// The whole message as received, and where its security parameters start in it.
struct received_t {
    // The message up to the end of its outer SEQUENCE, the span the MAC is computed over.
    std::span<const std::uint8_t> whole;
    // Offset of msgSecurityParameters' content in whole; adding sp.auth_params_offset gives the
    // MAC's position in the message.
    std::uint16_t sp_pos;
    snmp_usm_sec_params_t sp;
};

// RFC 3414 3.2 steps 3 to 8 for a message whose framing has been read.
std::int32_t check_security(const received_t& rx, snmp_v3_state_t* st, snmp_v3_user_view_t* user)
{
    // Each check returns at its first failure, so a message increments only one usmStats counter.
    const snmp_usm_sec_params_t& sp = rx.sp;
    const snmp_v3_engine_t engine = local_engine();
    // An agent whose own engine ID is empty rejects every message here.
    if (engine.engine_id_len == 0 || !same_bytes(sp.engine_id.data(), sp.engine_id_len,
                                                 engine.engine_id.data(), engine.engine_id_len)) {
        // An empty engine ID is a manager's discovery (RFC 3414 4), part of normal operation.
        return usm_failure(st, SNMP_USM_STAT_UNKNOWN_ENGINE_IDS, "未知引擎ID",
                           sp.engine_id_len == 0 ? LOG_LEVEL_INFO : LOG_LEVEL_WARN);
    }
    if (!find_user(sp.user_name.data(), sp.user_name_len, user)) {
        return usm_failure(st, SNMP_USM_STAT_UNKNOWN_USER_NAMES, "未知用户");
    }
    // Stored before the level check so decode_v3 and snmp_v3_access_allowed can compare the
    // message's level against the user's configured one.
    st->user_level = user->keys.sec_level;
    const std::uint8_t wanted = st->msg_flags & SNMP_USM_LEVEL_PRIV;
    // Any requested bit the user lacks fails: flags 0x03 (authPriv) for a user at 0x01 gives 0x03
    // & ~0x01 = 0x02, so unsupportedSecLevel.
    if ((wanted & ~user->keys.sec_level) != 0) {
        return usm_failure(st, SNMP_USM_STAT_UNSUPPORTED_SEC_LEVELS, "不支持的安全级别");
    }
    // noAuthNoPriv messages skip both the MAC and the time-window check.
    if ((st->msg_flags & SNMP_USM_FLAG_AUTH) == 0) {
        return SNMP_OK;
    }
    const std::span<const std::uint8_t> key(user->keys.auth_key.data(), user->keys.auth_key_len);
    // A MAC field whose length differs from the user's protocol's MAC length counts as a wrong
    // digest without computing anything.
    if (sp.auth_params_len != snmp_usm_auth_mac_len(user->auth_proto) ||
        snmp_usm_auth_verify(user->auth_proto, key, rx.whole,
                             static_cast<std::size_t>(rx.sp_pos) + sp.auth_params_offset) !=
            SNMP_USM_OK) {
        return usm_failure(st, SNMP_USM_STAT_WRONG_DIGESTS, "认证摘要错误");
    }
    // The time window is checked only after the MAC verified, so engine boots and time are
    // compared only when they are authenticated.
    if (!snmp_usm_in_time_window(engine.engine_boots, engine.engine_time, sp.engine_boots,
                                 sp.engine_time)) {
        return usm_failure(st, SNMP_USM_STAT_NOT_IN_TIME_WINDOWS, "消息不在时间窗口内");
    }
    return SNMP_OK;
}

// Kept out of decode_v3 so that its plaintext buffer does not add to that frame.
[[gnu::noinline]] std::int32_t decrypt_scoped_pdu(std::span<const std::uint8_t> cipher,
                                                  const snmp_usm_sec_params_t& sp,
                                                  const snmp_v3_user_view_t& user, snmp_msg_t* msg)
{
    // Only the first plain_len bytes are written and read, and only they are wiped afterwards:
    // clearing the whole buffer twice would cost more than the decryption itself.
    std::array<std::uint8_t, PLAIN_LEN> plain;
    std::size_t plain_len = 0;
    // The privacy key is used with the user's own privacy protocol.
    const std::span<const std::uint8_t> key(user.keys.priv_key.data(), user.keys.priv_key_len);
    // msgPrivacyParameters must be exactly the 8-byte salt; any other length is a decryption
    // error.
    if (sp.priv_params_len != SNMP_USM_SALT_LEN ||
        snmp_usm_decrypt(user.priv_proto, key, sp.engine_boots, sp.engine_time,
                         std::span<const std::uint8_t, SNMP_USM_SALT_LEN>(sp.priv_params), cipher,
                         plain, &plain_len) != SNMP_USM_OK) {
        // plain_len is not relied on here; the wipe covers as many bytes as the ciphertext, capped
        // at the buffer size.
        mbedtls_platform_zeroize(plain.data(), std::min(cipher.size(), plain.size()));
        return usm_failure(&msg->v3, SNMP_USM_STAT_DECRYPTION_ERRORS, "解密失败");
    }
    // Padding may follow the ScopedPDU; a plaintext that does not parse is a decryption error.
    snmp_ber_reader_t p = snmp_ber_reader(plain.data(), static_cast<std::uint16_t>(plain_len));
    snmp_ber_reader_t scoped{};
    // Only the leading SEQUENCE is entered and what follows it in p is never read, so cipher
    // padding after the ScopedPDU is ignored.
    std::int32_t rc = snmp_ber_read_enter(&p, SNMP_TYPE_SEQUENCE, &scoped);
    if (rc == SNMP_OK) {
        rc = decode_scoped_pdu(scoped, msg);
    }
    // Wiped on success and parse failure alike; the values needed were already copied into msg.
    mbedtls_platform_zeroize(plain.data(), plain_len);
    // A plaintext that does not parse is counted as a decryption error; SNMP_ERR_TOO_MANY_VARBINDS
    // passes through as a partial success.
    if (rc != SNMP_OK && rc != SNMP_ERR_TOO_MANY_VARBINDS) {
        return usm_failure(&msg->v3, SNMP_USM_STAT_DECRYPTION_ERRORS, "解密后的ScopedPDU无法解析");
    }
    return rc;
}

// Null or all-zero sec means the message is a reply: plan_outgoing then takes user, level and
// context from the decoded request.
bool is_all_zero(const snmp_sec_params_t* sec)
{
    return sec == nullptr ||
           (sec->user_name_len == 0 && sec->msg_flags == 0 && sec->msg_max_size == 0);
}

// Settings of one outgoing message.
struct outgoing {
    std::array<std::uint8_t, SNMP_MAX_USER_NAME_LEN> user_name{};
    std::uint8_t user_name_len = 0;
    // Only the auth and priv bits; REPORTABLE is added by snmp_v3_encode_message.
    std::uint8_t level = SNMP_USM_LEVEL_NOAUTH;
    const std::uint8_t* context_engine_id = nullptr;
    std::uint8_t context_engine_id_len = 0;
    const std::uint8_t* context_name = NO_BYTES.data(); // the codec wants a pointer even for none
    std::uint8_t context_name_len = 0;
    // Lowered to the manager's msgMaxSize when replying, so the reply never exceeds what it
    // accepts.
    std::uint32_t max_size = OUR_MAX_MSG_SIZE;
};

std::int32_t plan_outgoing(const snmp_sec_params_t* sec, const snmp_msg_t* msg,
                           const snmp_v3_engine_t& engine, outgoing* o)
{
    // The local engine ID is the default contextEngineID; the context name stays empty unless a
    // reply copies one.
    o->context_engine_id = engine.engine_id.data();
    o->context_engine_id_len = engine.engine_id_len;
    if (!is_all_zero(sec)) {
        // The user name length is capped at the buffer size before copying.
        o->user_name_len = std::min<std::uint8_t>(sec->user_name_len, SNMP_MAX_USER_NAME_LEN);
        std::copy_n(sec->user_name.begin(), o->user_name_len, o->user_name.begin());
        o->level = sec->msg_flags & SNMP_USM_LEVEL_PRIV;
        return SNMP_OK;
    }
    const snmp_v3_state_t& st = msg->v3;
    // Without decoded state there is no request to reply to.
    if (st.valid == 0) {
        return SNMP_ERR_BAD_ARG;
    }
    o->user_name = st.user_name;
    o->user_name_len = st.user_name_len;
    o->max_size = std::min(st.msg_max_size, OUR_MAX_MSG_SIZE);
    o->context_name = st.context_name.data();
    o->context_name_len = st.context_name_len;
    if (msg->pdu.type == SNMP_PDU_REPORT) {
        // RFC 3414 3.1.1: Reports go unauthenticated, except notInTimeWindow (3.2.7 a), which
        // the manager must be able to trust to resynchronise.
        o->level = st.report == SNMP_USM_STAT_NOT_IN_TIME_WINDOWS ? SNMP_USM_LEVEL_AUTH
                                                                  : SNMP_USM_LEVEL_NOAUTH;
        return SNMP_OK;
    }
    // A reply other than a Report uses the request's own level.
    o->level = st.msg_flags & SNMP_USM_LEVEL_PRIV;
    // An empty contextEngineID in the request keeps the local engine ID set above.
    if (st.context_engine_id_len != 0) {
        o->context_engine_id = st.context_engine_id.data();
        o->context_engine_id_len = st.context_engine_id_len;
    }
    return SNMP_OK;
}

// Encrypts the ScopedPDU just written (the last plain_len bytes in front of the writer's
// position) in place, padded to the cipher's block, and wraps it in an OCTET STRING.
void encrypt_scoped_pdu(snmp_ber_writer_t* w, std::uint16_t plain_len,
                        const snmp_v3_user_view_t& user, const snmp_v3_engine_t& engine,
                        snmp_usm_sec_params_t* sp)
{
    const std::size_t cipher_len = snmp_usm_cipher_len(user.priv_proto, plain_len);
    // For an unknown protocol cipher_len is 0 and pad wraps around, but the cipher_len == 0 test
    // below rejects that case before pad is used.
    const std::size_t pad = cipher_len - plain_len;
    if (w->rc != SNMP_OK) {
        return;
    }
    // pad must fit in the room still free in front of the writer's position.
    if (cipher_len == 0 || pad > w->pos || cipher_len > UINT16_MAX) {
        w->rc = SNMP_ERR_BUF_TOO_SMALL;
        return;
    }
    // The padding follows the plaintext, so the plaintext moves forward by its size.
    std::uint8_t* plain = w->start + w->pos;
    // The writer grows towards the start, so moving the plaintext pad bytes down leaves pad bytes
    // after it inside data for the cipher to fill; e.g. pos 200, plain_len 45, pad 3 moves
    // 200..244 to 197..241, with data spanning 197..244.
    w->pos = static_cast<std::uint16_t>(w->pos - pad);
    std::memmove(w->start + w->pos, plain, plain_len);
    const std::span<std::uint8_t> data(w->start + w->pos, cipher_len);
    // salt aliases sp->priv_params, so the salt made here is what the security parameters carry;
    // this is why msgData is written before them.
    const auto salt = std::span<std::uint8_t, SNMP_USM_SALT_LEN>(sp->priv_params);
    std::size_t enc_len = 0;
    const std::span<const std::uint8_t> key(user.keys.priv_key.data(), user.keys.priv_key_len);
    // plain is the first plain_len bytes of data, so the message is encrypted in place.
    if (snmp_usm_next_salt(user.priv_proto, engine.engine_boots, salt) != SNMP_USM_OK ||
        snmp_usm_encrypt(user.priv_proto, key, engine.engine_boots, engine.engine_time, salt,
                         data.first(plain_len), data, &enc_len) != SNMP_USM_OK) {
        agent_log(LOG_LEVEL_ERROR, "snmp_v3_encode_message：加密失败");
        // The error stays in w->rc, so snmp_v3_encode_message fails.
        w->rc = SNMP_ERR_BAD_ARG;
        return;
    }
    sp->priv_params_len = SNMP_USM_SALT_LEN;
    // The OCTET STRING header is written in front of the ciphertext, completing msgData.
    snmp_ber_write_header(w, SNMP_TYPE_OCTET_STRING, static_cast<std::uint16_t>(enc_len));
}

// msgData: the plaintext ScopedPDU, or its encryption wrapped in an OCTET STRING.
void write_msg_data(snmp_ber_writer_t* w, const snmp_msg_t* msg, const outgoing& o,
                    const snmp_v3_user_view_t& user, const snmp_v3_engine_t& engine,
                    snmp_usm_sec_params_t* sp)
{
    // The writer goes backwards, so the ScopedPDU's elements are written in reverse: PDU,
    // contextName, then contextEngineID.
    const std::uint16_t mark = snmp_ber_written(w);
    snmp_ber_write_pdu(w, &msg->pdu, SNMP_VERSION_3);
    snmp_ber_write_element(w, SNMP_TYPE_OCTET_STRING, o.context_name, o.context_name_len);
    snmp_ber_write_element(w, SNMP_TYPE_OCTET_STRING, o.context_engine_id, o.context_engine_id_len);
    snmp_ber_write_header(w, SNMP_TYPE_SEQUENCE,
                          static_cast<std::uint16_t>(snmp_ber_written(w) - mark));
    if ((o.level & SNMP_USM_FLAG_PRIV) != 0) {
        // The size passed includes the SEQUENCE header just written; the whole ScopedPDU is what
        // gets encrypted.
        encrypt_scoped_pdu(w, static_cast<std::uint16_t>(snmp_ber_written(w) - mark), user, engine,
                           sp);
    }
}

// msgGlobalData: msgID, msgMaxSize, msgFlags, msgSecurityModel.
void write_header_data(snmp_ber_writer_t* w, const snmp_msg_t* msg, std::uint8_t flags)
{
    // Fields are written in reverse order: model, flags, max size, then msgID.
    const std::uint16_t mark = snmp_ber_written(w);
    snmp_ber_write_integer(w, static_cast<std::int32_t>(SNMP_USM_SECURITY_MODEL));
    snmp_ber_write_element(w, SNMP_TYPE_OCTET_STRING, &flags, 1);
    // Always our own limit, not the manager's.
    snmp_ber_write_integer(w, static_cast<std::int32_t>(OUR_MAX_MSG_SIZE));
    // Masked to 31 bits so the INTEGER is never negative; decode_v3 rejects negative msgIDs.
    snmp_ber_write_integer(w, static_cast<std::int32_t>(msg->msg_id & 0x7FFFFFFFu));
    snmp_ber_write_header(w, SNMP_TYPE_SEQUENCE,
                          static_cast<std::uint16_t>(snmp_ber_written(w) - mark));
}

} // namespace

void snmp_v3_init(const snmp_v3_hooks_t* hooks)
{
    // Null hooks clear the stored hooks and unregister v3 processing from the codec.
    if (hooks == nullptr) {
        g_v3_hooks = snmp_v3_hooks_t{};
        snmp_ber_set_v3_processing(nullptr);
        return;
    }
    g_v3_hooks = *hooks;
    // Static so the pointer handed to the codec stays valid after return.
    static const snmp_v3_processing_t processing{snmp_v3_decode_message, snmp_v3_encode_message};
    snmp_ber_set_v3_processing(&processing);
}

namespace
{

// Framing, security and the ScopedPDU; codes as snmp_v3_decode_message, but a malformed
// element keeps its own code.
std::int32_t decode_v3(const std::uint8_t* in, std::uint16_t length, snmp_msg_t* msg,
                       std::uint16_t* used)
{
    snmp_v3_state_t& st = msg->v3;
    snmp_ber_reader_t top = snmp_ber_reader(in, length);
    snmp_ber_reader_t whole{};
    std::int32_t version = 0;
    // The outer SEQUENCE must fill the input exactly; read_end on top rejects trailing bytes.
    std::int32_t rc = snmp_ber_read_enter(&top, SNMP_TYPE_SEQUENCE, &whole);
    if (rc == SNMP_OK) {
        rc = snmp_ber_read_end(&top); // nothing after the message
    }
    if (rc == SNMP_OK) {
        rc = snmp_ber_read_integer(&whole, &version);
    }
    if (rc != SNMP_OK) {
        return rc;
    }
    // Passed out unchanged by snmp_v3_decode_message so the codec can tell a wrong version from
    // garbage.
    if (version != SNMP_VERSION_3) {
        return SNMP_ERR_VERSION;
    }
    msg->version = SNMP_VERSION_3;
    header_data hd{};
    std::span<const std::uint8_t> sp_bytes;
    rc = decode_header_data(&whole, &hd);
    if (rc == SNMP_OK) {
        rc = snmp_ber_read_octets(&whole, &sp_bytes);
    }
    if (rc != SNMP_OK) {
        return rc;
    }
    // flags[0] is read even when flags_len is wrong, but that case is rejected below, as is
    // privacy without authentication: flags & 0x03 == 0x02.
    const std::uint8_t flags = hd.flags[0];
    // RFC 3412 7.2 steps 3 and 5: malformed headers and unknown models are dropped unanswered.
    if (hd.msg_id < 0 || hd.max_size < static_cast<std::int32_t>(SNMP_V3_MIN_MSG_SIZE) ||
        hd.flags_len != 1 || hd.model != static_cast<std::int32_t>(SNMP_USM_SECURITY_MODEL) ||
        (flags & SNMP_USM_LEVEL_PRIV) == SNMP_USM_FLAG_PRIV) {
        agent_log_limited(
            LOG_CAUSE_UNDECODABLE, LOG_LEVEL_WARN,
            "snmp_v3_decode_message：消息头无效（msgID=%d，最大长度=%d，安全模型=%d），丢弃",
            hd.msg_id, hd.max_size, hd.model);
        return SNMP_V3_ERR_DROP;
    }
    // sp_pos is the byte offset of the security parameters' content from the message start.
    received_t rx{std::span(in, top.pos), static_cast<std::uint16_t>(sp_bytes.data() - in), {}};
    // Its error codes reach snmp_v3_decode_message, which turns them into SNMP_ERR_PARSE.
    rc = snmp_usm_decode_sec_params(sp_bytes, &rx.sp);
    if (rc != SNMP_USM_OK) {
        return rc;
    }
    const snmp_usm_sec_params_t& sp = rx.sp;
    msg->msg_id = static_cast<std::uint32_t>(hd.msg_id);
    msg->msg_hdr_byte = flags;
    msg->auth_engine_boots = sp.engine_boots;
    msg->auth_engine_time = sp.engine_time;
    msg->auth_engine_id_len = sp.engine_id_len;
    std::copy_n(sp.engine_id.begin(), sp.engine_id_len, msg->auth_engine_id.begin());
    // Set before the security checks so a Report can still be built and addressed for a message
    // that fails them.
    st.valid = 1;
    st.msg_flags = flags;
    st.msg_max_size = static_cast<std::uint32_t>(hd.max_size);
    st.user_name = sp.user_name;
    st.user_name_len = sp.user_name_len;

    const bool encrypted = (flags & SNMP_USM_FLAG_PRIV) != 0;
    std::span<const std::uint8_t> cipher;
    snmp_ber_reader_t scoped{};
    // An encrypted msgData is an OCTET STRING, a plain one a SEQUENCE; either must be the last
    // element.
    rc = encrypted ? snmp_ber_read_octets(&whole, &cipher)
                   : snmp_ber_read_enter(&whole, SNMP_TYPE_SEQUENCE, &scoped);
    if (rc == SNMP_OK) {
        rc = snmp_ber_read_end(&whole);
    }
    if (rc != SNMP_OK) {
        return rc;
    }
    // A plaintext ScopedPDU is read first so that a Report can echo its request-id.
    const std::int32_t scoped_rc = encrypted ? SNMP_OK : decode_scoped_pdu(scoped, msg);
    // Zeroed first, so the wipe below is defined even when no user was found.
    snmp_v3_user_view_t user{};
    // A failed check overrides the plaintext ScopedPDU's own decode result.
    rc = check_security(rx, &st, &user);
    if (rc == SNMP_OK && encrypted) {
        rc = decrypt_scoped_pdu(cipher, sp, user, msg);
    } else if (rc == SNMP_OK) {
        rc = scoped_rc;
    }
    // Example: a user configured for authPriv (0x03) sending a Report at authNoPriv (0x01) has 1 <
    // 3, so the Report is dropped.
    if (rc == SNMP_OK && msg->pdu.type == SNMP_PDU_REPORT &&
        (flags & SNMP_USM_LEVEL_PRIV) < st.user_level) {
        // What a Report tells about engines is believed only from a user at its full level.
        agent_log(LOG_LEVEL_WARN, "snmp_v3_decode_message：Report 安全级别不足，丢弃（用户=%s）",
                  agent_log_escape(sp.user_name.data(), sp.user_name_len).text.data());
        rc = SNMP_V3_ERR_DROP;
    }
    mbedtls_platform_zeroize(&user, sizeof(user)); // key copies do not outlive the call
    // used is set only when the PDU is usable.
    if (rc == SNMP_OK || rc == SNMP_ERR_TOO_MANY_VARBINDS) {
        *used = top.pos;
    }
    return rc;
}

} // namespace

std::int32_t snmp_v3_decode_message(const std::uint8_t* in, std::uint16_t length, snmp_msg_t* msg,
                                    std::uint16_t* used)
{
    if (in == nullptr || msg == nullptr || used == nullptr) {
        return SNMP_ERR_BAD_ARG;
    }
    // Reset on every call so no valid flag or report from an earlier message survives.
    msg->v3 = snmp_v3_state_t{};
    const std::int32_t rc = decode_v3(in, length, msg, used);
    // Every other code, malformed elements included, collapses to SNMP_ERR_PARSE.
    switch (rc) {
    case SNMP_OK:
    case SNMP_ERR_VERSION:
    case SNMP_ERR_TOO_MANY_VARBINDS:
    case SNMP_V3_ERR_REPORT:
    case SNMP_V3_ERR_DROP:
        return rc;
    default:
        return SNMP_ERR_PARSE;
    }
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
    // noAuthNoPriv never looks up the user, and user stays zeroed; otherwise the user must exist
    // and be configured for every requested bit.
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
    // Without authentication auth_params_len stays 0, so no MAC field is reserved.
    if ((o.level & SNMP_USM_FLAG_AUTH) != 0) {
        sp.auth_params_len = snmp_usm_auth_mac_len(user.auth_proto);
    }
    // REPORTABLE is set only for confirmed-class PDUs.
    const std::uint8_t flags = static_cast<std::uint8_t>(
        o.level | (snmp_pdu_is_confirmed_class(msg->pdu.type) ? SNMP_USM_FLAG_REPORTABLE : 0));

    // Backwards: msgData first, whose encryption fills the salt the security parameters carry.
    // A message larger than the manager accepts does not fit.
    snmp_ber_writer_t w = snmp_ber_writer(
        out, static_cast<std::uint16_t>(std::min<std::uint32_t>(capacity, o.max_size)));
    // msgData first, then its security parameters, header data, version and outer SEQUENCE, each
    // in front of the last.
    write_msg_data(&w, msg, o, user, engine, &sp);
    // Marks the written size so the OCTET STRING wrapping the security parameters gets their exact
    // length.
    const std::uint16_t sp_mark = snmp_ber_written(&w);
    snmp_usm_write_sec_params(&w, &sp);
    snmp_ber_write_header(&w, SNMP_TYPE_OCTET_STRING,
                          static_cast<std::uint16_t>(snmp_ber_written(&w) - sp_mark));
    write_header_data(&w, msg, flags);
    snmp_ber_write_integer(&w, SNMP_VERSION_3);
    // The outer SEQUENCE's length is everything written so far.
    snmp_ber_write_header(&w, SNMP_TYPE_SEQUENCE, snmp_ber_written(&w));
    rc = w.rc;
    const std::uint16_t len = snmp_ber_written(&w);
    if (rc == SNMP_OK) {
        // The finished message sits at out + w.pos; it is moved to the start of out.
        std::memmove(out, out + w.pos, len);
    }
    if (rc == SNMP_OK && (o.level & SNMP_USM_FLAG_AUTH) != 0) {
        const std::span<const std::uint8_t> key(user.keys.auth_key.data(), user.keys.auth_key_len);
        // The MAC's distance from the end is unchanged by the move: len 150 with mac_from_end 70
        // puts it at offset 80; signing comes last because the MAC covers the whole message.
        if (snmp_usm_auth_sign(user.auth_proto, key, std::span(out, len),
                               static_cast<std::size_t>(len - sp.mac_from_end)) != SNMP_USM_OK) {
            rc = SNMP_ERR_BAD_ARG;
        }
    }
    // Wiped on every path that looked up a user, success or failure.
    mbedtls_platform_zeroize(&user, sizeof(user)); // key copies do not outlive the call
    if (rc != SNMP_OK) {
        agent_log(LOG_LEVEL_ERROR, "snmp_v3_encode_message：v3 消息编码失败，错误码:%d", rc);
        return rc;
    }
    *length = len;
    return SNMP_OK;
}

std::int32_t snmp_v3_build_report(snmp_msg_t* msg)
{
    // A Report needs a decoded message with a recorded USM failure.
    if (msg == nullptr || msg->v3.valid == 0 || msg->v3.report == 0) {
        return SNMP_ERR_BAD_ARG;
    }
    msg->version = SNMP_VERSION_3;
    // The request's PDU is replaced by one varbind: the failed counter's instance and its value,
    // e.g. report 2 gives 1.3.6.1.6.3.15.1.1.2.0, notInTimeWindows.
    msg->pdu = snmp_pdu_t{};
    msg->pdu.type = SNMP_PDU_REPORT;
    msg->pdu.request_id = msg->v3.request_id;
    msg->pdu.varbind_count = 1;
    snmp_varbind_t& vb = msg->pdu.varbinds[0];
    vb.oid = snmp_usm_stats_oid(msg->v3.report, true);
    vb.type = SNMP_TYPE_COUNTER32;
    vb.value.uint32 = snmp_usm_stats_get(msg->v3.report);
    return SNMP_OK;
}

bool snmp_v3_access_allowed(const snmp_msg_t* msg)
{
    // Granted only for a decoded message whose level is at least the user's configured one; a user
    // at authNoPriv (0x01) sending noAuthNoPriv (0) is refused.
    return msg != nullptr && msg->v3.valid != 0 &&
           (msg->v3.msg_flags & SNMP_USM_LEVEL_PRIV) >= msg->v3.user_level;
}

bool snmp_v3_engine_second_elapsed()
{
    // Each call counts one tick; when the count reaches 1000, e.g. a call that finds 999, the
    // counter is reset to 0 and true is returned.
    if (g_v3_ms_ticks.fetch_add(1, std::memory_order_relaxed) + 1 < MS_PER_SECOND) {
        return false;
    }
    g_v3_ms_ticks.store(0, std::memory_order_relaxed);
    return true;
}
