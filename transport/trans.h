// UDP endpoints of the agent: receive queue, sockets and receive thread, NMS addresses and
// whitelist, IP configuration.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t TRANS_ETH = 0;
inline constexpr std::uint32_t TRANS_ES = 1;

inline constexpr std::uint32_t TRANS_STATE_IDLE = 0;
inline constexpr std::uint32_t TRANS_STATE_READY = 1;
inline constexpr std::uint32_t TRANS_STATE_HW_FAILED = 2;

inline constexpr std::size_t TRANS_QUEUE_DEPTH = 8;
inline constexpr std::uint16_t TRANS_MAX_MSG_LEN = 1024;
inline constexpr std::size_t TRANS_IPV4_LEN = 4;
// The configured whitelist (8) and the notification targets (4), which are always admitted.
inline constexpr std::size_t TRANS_WHITELIST_MAX = 12;
inline constexpr std::size_t TRANS_FALLBACK_PORT_COUNT = 6;
inline constexpr std::uint32_t TRANS_THREAD_WAIT_MS = 1000;
inline constexpr std::uint32_t TRANS_RECV_TIMEOUT_MS = 1000;
inline constexpr int TRANS_INVALID_SOCKET = -1;

static_assert(TRANS_QUEUE_DEPTH <= 0xFF, "queue indices are bytes");

// A UDP peer: IPv4 address in network order, port in host order.
struct trans_peer_t {
    std::uint8_t ip[TRANS_IPV4_LEN];
    std::uint16_t port;
};

// Ring of whole datagrams. Each slot keeps the sender of its datagram, so that a reply goes to
// the station that asked even when several stations' requests wait in the queue together.
struct trans_queue_t {
    std::uint8_t buf[TRANS_QUEUE_DEPTH][TRANS_MAX_MSG_LEN];
    std::uint16_t len[TRANS_QUEUE_DEPTH];
    std::uint8_t tail;
    std::uint8_t head;
    std::uint8_t count;
    trans_peer_t src[TRANS_QUEUE_DEPTH];
};

// Socket resources of an endpoint, owned through trans_ctx_t::hw; private to the transport.
struct trans_hw_t;

using trans_rx_callback_t = void (*)(std::uint32_t type, const std::uint8_t* data,
                                     std::uint16_t len);

// Plain record: all-zero is the idle endpoint, so it may be cleared as a whole while stopped.
struct trans_ctx_t {
    std::uint32_t type;
    std::uint32_t state;
    std::uint16_t port;
    trans_queue_t rx_queue;
    trans_hw_t* hw;
    trans_rx_callback_t rx_callback;
    std::uint8_t nms_ip[TRANS_IPV4_LEN];
    std::uint16_t nms_port;
    std::uint8_t nms_valid;
    std::uint32_t ip_mode;
    std::uint8_t local_ip[TRANS_IPV4_LEN];
    std::uint8_t gateway[TRANS_IPV4_LEN];
    std::uint8_t netmask[TRANS_IPV4_LEN];
    std::uint8_t dhcp_active;
    std::uint8_t default_nms_ip[TRANS_IPV4_LEN];
    std::uint8_t whitelist[TRANS_WHITELIST_MAX][TRANS_IPV4_LEN];
    std::uint8_t whitelist_count;
    // Main-thread copy handed out by trans_get_nms_ip, so that callers never read bytes the
    // receive thread is writing.
    std::uint8_t nms_ip_view[TRANS_IPV4_LEN];
};

inline constexpr std::uint32_t TRANS_IP_MODE_STATIC = 0;
inline constexpr std::uint32_t TRANS_IP_MODE_DHCP = 1;

extern trans_ctx_t eth_trans_ctx;
extern trans_ctx_t es_trans_ctx;
extern const std::uint16_t g_fallback_ports[TRANS_FALLBACK_PORT_COUNT];

// Endpoints and receive queue.
std::uint8_t trans_init(std::uint32_t type, std::uint16_t port, trans_rx_callback_t rx_callback,
                        trans_ctx_t* ctx);
std::uint8_t trans_cfg_trans(std::uint32_t type, std::uint16_t port, trans_ctx_t* ctx);
std::uint8_t trans_reset(trans_ctx_t* ctx);
std::uint8_t trans_send(trans_ctx_t* ctx, const std::uint8_t* data, std::uint16_t len,
                        const std::uint8_t dst_ip[TRANS_IPV4_LEN], std::uint16_t dst_port);
