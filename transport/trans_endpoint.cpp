// Endpoint records: initialisation and reset, the send entry point with its one-shot recovery,
// the data-arrival handlers and the obsolete send wrappers.
#include "transport/trans_internal.h"

#include "platform/agent_log.h"
#include "platform/platform.h"

#include <cerrno>

// Zero-initialised, each endpoint record starts as the idle endpoint: state TRANS_STATE_IDLE, no
// socket resources and an empty queue.
trans_ctx_t eth_trans_ctx{};
trans_ctx_t es_trans_ctx{};
const std::uint16_t g_fallback_ports[TRANS_FALLBACK_PORT_COUNT] = {161,   1610,  10161,
                                                                   20161, 30161, 40161};

namespace
{

// Destination of legacy_send while no NMS sender is known.
constexpr std::uint8_t BROADCAST_IP[TRANS_IPV4_LEN] = {255, 255, 255, 255};
constexpr std::uint16_t LEGACY_PORT = 161;

// The open send batch of this thread, if any, and the one batch buffer: only the main loop
// opens a batch, so one buffer serves.
thread_local trans_ctx_t* t_batch_ctx = nullptr;
// Holds at most TRANS_TX_BATCH datagrams; t_batch_ctx says which endpoint, if any, the calling
// thread is batching for.
trans_tx_batch_t g_tx_batch{};

// Private endpoints of trans_send_eth and trans_send_es, initialised on their first send and kept
// ready afterwards.
trans_ctx_t g_legacy_eth_ctx{};
trans_ctx_t g_legacy_es_ctx{};

// What trans_init keeps of an endpoint: written before the endpoint is initialised.
struct kept_fields_t {
    std::uint32_t ip_mode;
    std::uint8_t local_ip[TRANS_IPV4_LEN];
    std::uint8_t gateway[TRANS_IPV4_LEN];
    std::uint8_t netmask[TRANS_IPV4_LEN];
    std::uint8_t dhcp_active;
    std::uint8_t default_nms_ip[TRANS_IPV4_LEN];
};

// Copies the IP configuration and default NMS address, which are set before trans_init runs and so
// must survive its clearing of the record.
kept_fields_t kept_fields_of(const trans_ctx_t& ctx)
{
    kept_fields_t kept{};
    kept.ip_mode = ctx.ip_mode;
    trans_ip_copy(kept.local_ip, ctx.local_ip);
    trans_ip_copy(kept.gateway, ctx.gateway);
    trans_ip_copy(kept.netmask, ctx.netmask);
    kept.dhcp_active = ctx.dhcp_active;
    trans_ip_copy(kept.default_nms_ip, ctx.default_nms_ip);
    return kept;
}

// Clears the endpoint in place (no whole-context temporary: a context is over 8 KB) and puts the
// kept fields back.
void clear_endpoint(trans_ctx_t& ctx, const kept_fields_t& kept)
{
    // Everything else starts at zero, including the hw pointer, the queue, the whitelist and the
    // learned NMS address.
    std::memset(&ctx, 0, sizeof(ctx));
    ctx.ip_mode = kept.ip_mode;
    trans_ip_copy(ctx.local_ip, kept.local_ip);
    trans_ip_copy(ctx.gateway, kept.gateway);
    trans_ip_copy(ctx.netmask, kept.netmask);
    ctx.dhcp_active = kept.dhcp_active;
    trans_ip_copy(ctx.default_nms_ip, kept.default_nms_ip);
}

struct irq_texts_t {
    const char* invalid;
    const char* handling;
    const char* enqueue_failed;
};

// Validates the arrival, queues it with its sender so that a reply can reach that station, and
// only then calls the callback. A datagram the queue refuses is logged and the callback never sees
// it.
void irq_handler(trans_ctx_t* ctx, const std::uint8_t* data, std::uint16_t len,
                 const std::uint8_t* src_ip, std::uint16_t src_port, std::uint32_t type,
                 const irq_texts_t& texts)
{
    if (ctx == nullptr || data == nullptr || len == 0 || src_ip == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "%s", texts.invalid);
        return;
    }
    agent_log(LOG_LEVEL_DEBUG, "%s [长度:%d]", texts.handling, len);
    trans_peer_t from{};
    trans_ip_copy(from.ip, src_ip);
    from.port = src_port;
    if (trans_queue_enqueue(&ctx->rx_queue, data, len, &from) == 0) {
        agent_log(LOG_LEVEL_WARN, "%s", texts.enqueue_failed);
        return;
    }
    if (ctx->rx_callback != nullptr) {
        ctx->rx_callback(type, data, len);
    }
}

