// The UDP socket layer: port probe and bind, the socket resources, sending, hardware reset,
// start and stop of the receive thread.
#include "transport/trans_internal.h"

#include "platform/agent_log.h"
#include "platform/platform.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>

namespace
{

std::atomic<int> g_send_fault_err{0};
std::atomic<std::uint32_t> g_send_fault_count{0};

// The socket error of this thread's last failed send, kept apart from errno so that logging in
// between cannot change what the send recovery sees.
thread_local int t_last_send_error = 0;

sockaddr_in make_sockaddr(const std::uint8_t ip[TRANS_IPV4_LEN], std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr.s_addr, ip, TRANS_IPV4_LEN);
    return sa;
}

int bind_any(int sock, std::uint16_t port)
{
    constexpr std::uint8_t ANY[TRANS_IPV4_LEN] = {0, 0, 0, 0};
    const sockaddr_in sa = make_sockaddr(ANY, port);
    sockaddr addr{};
    static_assert(sizeof(addr) == sizeof(sa));
    std::memcpy(&addr, &sa, sizeof(sa));
    return bind(sock, &addr, sizeof(sa));
}

void set_int_option(int sock, int name, int value)
{
    setsockopt(sock, SOL_SOCKET, name, &value, sizeof(value));
}

// Every endpoint socket gets the same options, also one rebuilt by a reset, so that broadcast
// notifications and the bounded receive behave the same before and after a reset. No
// SO_REUSEADDR: with it another local user could bind 127.0.0.1 at the agent's port beside its
// 0.0.0.0 and take the requests, community and all, meant for the agent.
void apply_socket_options(int sock)
{
    set_int_option(sock, SO_BROADCAST, 1);
    // The forced form passes the system's cap where the agent may (CAP_NET_ADMIN, as root).
    if (setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &TRANS_RX_SOCKET_BUFFER,
                   sizeof(TRANS_RX_SOCKET_BUFFER)) != 0) {
        set_int_option(sock, SO_RCVBUF, TRANS_RX_SOCKET_BUFFER);
    }
    timeval tv{};
    tv.tv_sec = TRANS_RECV_TIMEOUT_MS / 1000;
    tv.tv_usec = static_cast<suseconds_t>((TRANS_RECV_TIMEOUT_MS % 1000) * 1000);
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