// Takes the oldest datagram into buf (capacity TRANS_MAX_MSG_LEN); `from`, when given, receives
// the datagram's own sender. *len is 0 whenever the result is 0.
std::uint8_t trans_recv(trans_ctx_t* ctx, std::uint8_t* buf, std::uint16_t* len,
                        trans_peer_t* from = nullptr);
// Every datagram an endpoint's queue held, oldest first, with its sender.
struct trans_inbox_t {
    std::uint8_t buf[TRANS_QUEUE_DEPTH][TRANS_MAX_MSG_LEN];
    std::uint16_t len[TRANS_QUEUE_DEPTH];
    trans_peer_t from[TRANS_QUEUE_DEPTH];
    std::uint8_t count;
};
// Takes every queued datagram in one step, each as trans_recv takes one, so that the receive
// thread can fill the whole queue again while the caller answers these. The number taken, also
// in inbox->count (0 for a null argument or an endpoint that is not ready).
std::uint8_t trans_recv_all(trans_ctx_t* ctx, trans_inbox_t* inbox);
std::uint8_t trans_queue_enqueue(trans_queue_t* queue, const std::uint8_t* data, std::uint16_t len,
                                 const trans_peer_t* from = nullptr);
void trans_eth_irq_handler(trans_ctx_t* ctx, const std::uint8_t* data, std::uint16_t len,
                           const std::uint8_t* src_ip, std::uint16_t src_port = 0);
void trans_es_irq_handler(trans_ctx_t* ctx, const std::uint8_t* data, std::uint16_t len,
                          const std::uint8_t* src_ip, std::uint16_t src_port = 0);
// Between begin and flush, what the calling thread sends through ctx with trans_send waits and
// leaves together at the flush (or when the batch is full) in one sendmmsg; each datagram keeps
// the own-address refusal and the one-shot recovery of trans_send. Other threads and other
// endpoints send at once as before.
void trans_send_batch_begin(trans_ctx_t* ctx);
void trans_send_batch_flush();
std::uint8_t trans_send_eth(const std::uint8_t* data, std::uint16_t len);
std::uint8_t trans_send_es(const std::uint8_t* data, std::uint16_t len);

// Waits at most timeout_ms for the endpoint's queue to hold a datagram; an enqueue wakes it at
// once. 1 when a datagram is waiting, 0 after the time-out or for a null context.
std::uint8_t trans_wait_rx(trans_ctx_t* ctx, std::uint32_t timeout_ms);
// Ends the wait in progress, or else the next one, at once: its result then says only whether a
// datagram is waiting. Safe from any thread, e.g. one told of a stop signal.
void trans_interrupt_wait();
// 1 when the endpoint can never receive again without a new start: its initialisation failed, or
// its receive thread gave up after rebuilding its socket failed repeatedly. A program serving
// through such an endpoint should end rather than look alive.
std::uint8_t trans_is_deaf(const trans_ctx_t* ctx);
// Datagrams the receive threads dropped, since the program started, because their sender held
// more than its share of the queue while other senders were active.
std::uint64_t trans_rx_share_drops();

// UDP socket layer.
std::uint8_t is_port_available(std::uint16_t port);
std::uint8_t trans_bind_port(trans_ctx_t* ctx, std::uint16_t port);
std::uint8_t trans_hw_init(trans_ctx_t* ctx);
std::uint8_t trans_hw_send(trans_ctx_t* ctx, const std::uint8_t* data, std::uint16_t len,
                           const std::uint8_t dst_ip[TRANS_IPV4_LEN], std::uint16_t dst_port);
std::uint8_t trans_hw_reset(trans_ctx_t* ctx);
std::uint8_t trans_start(trans_ctx_t* ctx);
void trans_stop(trans_ctx_t* ctx);
// The receive loop; 0 after an orderly end, 1 for a missing context or socket resources.
int udp_recv_thread(trans_ctx_t* ctx);

