// Signals and the notify-socket protocol (sd_notify): one datagram of "KEY=VALUE" lines to the
// AF_UNIX socket the service manager names in NOTIFY_SOCKET.
#include "platform/platform_service.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace
{

std::atomic<int> g_stop_signal{0};
std::atomic<bool> g_reload{false};
// Write end of the pipe through which a handler wakes the signal-hook thread; -1 until it runs.
std::atomic<int> g_hook_pipe_write{-1};
std::atomic<platform_signal_hook_t> g_signal_hook{nullptr};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "only lock-free atomics may be touched in a signal handler");

// A handler may only do what is async-signal-safe: one non-blocking write. A full pipe means a
// call of the hook is due already.
void poke_hook_thread()
{
    const int saved_errno = errno;
    const int fd = g_hook_pipe_write.load();
    if (fd >= 0) {
        const char byte = 1;
        const ssize_t ignored = write(fd, &byte, 1);
        static_cast<void>(ignored);
    }
    errno = saved_errno;
}

extern "C" void on_stop_signal(int sig)
{
    g_stop_signal.store(sig);
    poke_hook_thread();
}

extern "C" void on_reload_signal(int /*sig*/)
{
    g_reload.store(true);
    poke_hook_thread();
}

// Runs the hook in an ordinary thread for every poke: whichever thread a signal interrupted,
// the main loop is woken from its sleep at once.
void hook_thread_main(int read_fd)
{
    char bytes[64];
    for (;;) {
        const ssize_t n = read(read_fd, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        const platform_signal_hook_t hook = g_signal_hook.load();
        if (hook != nullptr) {
            hook();
        }
    }
}

// Once per process; without it the flags still work, only the hook is never called.
void start_hook_thread()
{
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    const int write_flags = fcntl(fds[1], F_GETFL);
    if (write_flags < 0 || fcntl(fds[1], F_SETFL, write_flags | O_NONBLOCK) != 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    std::thread(hook_thread_main, fds[0]).detach();
    g_hook_pipe_write.store(fds[1]);
}

bool set_handler(int sig, void (*handler)(int))
{
    struct sigaction sa {
    };
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a wait in progress returns early, and the main loop sees the flag at once.
    sa.sa_flags = 0;
    return sigaction(sig, &sa, nullptr) == 0;
}

// Fills addr from NOTIFY_SOCKET; false when it is unset or does not fit.
bool notify_address(sockaddr_un& addr, socklen_t& len)
{
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr) {
        return false;
    }
    const std::size_t n = std::strlen(name);
    // "@name" is the abstract namespace: a leading NUL byte and no terminator.
    const bool is_abstract = n > 0 && name[0] == '@';
    const bool is_path = n > 0 && name[0] == '/';
    if ((!is_abstract && !is_path) || n >= sizeof addr.sun_path) {
        return false;
    }
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name, n);
    if (is_abstract) {
        addr.sun_path[0] = '\0';
    }
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + (is_abstract ? 0 : 1));
    return true;
}

// WATCHDOG_USEC as milliseconds between two messages (half the period, at least 1), 0 when the
// watchdog is off for this process.
std::uint32_t watchdog_interval_ms()
{
    const char* pid_text = std::getenv("WATCHDOG_PID");
    if (pid_text != nullptr && std::strtoll(pid_text, nullptr, 10) != getpid()) {
        return 0;
    }
    const char* usec_text = std::getenv("WATCHDOG_USEC");
    if (usec_text == nullptr) {
        return 0;
    }
    char* end = nullptr;
    const unsigned long long usec = std::strtoull(usec_text, &end, 10);
    if (end == usec_text || *end != '\0' || usec == 0) {
        return 0;
    }
    const unsigned long long half_ms = usec / 2000;
    constexpr unsigned long long MAX_MS = 0x7FFFFFFF;
    return static_cast<std::uint32_t>(half_ms == 0 ? 1 : (half_ms > MAX_MS ? MAX_MS : half_ms));
}

} // namespace

std::uint8_t platform_service_init()
{
    struct sigaction ignore {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    static std::once_flag hook_thread_started;
    std::call_once(hook_thread_started, start_hook_thread);
    const bool ok = sigaction(SIGPIPE, &ignore, nullptr) == 0 &&
                    set_handler(SIGTERM, on_stop_signal) && set_handler(SIGINT, on_stop_signal) &&
                    set_handler(SIGHUP, on_reload_signal);
    return ok ? 1 : 0;
}

int platform_service_stop_signal()
{
    return g_stop_signal.load();
}

const char* platform_service_stop_signal_name()
{
    switch (g_stop_signal.load()) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    default:
        return "";
    }
}

bool platform_service_take_reload()
{
    return g_reload.exchange(false);
}

void platform_service_set_signal_hook(platform_signal_hook_t hook)
{
    g_signal_hook.store(hook);
}

std::uint8_t platform_service_notify(const char* state)
{
    sockaddr_un addr{};
    socklen_t addr_len = 0;
    if (state == nullptr || !notify_address(addr, addr_len)) {
        return 0;
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    const std::size_t len = std::strlen(state);
    const ssize_t sent =
        sendto(fd, state, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), addr_len);
    close(fd);
    return sent >= 0 && static_cast<std::size_t>(sent) == len ? 1 : 0;
}

std::uint32_t platform_service_watchdog_interval_ms()
{
    static const std::uint32_t interval_ms = watchdog_interval_ms();
    return interval_ms;
}

std::uint8_t platform_service_watchdog(std::uint32_t now_ms)
{
    const std::uint32_t interval_ms = platform_service_watchdog_interval_ms();
    static std::uint32_t last_ms = now_ms;
    static bool sent_once = false;
    if (interval_ms == 0 || (sent_once && now_ms - last_ms < interval_ms)) {
        return 0;
    }
    sent_once = true;
    last_ms = now_ms;
    return platform_service_notify("WATCHDOG=1");
}