int new_udp_socket()
{
    return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

void close_socket(int& sock)
{
    if (sock != TRANS_INVALID_SOCKET) {
        close(sock);
        sock = TRANS_INVALID_SOCKET;
    }
}

void wake_recv_thread(trans_hw_t& hw)
{
    if (hw.wake_fd != TRANS_INVALID_SOCKET) {
        const std::uint64_t one = 1;
        const ssize_t ignored = write(hw.wake_fd, &one, sizeof(one));
        static_cast<void>(ignored);
    }
    // A receive thread waiting for room in a full queue is woken as well.
    trans_wake_room_waiters();
}

void recv_thread_main(trans_ctx_t* ctx, trans_hw_t* hw, std::uint32_t generation)
{
    trans_recv_loop(ctx, generation);
    std::lock_guard<std::mutex> lock(hw->exit_lock);
    --hw->live_threads;
    hw->exit_cv.notify_all();
}

trans_hw_t* new_hw()
{
    auto* hw = new (std::nothrow) trans_hw_t{};
    if (hw == nullptr) {
        return nullptr;
    }
    hw->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (hw->wake_fd < 0) {
        delete hw;
        return nullptr;
    }
    return hw;
}

void delete_idle_hw(trans_hw_t* hw)
{
    close_socket(hw->sock);
    close_socket(hw->wake_fd);
    delete hw;
}

// Frees the socket resources unless a receive thread outlived its wait and may still use them.
void release_hw(trans_ctx_t& ctx)
{
    trans_hw_t* hw = ctx.hw;
    if (hw == nullptr) {
        return;
    }
    // The receive thread reads ctx.hw: detach the resources only once it has ended.
    const bool ended = trans_end_recv_threads(*hw);
    ctx.hw = nullptr;
    if (!ended) {
        agent_log(LOG_LEVEL_ERROR, "trans_stop: 接收线程未在%dms内退出，保留其资源",
                  static_cast<int>(TRANS_THREAD_WAIT_MS));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(hw->sock_lock);
        close_socket(hw->sock);
    }
    close_socket(hw->wake_fd);
    delete hw;
}

// Binds a fresh socket at port, else at each fallback port that differs from it. The bound port,
// or 0 when none binds.
std::uint16_t bind_with_fallback(trans_ctx_t* ctx, std::uint16_t port)
{
    if (trans_bind_port(ctx, port) != 0) {
        return port;
    }
    for (const std::uint16_t fallback : g_fallback_ports) {
        if (fallback != port && trans_bind_port(ctx, fallback) != 0) {
            return fallback;
        }
    }
    return 0;
}

// The port probe: binds a fresh socket at 0.0.0.0:port and closes it again. 0 when the port is
// free, else the error of the bind (-1 when no socket could be made).
int probe_port(std::uint16_t port)
{
    int sock = new_udp_socket();
    if (sock < 0) {
        agent_log(LOG_LEVEL_ERROR, "is_port_available: 创建测试套接字失败");
        return -1;
    }
    // No address-reuse here: a port another socket holds must show as taken.
    const int err = bind_any(sock, port) == 0 ? 0 : errno;
    close_socket(sock);
    if (err == EADDRINUSE) {
        agent_log(LOG_LEVEL_DEBUG, "is_port_available: Windows端口%d已被占用", port);
    } else if (err != 0) {
        agent_log(LOG_LEVEL_WARN, "is_port_available: Windows端口%d检测失败 [错误:%d]", port, err);
    }
    return err;
}

// Why the configured port cannot be used, in the operator's words: a port below 1024 refused to
// an unprivileged process is not a port someone else holds.
void log_port_unusable(std::uint16_t port, int err)
{
    if (err == EACCES || err == EPERM) {
        agent_log(LOG_LEVEL_WARN,
                  "trans_hw_init: 端口%d无权限绑定（需要特权或CAP_NET_BIND_SERVICE），尝试备用端口",
                  port);
    } else if (err == EADDRINUSE) {
        agent_log(LOG_LEVEL_WARN, "trans_hw_init: 端口%d已被占用，尝试备用端口", port);
    } else {
        agent_log(LOG_LEVEL_WARN, "trans_hw_init: 端口%d不可用 [错误:%d]，尝试备用端口", port, err);
    }
}

// Chooses the port to bind: the configured one when free, else the first free fallback port.
void choose_port(trans_ctx_t& ctx)
{
    const int err = probe_port(ctx.port);
    if (err == 0) {
        return;
    }
    log_port_unusable(ctx.port, err);
    for (const std::uint16_t fallback : g_fallback_ports) {
        if (is_port_available(fallback) != 0) {
            ctx.port = fallback;
            agent_log(LOG_LEVEL_WARN, "trans_hw_init: 选择备用端口%d", fallback);
            return;
        }
    }
}

void add_own_addr(trans_hw_t& hw, const sockaddr* sa)
{
    if (sa == nullptr || sa->sa_family != AF_INET || hw.own_count >= TRANS_OWN_ADDR_MAX) {
        return;
    }
    sockaddr_in in{};
    std::memcpy(&in, sa, sizeof(in));
    std::memcpy(hw.own_addrs[hw.own_count], &in.sin_addr.s_addr, TRANS_IPV4_LEN);
    ++hw.own_count;
}

// The host's interface and broadcast addresses, under sock_lock.
void find_own_addrs_locked(trans_hw_t& hw)
{
    hw.own_count = 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return;
    }
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        add_own_addr(hw, a->ifa_addr);
        if ((a->ifa_flags & IFF_BROADCAST) != 0) {
            add_own_addr(hw, a->ifa_broadaddr);
        }
    }
    freeifaddrs(list);
}

