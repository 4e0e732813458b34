// NMS addressing and the whitelist, with the one reader and writer of dotted IPv4 text.
#include "transport/trans_internal.h"

#include "platform/agent_log.h"
#include "platform/platform.h"

#include <climits>
#include <cstdio>

namespace
{

constexpr std::uint8_t LOOPBACK_IP[TRANS_IPV4_LEN] = {127, 0, 0, 1};
constexpr int IPV4_PART_MAX = 255;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// One number of dotted text: with blanks_and_sign, white space and a sign first, as "%d" reads.
// Saturates instead of overflowing; false when no digit is found.
bool read_number(const char*& p, bool blanks_and_sign, int& value)
{
    bool negative = false;
    if (blanks_and_sign) {
        // The characters skipped are space, tab, newline, vertical tab, form feed and carriage
        // return, the set isspace has in the C locale.
        while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
            ++p;
        }
        if (*p == '+' || *p == '-') {
            negative = *p == '-';
            ++p;
        }
    }
    // A sign with no digit after it reads as no number, with p already moved past the blanks and
    // the sign.
    if (!is_digit(*p)) {
        return false;
    }
    long long acc = 0;
    for (; is_digit(*p); ++p) {
        // Digits past INT_MAX are still consumed but no longer added, so the long long cannot
        // overflow: '99999999999' moves p past all eleven digits and reads INT_MAX.
        if (acc <= INT_MAX) {
            acc = acc * 10 + (*p - '0');
        }
    }
    if (negative) {
        acc = -acc;
    }
    // A negative value is clamped the same way, so '-99999999999' reads INT_MIN.
    value = static_cast<int>(acc > INT_MAX ? INT_MAX : (acc < INT_MIN ? INT_MIN : acc));
    return true;
}

bool is_byte(int part)
{
    // The unsigned cast turns any negative part into a huge value, so one comparison keeps exactly
    // 0 to 255.
    return static_cast<unsigned>(part) <= static_cast<unsigned>(IPV4_PART_MAX);
}

// The piece of text starting at `start` that holds more than digits, up to the next '.'.
trans_ip_text_t not_decimal(const char* text, const char* start)
{
    // piece_at is an offset from the start of the whole text. In '10.0x.1.2' the second piece
    // starts at 3 and, ending at the next dot, is 2 characters long.
    const char* end = start;
    while (*end != '\0' && *end != '.') {
        ++end;
    }
    trans_ip_text_t found{};
    found.status = TRANS_IP_TEXT_NOT_DECIMAL;
    found.piece_at = static_cast<std::size_t>(start - text);
    found.piece_len = static_cast<std::size_t>(end - start);
    return found;
}

trans_ip_text_t bad_part(int part)
{
    trans_ip_text_t found{};
    found.status = TRANS_IP_TEXT_BAD_PART;
    found.bad_part = part;
    return found;
}

} // namespace

void trans_log_ip(std::uint32_t level, const char* prefix, const std::uint8_t ip[TRANS_IPV4_LEN],
                  const char* suffix)
{
    // The formatted text lives in a temporary that lasts until agent_log returns.
    agent_log(level, "%s %s%s", prefix, trans_ip_format(ip).text, suffix);
}