// NMS addressing and whitelist.
// How dotted IPv4 text is read. Every form reads four decimal numbers separated by '.'.
struct trans_ip_syntax_t {
    bool blanks_and_sign;   // white space and a sign before each number, as formatted input "%d"
    bool skip_empty_pieces; // runs of '.' count as one separator, also before the first number
    bool whole_pieces;      // each piece up to the next '.' or the end holds digits only
    bool nothing_after;     // the text ends with the fourth number
};
// "%d.%d.%d.%d" as formatted input reads it: anything after the fourth number is ignored.
inline constexpr trans_ip_syntax_t TRANS_IP_SYNTAX_SCAN = {true, false, false, false};
// Pieces split at '.', empty ones skipped, the first four taken.
inline constexpr trans_ip_syntax_t TRANS_IP_SYNTAX_PIECES = {false, true, true, false};
// Exactly four numbers of digits and three dots, nothing else.
inline constexpr trans_ip_syntax_t TRANS_IP_SYNTAX_STRICT = {false, false, true, true};

enum trans_ip_text_status_t : std::uint8_t {
    TRANS_IP_TEXT_OK = 0,
    TRANS_IP_TEXT_UNREAD = 1,      // four numbers are not there in the form asked for
    TRANS_IP_TEXT_BAD_PART = 2,    // bad_part: the first number above 255 as read (negatives too)
    TRANS_IP_TEXT_NOT_DECIMAL = 3, // a piece holds more than digits; piece_at/piece_len name it
};
struct trans_ip_text_t {
    trans_ip_text_status_t status = TRANS_IP_TEXT_UNREAD;
    int bad_part = 0;
    std::size_t piece_at = 0;
    std::size_t piece_len = 0;
};
// The one reader of dotted IPv4 text; logs nothing, and writes out only on TRANS_IP_TEXT_OK.
// Numbers too large for an int read as INT_MAX.
trans_ip_text_t trans_ip_parse(const char* text, std::uint8_t out[TRANS_IPV4_LEN],
                               const trans_ip_syntax_t& syntax = TRANS_IP_SYNTAX_STRICT);
// The formatted-input form of trans_ip_parse.
trans_ip_text_t trans_ip_text_to_bytes(const char* text, std::uint8_t out[TRANS_IPV4_LEN]);

// Dotted text of an address ("255.255.255.255" at most), held by value for one log call.
struct trans_ip_str_t {
    char text[16];
};
trans_ip_str_t trans_ip_format(const std::uint8_t ip[TRANS_IPV4_LEN]);

std::uint8_t ip_str_to_bytes(const char* text, std::uint8_t out[TRANS_IPV4_LEN]);
void trans_set_default_nms_ip(trans_ctx_t* ctx, const std::uint8_t ip[TRANS_IPV4_LEN]);
// Points at a copy taken under the queue guard; it stays as it is until the next call.
const std::uint8_t* trans_get_nms_ip(trans_ctx_t* ctx);
// Copies the current NMS address and port as one consistent set: 1 when a sender is known,
// 0 (out untouched) while none is, or for a null argument.
std::uint8_t trans_get_nms_addr(trans_ctx_t* ctx, trans_peer_t* out);
// Makes `peer` the current NMS: the agent calls it for a request that proved itself.
void trans_set_nms_addr(trans_ctx_t* ctx, const trans_peer_t* peer);
const std::uint8_t* trans_get_local_ip(trans_ctx_t* ctx);
void trans_set_nms_whitelist(trans_ctx_t* ctx, const std::uint8_t list[][TRANS_IPV4_LEN],
                             std::uint8_t count);
std::uint8_t ip_in_whitelist(trans_ctx_t* ctx, const std::uint8_t ip[TRANS_IPV4_LEN]);

// IP configuration.
std::uint8_t trans_auto_config_ip(trans_ctx_t* ctx);
std::uint8_t trans_load_ip_config(trans_ctx_t* ctx, const char* path);

// Seams for tests and fault drills.
// Host address lookup used by trans_auto_config_ip: 1 with the host's first IPv4 address in
// out, 0 when there is none. Null restores the lookup through the host name.
using trans_host_ip_lookup_t = std::uint8_t (*)(std::uint8_t out[TRANS_IPV4_LEN]);
void trans_set_host_ip_lookup(trans_host_ip_lookup_t lookup);
// The next `count` sends fail with errno `err` without reaching the socket.
void trans_inject_send_error(int err, std::uint32_t count);
// The next `count` receives of any receive thread fail with errno `err` (0 cancels).
void trans_inject_recv_error(int err, std::uint32_t count = 1);