std::uint8_t legacy_send(trans_ctx_t& ctx, std::uint32_t type, const std::uint8_t* data,
                         std::uint16_t len, const char* init_fail_msg, bool to_nms)
{
    if (ctx.state != TRANS_STATE_READY) {
        if (trans_init(type, LEGACY_PORT, nullptr, &ctx) == 0) {
            agent_log(LOG_LEVEL_ERROR, "%s", init_fail_msg);
            return 0;
        }
        trans_start(&ctx);
    }
    if (!to_nms) {
        return trans_send(&ctx, data, len, nullptr, LEGACY_PORT);
    }
    trans_peer_t dst{};
    if (trans_get_nms_addr(&ctx, &dst) == 0) {
        trans_ip_copy(dst.ip, BROADCAST_IP);
        dst.port = LEGACY_PORT;
    }
    return trans_send(&ctx, data, len, dst.ip, dst.port);
}

} // namespace

// Rejects a type other than TRANS_ETH or TRANS_ES, port 0 or a null context before touching the
// record. On success the state is TRANS_STATE_READY, and trans_send accepts nothing in any other
// state.
std::uint8_t trans_init(std::uint32_t type, std::uint16_t port, trans_rx_callback_t rx_callback,
                        trans_ctx_t* ctx)
{
    if (type > TRANS_ES || port == 0 || ctx == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_init: 无效参数 [type=%d, port=%d]",
                  static_cast<int>(type), port);
        return 0;
    }
    // The IP configuration and the default NMS address are written before the endpoint starts.
    clear_endpoint(*ctx, kept_fields_of(*ctx));
    ctx->type = type;
    ctx->port = port;
    ctx->rx_callback = rx_callback;
    {
        platform_irq_guard guard;
        // Resets the ring under the platform guard, as the _locked queue functions require.
        trans_queue_clear_locked(ctx->rx_queue);
    }
    agent_log(LOG_LEVEL_DEBUG, "trans_queue_init: 队列初始化完成");
    ctx->whitelist_count = 0;
    agent_log(LOG_LEVEL_INFO, "trans_init: 开始传输层初始化 [类型:%d, 端口:%d]",
              static_cast<int>(type), port);
    // A failed socket setup leaves the state TRANS_STATE_HW_FAILED, not idle, so the endpoint
    // refuses every send.
    if (trans_hw_init(ctx) == 0) {
        ctx->state = TRANS_STATE_HW_FAILED;
        agent_log(LOG_LEVEL_FATAL, "trans_init: 硬件初始化失败");
        return 0;
    }
    ctx->state = TRANS_STATE_READY;
    agent_log(LOG_LEVEL_INFO, "trans_init: 传输层初始化完成 [类型:%d, 端口:%d]",
              static_cast<int>(type), port);
    return 1;
}

std::uint8_t trans_cfg_trans(std::uint32_t type, std::uint16_t port, trans_ctx_t* ctx)
{
    return trans_init(type, port, nullptr, ctx);
}

std::uint8_t trans_reset(trans_ctx_t* ctx)
{
    if (ctx == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_reset: 无效参数");
        return 0;
    }
    agent_log(LOG_LEVEL_INFO, "trans_reset: 开始传输层重置");
    // Read after the stop: until the receive thread has ended, its own reset may move the port.
    trans_stop(ctx);
    // Taken before trans_init, which clears the record and would otherwise lose the type, port and
    // callback.
    const std::uint32_t type = ctx->type;
    const std::uint16_t port = ctx->port;
    const trans_rx_callback_t callback = ctx->rx_callback;
    if (trans_init(type, port, callback, ctx) == 0) {
        agent_log(LOG_LEVEL_ERROR, "trans_reset: 传输层重置失败");
        return 0;
    }
    agent_log(LOG_LEVEL_INFO, "trans_reset: 传输层重置成功");
    return 1;
}

namespace
{

// Retries at most once, and only after EADDRINUSE or ENOBUFS. The socket is rebuilt with
// trans_hw_reset, whose result is not checked, and the second send decides the result. Any other
// error fails at once without a reset.
std::uint8_t send_with_recovery(trans_ctx_t* ctx, const std::uint8_t* data, std::uint16_t len,
                                const std::uint8_t dst_ip[TRANS_IPV4_LEN], std::uint16_t dst_port)
{
    if (trans_hw_send(ctx, data, len, dst_ip, dst_port) != 0) {
        return 1;
    }
    const int err = trans_last_send_error();
    if (err != EADDRINUSE && err != ENOBUFS) {
        return 0;
    }
    agent_log(LOG_LEVEL_ERROR, "trans_send: Windows端口错误，尝试重置 [%d]", err);
    trans_hw_reset(ctx);
    return trans_hw_send(ctx, data, len, dst_ip, dst_port);
}

// Sends what the batch holds, in order: runs of datagrams with one sendmmsg each, and any one
// the batch send stopped at alone, through the refusal and recovery of a single send.
void send_batched(trans_ctx_t* ctx)
{
    // Example with 8 queued datagrams: trans_hw_send_batch sends 3 and stops before index 3. That
    // one is then sent alone, next becomes 4, and the loop batches again from index 4.
    trans_tx_batch_t& batch = g_tx_batch;
    std::size_t next = 0;
    while (next < batch.count) {
        next += trans_hw_send_batch(*ctx, batch, next);
        if (next < batch.count) {
            send_with_recovery(ctx, batch.buf[next], batch.len[next], batch.to[next].ip,
                               batch.to[next].port);
            ++next;
        }
    }
    // The batch is emptied whatever the sends returned; callers already had 1 from trans_send when
    // each datagram was queued.
    batch.count = 0;
}

} // namespace