trans_ip_str_t trans_ip_format(const std::uint8_t ip[TRANS_IPV4_LEN])
{
    // Zero-initialized, so a null ip yields an empty string; snprintf stays inside the buffer.
    trans_ip_str_t out{};
    if (ip != nullptr) {
        std::snprintf(out.text, sizeof(out.text), "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    }
    return out;
}

// Reads four numbers separated by dots, with syntax choosing how strict to be. out is written only
// when all four are read and each is 0 to 255, so on any failure it keeps its previous contents.
trans_ip_text_t trans_ip_parse(const char* text, std::uint8_t out[TRANS_IPV4_LEN],
                               const trans_ip_syntax_t& syntax)
{
    const trans_ip_text_t unread{};
    if (text == nullptr || out == nullptr) {
        return unread;
    }
    int parts[TRANS_IPV4_LEN] = {};
    const char* p = text;
    for (std::size_t i = 0; i < TRANS_IPV4_LEN; ++i) {
        if (syntax.skip_empty_pieces) {
            // Runs of dots before each piece are skipped, leading ones too: '..10..0.1.2' reads
            // 10, 0, 1, 2.
            while (*p == '.') {
                ++p;
            }
        } else if (i > 0 && *p++ != '.') {
            return unread;
        }
        const char* start = p;
        const bool read = read_number(p, syntax.blanks_and_sign, parts[i]);
        // This is checked before the read result. A piece holding a non-digit, such as '0x' or
        // 'a', is reported as not decimal rather than unread; only an empty piece, as in '1..2',
        // is unread.
        if (syntax.whole_pieces && *p != '\0' && *p != '.') {
            return not_decimal(text, start);
        }
        if (!read) {
            return unread;
        }
        // With whole_pieces, the first part out of range is reported at once, before later pieces
        // are read.
        if (syntax.whole_pieces && !is_byte(parts[i])) {
            return bad_part(parts[i]);
        }
    }
    if (syntax.nothing_after && *p != '\0') {
        return unread;
    }
    for (const int part : parts) {
        if (!is_byte(part)) {
            return bad_part(part);
        }
    }
    for (std::size_t i = 0; i < TRANS_IPV4_LEN; ++i) {
        out[i] = static_cast<std::uint8_t>(parts[i]);
    }
    trans_ip_text_t found{};
    found.status = TRANS_IP_TEXT_OK;
    return found;
}

trans_ip_text_t trans_ip_text_to_bytes(const char* text, std::uint8_t out[TRANS_IPV4_LEN])
{
    return trans_ip_parse(text, out, TRANS_IP_SYNTAX_SCAN);
}

// Parses with the scan syntax and logs either the text or the part out of range. Returns 0 for an
// unread text or a part out of range.
std::uint8_t ip_str_to_bytes(const char* text, std::uint8_t out[TRANS_IPV4_LEN])
{
    const trans_ip_text_t found = trans_ip_parse(text, out, TRANS_IP_SYNTAX_SCAN);
    if (found.status == TRANS_IP_TEXT_UNREAD) {
        agent_log(LOG_LEVEL_ERROR, "ip_str_to_bytes: 解析IP失败 - %s", text != nullptr ? text : "");
        return 0;
    }
    if (found.status == TRANS_IP_TEXT_BAD_PART) {
        agent_log(LOG_LEVEL_ERROR, "ip_str_to_bytes: IP段无效 - %d", found.bad_part);
        return 0;
    }
    agent_log(LOG_LEVEL_DEBUG, "ip_str_to_bytes: 转换成功 - %s", text);
    return 1;
}

void trans_set_default_nms_ip(trans_ctx_t* ctx, const std::uint8_t ip[TRANS_IPV4_LEN])
{
    if (ctx == nullptr || ip == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_set_default_nms_ip: 无效参数");
        return;
    }
    {
        // Written under the guard that trans_get_nms_ip also holds while it chooses between the
        // current and default address. The log line runs after the guard is released.
        platform_irq_guard guard;
        trans_ip_copy(ctx->default_nms_ip, ip);
    }
    trans_log_ip(LOG_LEVEL_INFO, "trans_set_default_nms_ip: 设置默认NMS IP", ip);
}

const std::uint8_t* trans_get_nms_ip(trans_ctx_t* ctx)
{
    if (ctx == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_get_nms_ip: 无效参数");
        return nullptr;
    }
    // The choice and the copy happen under one guard, so the view never mixes a current and a
    // default address.
    bool current = false;
    {
        platform_irq_guard guard;
        current = ctx->nms_valid != 0;
        // The returned pointer is into ctx->nms_ip_view, which each call overwrites; a caller
        // keeping the address must copy it.
        trans_ip_copy(ctx->nms_ip_view, current ? ctx->nms_ip : ctx->default_nms_ip);
    }
    trans_log_ip(LOG_LEVEL_DEBUG,
                 current ? "trans_get_nms_ip: 获取当前NMS IP" : "trans_get_nms_ip: 获取默认NMS IP",
                 ctx->nms_ip_view);
    return ctx->nms_ip_view;
}

// Gives the current NMS address and port only. Unlike trans_get_nms_ip it never falls back to the
// default, and it returns 0 while nms_valid is 0.
std::uint8_t trans_get_nms_addr(trans_ctx_t* ctx, trans_peer_t* out)
{
    if (ctx == nullptr || out == nullptr) {
        return 0;
    }
    // The guard lasts until the return, so ip and port are read as one pair.
    platform_irq_guard guard;
    if (ctx->nms_valid == 0) {
        return 0;
    }
    trans_ip_copy(out->ip, ctx->nms_ip);
    out->port = ctx->nms_port;
    return 1;
}

void trans_set_nms_addr(trans_ctx_t* ctx, const trans_peer_t* peer)
{
    if (ctx == nullptr || peer == nullptr) {
        return;
    }
    {
        platform_irq_guard guard;
        trans_ip_copy(ctx->nms_ip, peer->ip);
        ctx->nms_port = peer->port;
        // Marks the address valid, so trans_get_nms_ip and trans_get_nms_addr use it instead of
        // the default. trans_forget_nms_locked clears it again.
        ctx->nms_valid = 1;
    }
    agent_log(LOG_LEVEL_DEBUG, "trans_set_nms_addr: 更新NMS地址 %s:%d",
              trans_ip_format(peer->ip).text, peer->port);
}

const std::uint8_t* trans_get_local_ip(trans_ctx_t* ctx)
{
    if (ctx == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_get_local_ip: 无效参数");
        return nullptr;
    }
    trans_log_ip(LOG_LEVEL_DEBUG, "trans_get_local_ip: 获取本地IP", ctx->local_ip);
    // The pointer is to the live field and is read without the guard.
    return ctx->local_ip;
}

void trans_set_nms_whitelist(trans_ctx_t* ctx, const std::uint8_t list[][TRANS_IPV4_LEN],
                             std::uint8_t count)
{
    // A null list is allowed only with count 0, which empties the whitelist.
    if (ctx == nullptr || (list == nullptr && count > 0)) {
        agent_log(LOG_LEVEL_ERROR, "trans_set_nms_whitelist: 无效参数");
        return;
    }
    // Entries beyond TRANS_WHITELIST_MAX are dropped.
    const std::size_t copied = count < TRANS_WHITELIST_MAX ? count : TRANS_WHITELIST_MAX;
    std::uint8_t installed = 0;
    {
        // The receive thread may be checking senders against the list while it changes.
        platform_irq_guard guard;
        // A list equal to the installed one returns early, without any log lines.
        if (count == ctx->whitelist_count) {
            bool same = true;
            for (std::size_t i = 0; i < copied && same; ++i) {
                same = trans_ip_equal(list[i], ctx->whitelist[i]);
            }
            if (same) {
                return;
            }
        }
        for (std::size_t i = 0; i < copied; ++i) {
            trans_ip_copy(ctx->whitelist[i], list[i]);
        }
        ctx->whitelist_count = static_cast<std::uint8_t>(copied);
        installed = ctx->whitelist_count;
    }
    // Logged after the guard is released, from the caller's list, whose first entries are the
    // installed ones.
    for (std::size_t i = 0; i < installed; ++i) {
        trans_log_ip(LOG_LEVEL_DEBUG, "trans_set_nms_whitelist: 添加白名单IP", list[i]);
    }
    agent_log(LOG_LEVEL_INFO, "trans_set_nms_whitelist: 白名单设置完成 [数量:%d]", installed);
}

// Returns 1 for an admitted sender: any sender when the list is empty, loopback whenever it is not
// empty, and otherwise only listed addresses. The verdict is reached under the guard and logged
// after it.
std::uint8_t ip_in_whitelist(trans_ctx_t* ctx, const std::uint8_t ip[TRANS_IPV4_LEN])
{
    if (ctx == nullptr || ip == nullptr) {
        return 0;
    }
    enum class verdict { empty, loopback, listed, rejected };
    verdict v = verdict::rejected;
    {
        platform_irq_guard guard;
        if (ctx->whitelist_count == 0) {
            v = verdict::empty;
        } else if (trans_ip_equal(ip, LOOPBACK_IP)) {
            v = verdict::loopback;
        } else {
            // The stored count is clamped to the table size before indexing.
            const std::size_t n = ctx->whitelist_count < TRANS_WHITELIST_MAX ? ctx->whitelist_count
                                                                             : TRANS_WHITELIST_MAX;
            for (std::size_t i = 0; i < n && v == verdict::rejected; ++i) {
                if (trans_ip_equal(ip, ctx->whitelist[i])) {
                    v = verdict::listed;
                }
            }
        }
    }
    switch (v) {
    case verdict::empty:
        agent_log(LOG_LEVEL_DEBUG, "ip_in_whitelist: 白名单为空，允许所有IP");
        return 1;
    case verdict::loopback:
        agent_log(LOG_LEVEL_DEBUG, "ip_in_whitelist: 允许回环地址 127.0.0.1");
        return 1;
    case verdict::listed:
        trans_log_ip(LOG_LEVEL_DEBUG, "ip_in_whitelist: 允许IP", ip);
        return 1;
    case verdict::rejected:
        break;
    }
    // Rejections go through the limited logger under their own cause.
    agent_log_limited(LOG_CAUSE_WHITELIST, LOG_LEVEL_WARN,
                      "ip_in_whitelist: 拒绝IP %s（不在白名单）", trans_ip_format(ip).text);
    return 0;
}
