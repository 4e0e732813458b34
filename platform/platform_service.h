// The process under a service manager: signals that stop or reload the agent, and the
// readiness, stopping and watchdog notifications of the notify-socket protocol.
#pragma once

#include <cstdint>

// SIGPIPE ignored (a closed console must not kill the agent at its next line); SIGTERM and
// SIGINT ask the main loop to stop; SIGHUP asks it to reload. 0 when a handler cannot be set.
std::uint8_t platform_service_init();

// The signal that asked to stop (SIGTERM or SIGINT), 0 while none has.
int platform_service_stop_signal();
// "SIGTERM" or "SIGINT" for the signal that asked to stop, "" while none has.
const char* platform_service_stop_signal_name();
// True once after each SIGHUP.
bool platform_service_take_reload();
// Called on a thread of its own after each stop or reload signal, once the flags above are set:
// the main loop installs what wakes it from its sleep, so that a stop or a reload takes effect at
// once. Null removes it.
using platform_signal_hook_t = void (*)();
void platform_service_set_signal_hook(platform_signal_hook_t hook);

// Sends one notify-socket message ("READY=1", "STOPPING=1", ...) to the socket named by
// NOTIFY_SOCKET (a path, or "@name" in the abstract namespace). 1 when sent; 0 when the variable
// is unset (not started by a service manager) or the message could not be sent.
std::uint8_t platform_service_notify(const char* state);

// Sends WATCHDOG=1 when half the period in WATCHDOG_USEC has passed since the last one (never
// when the variable is unset or WATCHDOG_PID names another process). now_ms is
// platform_get_tick. 1 when a message went out.
std::uint8_t platform_service_watchdog(std::uint32_t now_ms);
// Milliseconds between two WATCHDOG=1 messages, 0 when the watchdog is off for this process: the
// main loop must not sleep longer than this.
std::uint32_t platform_service_watchdog_interval_ms();