std::uint8_t trans_send(trans_ctx_t* ctx, const std::uint8_t* data, std::uint16_t len,
                        const std::uint8_t dst_ip[TRANS_IPV4_LEN], std::uint16_t dst_port)
{
    // Accepts 1 to TRANS_MAX_MSG_LEN (1024) bytes, and only on a ready endpoint.
    if (ctx == nullptr || ctx->state != TRANS_STATE_READY || len == 0 || len > TRANS_MAX_MSG_LEN ||
        data == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_send: 无效参数 [state=%d, len=%d]",
                  ctx == nullptr ? -1 : static_cast<int>(ctx->state), len);
        return 0;
    }
    // Only the endpoint this thread opened a batch for is batched, and only when a destination is
    // given. Every other send goes out at once.
    if (ctx != t_batch_ctx || dst_ip == nullptr) {
        return send_with_recovery(ctx, data, len, dst_ip, dst_port);
    }
    trans_tx_batch_t& batch = g_tx_batch;
    // A full batch is sent before the new datagram is stored, so the ninth send of a batch flushes
    // the first eight. A result of 1 here means queued, not yet sent.
    if (batch.count == TRANS_TX_BATCH) {
        send_batched(ctx);
    }
    std::memcpy(batch.buf[batch.count], data, len);
    batch.len[batch.count] = len;
    trans_ip_copy(batch.to[batch.count].ip, dst_ip);
    batch.to[batch.count].port = dst_port;
    ++batch.count;
    return 1;
}

void trans_send_batch_begin(trans_ctx_t* ctx)
{
    // An earlier batch leaves first, through the endpoint it was opened for, before a new endpoint
    // is recorded.
    trans_send_batch_flush();
    t_batch_ctx = ctx;
}

void trans_send_batch_flush()
{
    trans_ctx_t* ctx = t_batch_ctx;
    // Cleared before sending, so that trans_send from this thread goes out directly again from
    // here on.
    t_batch_ctx = nullptr;
    if (ctx != nullptr) {
        send_batched(ctx);
    }
}

void trans_eth_irq_handler(trans_ctx_t* ctx, const std::uint8_t* data, std::uint16_t len,
                           const std::uint8_t* src_ip, std::uint16_t src_port)
{
    static constexpr irq_texts_t texts = {"trans_eth_irq_handler: 无效参数",
                                          "trans_eth_irq_handler: 处理ETH数据",
                                          "trans_eth_irq_handler: 数据入队失败"};
    // The handler passes TRANS_ETH as the type given to the endpoint's callback.
    irq_handler(ctx, data, len, src_ip, src_port, TRANS_ETH, texts);
}

void trans_es_irq_handler(trans_ctx_t* ctx, const std::uint8_t* data, std::uint16_t len,
                          const std::uint8_t* src_ip, std::uint16_t src_port)
{
    static constexpr irq_texts_t texts = {"trans_es_irq_handler: 无效参数",
                                          "trans_es_irq_handler: 处理ES数据",
                                          "trans_es_irq_handler: 数据入队失败"};
    irq_handler(ctx, data, len, src_ip, src_port, TRANS_ES, texts);
}

std::uint8_t trans_send_eth(const std::uint8_t* data, std::uint16_t len)
{
    agent_log(LOG_LEVEL_WARN, "trans_send_eth: 已过时，建议使用trans_send");
    // Goes to the current NMS, or to the broadcast address while no NMS is known.
    return legacy_send(g_legacy_eth_ctx, TRANS_ETH, data, len, "trans_send_eth: 初始化失败", true);
}

std::uint8_t trans_send_es(const std::uint8_t* data, std::uint16_t len)
{
    agent_log(LOG_LEVEL_WARN, "trans_send_es: 已过时，建议使用trans_send");
    // Sends with a null destination and port 161, unlike trans_send_eth.
    return legacy_send(g_legacy_es_ctx, TRANS_ES, data, len, "trans_send_es: 初始化失败", false);
}