// A destination that would deliver the datagram back to this endpoint's own socket, under
// sock_lock: its own port on any, loopback, broadcast or one of the host's own addresses.
bool is_own_endpoint_locked(const trans_ctx_t& ctx, const trans_hw_t& hw,
                            const std::uint8_t ip[TRANS_IPV4_LEN], std::uint16_t port)
{
    constexpr std::uint8_t ANY[TRANS_IPV4_LEN] = {0, 0, 0, 0};
    constexpr std::uint8_t BROADCAST[TRANS_IPV4_LEN] = {255, 255, 255, 255};
    constexpr std::uint8_t LOOPBACK_NET = 127;
    if (port != ctx.port) {
        return false;
    }
    if (ip[0] == LOOPBACK_NET || trans_ip_equal(ip, ANY) || trans_ip_equal(ip, BROADCAST) ||
        trans_ip_equal(ip, ctx.local_ip)) {
        return true;
    }
    for (std::size_t i = 0; i < hw.own_count; ++i) {
        if (trans_ip_equal(ip, hw.own_addrs[i])) {
            return true;
        }
    }
    return false;
}

// A fresh socket bound at the context's port, held by hw; false (nothing left open) on failure.
bool open_bound_socket(trans_ctx_t& ctx, trans_hw_t& hw)
{
    std::lock_guard<std::mutex> lock(hw.sock_lock);
    hw.sock = new_udp_socket();
    if (hw.sock < 0) {
        agent_log(LOG_LEVEL_FATAL, "trans_hw_init: 创建套接字失败 [错误:%d]", errno);
        return false;
    }
    apply_socket_options(hw.sock);
    if (trans_bind_port(&ctx, ctx.port) == 0) {
        agent_log(LOG_LEVEL_FATAL, "trans_hw_init: 端口绑定失败 [最后错误:%d]", errno);
        close_socket(hw.sock);
        return false;
    }
    find_own_addrs_locked(hw);
    return true;
}

// Takes one pending injected send fault: its errno, or 0 when none is pending.
int take_send_fault()
{
    std::uint32_t pending = g_send_fault_count.load();
    while (pending > 0 && !g_send_fault_count.compare_exchange_weak(pending, pending - 1)) {
    }
    return pending > 0 ? g_send_fault_err.load() : 0;
}

// An endpoint stopped by trans_stop knows its type and port still: it gets its socket resources
// back, keeping its queue, whitelist and addresses, so that a stop followed by a start serves
// again.
void reopen_stopped(trans_ctx_t& ctx)
{
    agent_log(LOG_LEVEL_INFO, "trans_start: 重新打开已停止的端点 [类型:%d, 端口:%d]",
              static_cast<int>(ctx.type), ctx.port);
    if (trans_hw_init(&ctx) == 0) {
        ctx.state = TRANS_STATE_HW_FAILED;
        agent_log(LOG_LEVEL_FATAL, "trans_start: 硬件初始化失败");
        return;
    }
    ctx.state = TRANS_STATE_READY;
}

} // namespace

int trans_last_send_error()
{
    return t_last_send_error;
}

// Tells every receive thread of hw to end and waits for them within the bound. False when one
// is still running afterwards: it has been detached and hw must then never be freed.
bool trans_end_recv_threads(trans_hw_t& hw)
{
    hw.running.exchange(0);
    hw.generation.fetch_add(1);
    wake_recv_thread(hw);
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(hw.exit_lock);
        ended = hw.exit_cv.wait_for(lock, std::chrono::milliseconds(TRANS_THREAD_WAIT_MS),
                                    [&hw] { return hw.live_threads == 0; });
    }
    if (hw.recv_thread.joinable()) {
        if (ended) {
            hw.recv_thread.join();
        } else {
            hw.recv_thread.detach();
        }
    }
    return ended;
}

int trans_launch_recv_thread(trans_ctx_t* ctx, trans_hw_t& hw)
{
    hw.running.exchange(1);
    const std::uint32_t generation = hw.generation.load();
    {
        std::lock_guard<std::mutex> lock(hw.exit_lock);
        ++hw.live_threads;
    }
    try {
        hw.recv_thread = std::thread(recv_thread_main, ctx, &hw, generation);
    } catch (const std::system_error& e) {
        std::lock_guard<std::mutex> lock(hw.exit_lock);
        --hw.live_threads;
        hw.running.exchange(0);
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
    }
    return 0;
}

std::uint8_t is_port_available(std::uint16_t port)
{
    return probe_port(port) == 0 ? 1 : 0;
}

std::uint8_t trans_bind_port(trans_ctx_t* ctx, std::uint16_t port)
{
    if (ctx == nullptr || port == 0) {
        agent_log(LOG_LEVEL_ERROR, "trans_bind_port: 无效参数");
        return 0;
    }
    if (ctx->hw == nullptr) {
        return 0;
    }
    if (bind_any(ctx->hw->sock, port) != 0) {
        agent_log(LOG_LEVEL_DEBUG, "trans_bind_port: Windows端口%d绑定失败 [错误:%d]", port, errno);
        return 0;
    }
    agent_log(LOG_LEVEL_INFO, "trans_bind_port: Windows成功绑定端口%d", port);
    return 1;
}

std::uint8_t trans_hw_init(trans_ctx_t* ctx)
{
    if (ctx == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_hw_init: 上下文为空");
        return 0;
    }
    ctx->hw = nullptr;
    choose_port(*ctx);
    trans_hw_t* hw = new_hw();
    if (hw == nullptr) {
        agent_log(LOG_LEVEL_FATAL, "trans_hw_init: 内存分配失败");
        return 0;
    }
    if (ctx->type != TRANS_ETH) {
        agent_log(LOG_LEVEL_INFO, "trans_hw_init: Windows平台对TRANS_ES类型的支持正在开发中");
        delete_idle_hw(hw);
        return 1;
    }
    ctx->hw = hw;
    if (!open_bound_socket(*ctx, *hw)) {
        ctx->hw = nullptr;
        delete_idle_hw(hw);
        return 0;
    }
    // WARN: whoever runs the agent must see where it really listens, fallback or not.
    agent_log(LOG_LEVEL_WARN, "trans_hw_init: Windows套接字绑定成功 [端口:%d]", ctx->port);
    agent_log(LOG_LEVEL_INFO, "trans_hw_init: 硬件初始化完成");
    return 1;
}

std::uint8_t trans_hw_send(trans_ctx_t* ctx, const std::uint8_t* data, std::uint16_t len,
                           const std::uint8_t dst_ip[TRANS_IPV4_LEN], std::uint16_t dst_port)
{
    t_last_send_error = 0;
    if (data == nullptr || len == 0 || ctx == nullptr || dst_ip == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_hw_send: 无效参数 [len=%d]", len);
        return 0;
    }
    agent_log(LOG_LEVEL_DEBUG, "trans_hw_send: 准备发送数据 [长度:%d, 目标:%s:%d]", len,
              trans_ip_format(dst_ip).text, dst_port);
    if (ctx->type != TRANS_ETH || ctx->hw == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_hw_send: 发送失败，不支持的平台或参数");
        return 0;
    }
    ssize_t sent = -1;
    int err = 0;
    {
        std::lock_guard<std::mutex> lock(ctx->hw->sock_lock);
        // A datagram to the agent's own address and port would be received and answered by the
        // agent itself, and that answer again: a reply loop.
        if (is_own_endpoint_locked(*ctx, *ctx->hw, dst_ip, dst_port)) {
            agent_log(LOG_LEVEL_ERROR, "trans_hw_send: 拒绝发送到本端点自身地址 [目标:%s:%d]",
                      trans_ip_format(dst_ip).text, dst_port);
            return 0;
        }
        err = take_send_fault();
        if (err == 0) {
            const sockaddr_in sa = make_sockaddr(dst_ip, dst_port);
            sockaddr addr{};
            std::memcpy(&addr, &sa, sizeof(sa));
            sent = sendto(ctx->hw->sock, data, len, 0, &addr, sizeof(sa));
            err = sent < 0 ? errno : 0;
        }
    }
    if (sent == static_cast<ssize_t>(len)) {
        agent_log(LOG_LEVEL_DEBUG, "trans_hw_send: 数据发送成功 [长度:%d]", len);
        return 1;
    }
    t_last_send_error = err;
    agent_log(LOG_LEVEL_ERROR, "trans_hw_send: 发送失败 [实际发送:%d, 预期:%d, 错误:%d]",
              static_cast<int>(sent), len, err);
    return 0;
}

std::size_t trans_hw_send_batch(trans_ctx_t& ctx, trans_tx_batch_t& batch, std::size_t first)
{
    if (ctx.type != TRANS_ETH || ctx.hw == nullptr || g_send_fault_count.load() != 0) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(ctx.hw->sock_lock);
    std::size_t ready = 0;
    for (std::size_t i = first; i < batch.count; ++i, ++ready) {
        const trans_peer_t& to = batch.to[i];
        if (is_own_endpoint_locked(ctx, *ctx.hw, to.ip, to.port)) {
            break;
        }
        batch.addr[i] = make_sockaddr(to.ip, to.port);
        batch.iov[i] = iovec{batch.buf[i], batch.len[i]};
        batch.msgs[i] = mmsghdr{};
        batch.msgs[i].msg_hdr.msg_name = &batch.addr[i];
        batch.msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        batch.msgs[i].msg_hdr.msg_iov = &batch.iov[i];
        batch.msgs[i].msg_hdr.msg_iovlen = 1;
    }
    if (ready == 0) {
        return 0;
    }
    const int sent = sendmmsg(ctx.hw->sock, &batch.msgs[first], static_cast<unsigned>(ready), 0);
    if (sent <= 0) {
        return 0;
    }
    // A datagram cut short counts as failed: sent again alone, it reports the error.
    std::size_t whole = 0;
    while (whole < static_cast<std::size_t>(sent) &&
           batch.msgs[first + whole].msg_len == batch.len[first + whole]) {
        ++whole;
    }
    return whole;
}

std::uint8_t trans_hw_reset(trans_ctx_t* ctx)
{
    if (ctx == nullptr || ctx->state == TRANS_STATE_IDLE) {
        agent_log(LOG_LEVEL_ERROR, "trans_hw_reset: 无效上下文或未初始化");
        return 0;
    }
    agent_log(LOG_LEVEL_INFO, "trans_hw_reset: 开始硬件重置");
    trans_hw_t* hw = ctx->hw;
    const bool supported = ctx->type == TRANS_ETH && hw != nullptr;
    // A reset asked for by the receive thread itself goes on receiving on the new socket in that
    // same thread; any other caller ends the thread first and starts one afterwards, so that
    // nothing is queued or recorded between the clearing below and the new socket.
    const bool from_recv_thread = supported && trans_current_recv_hw() == hw;
    if (supported && !from_recv_thread) {
        agent_log(LOG_LEVEL_DEBUG, "trans_hw_reset: 等待接收线程退出");
        trans_end_recv_threads(*hw);
    }
    {
        // The queued requests stay: each keeps its sender and is answered after the reset.
        platform_irq_guard guard;
        trans_forget_nms_locked(*ctx);
    }
    if (!supported) {
        agent_log(LOG_LEVEL_WARN, "trans_hw_reset: 不支持的硬件类型重置");
        return 1;
    }
    // Read once no other receive thread runs: a reset of its own may have moved the port.
    const std::uint16_t port = ctx->port;
    std::uint16_t bound = 0;
    {
        std::lock_guard<std::mutex> lock(hw->sock_lock);
        close_socket(hw->sock);
        hw->sock = new_udp_socket();
        if (hw->sock < 0) {
            agent_log(LOG_LEVEL_ERROR, "trans_hw_reset: 创建套接字失败 [错误:%d]", errno);
            return 0;
        }
        apply_socket_options(hw->sock);
        bound = bind_with_fallback(ctx, port);
        if (bound == 0) {
            close_socket(hw->sock);
            agent_log(LOG_LEVEL_ERROR, "trans_hw_reset: Windows所有端口绑定失败");
            return 0;
        }
        if (bound != port) {
            ctx->port = bound;
        }
        find_own_addrs_locked(*hw);
    }
    if (!from_recv_thread) {
        const int err = trans_launch_recv_thread(ctx, *hw);
        if (err != 0) {
            std::lock_guard<std::mutex> lock(hw->sock_lock);
            close_socket(hw->sock);
            agent_log(LOG_LEVEL_ERROR, "trans_hw_reset: 创建接收线程失败 [错误:%d]", err);
            return 0;
        }
    }
    agent_log(bound != port ? LOG_LEVEL_WARN : LOG_LEVEL_INFO,
              "trans_hw_reset: Windows重置完成 [新端口:%d]", bound);
    return 1;
}

std::uint8_t trans_start(trans_ctx_t* ctx)
{
    if (ctx != nullptr && ctx->state == TRANS_STATE_IDLE && ctx->port != 0) {
        reopen_stopped(*ctx);
    }
    if (ctx == nullptr || ctx->state != TRANS_STATE_READY) {
        agent_log(LOG_LEVEL_ERROR, "trans_start: 无效上下文或状态 [state=%d]",
                  ctx == nullptr ? -1 : static_cast<int>(ctx->state));
        return 0;
    }
    agent_log(LOG_LEVEL_INFO, "trans_start: 启动传输层 [类型:%d, 端口:%d]",
              static_cast<int>(ctx->type), ctx->port);
    trans_hw_t* hw = ctx->hw;
    if (hw == nullptr) {
        return 1;
    }
    if (hw->recv_thread.joinable()) {
        agent_log(LOG_LEVEL_DEBUG, "trans_start: 关闭现有接收线程");
        trans_end_recv_threads(*hw);
    }
    hw->gave_up.store(0);
    const int err = trans_launch_recv_thread(ctx, *hw);
    if (err != 0) {
        agent_log(LOG_LEVEL_ERROR, "trans_start: 创建接收线程失败 [错误:%d]", err);
        return 0;
    }
    agent_log(LOG_LEVEL_INFO, "trans_start: Windows UDP接收线程已启动 [ID:%p]",
              static_cast<void*>(&hw->recv_thread));
    return 1;
}

void trans_stop(trans_ctx_t* ctx)
{
    if (ctx == nullptr || ctx->state == TRANS_STATE_IDLE) {
        agent_log(LOG_LEVEL_WARN, "trans_stop: 无效上下文或未初始化");
        return;
    }
    agent_log(LOG_LEVEL_INFO, "trans_stop: 停止传输层 [类型:%d]", static_cast<int>(ctx->type));
    release_hw(*ctx);
    ctx->state = TRANS_STATE_IDLE;
    agent_log(LOG_LEVEL_INFO, "trans_stop: 传输层已停止");
}

std::uint8_t trans_is_deaf(const trans_ctx_t* ctx)
{
    if (ctx == nullptr) {
        return 0;
    }
    const bool gave_up = ctx->hw != nullptr && ctx->hw->gave_up.load() != 0;
    return ctx->state == TRANS_STATE_HW_FAILED || gave_up ? 1 : 0;
}

void trans_inject_send_error(int err, std::uint32_t count)
{
    g_send_fault_err.store(err);
    g_send_fault_count.store(count);
}
