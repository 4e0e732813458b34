// Program entry: platform start, agent start-up, then the main loop for as long as the agent can
// serve and no stop signal came.
#include "core/agent.h"
#include "platform/agent_log.h"
#include "platform/platform.h"
#include "platform/platform_service.h"
#include "snmp/snmp_v3_state.h"

#include <cstdint>
#include <cstdio>

namespace
{

// An idle agent sleeps until a datagram comes or the main loop has work due; this only bounds a
// sleep that nothing else would end.
constexpr std::uint32_t MAIN_LOOP_MAX_WAIT_MS = 1000;

} // namespace

int main()
{
    // Lines must reach a pipe or file at once and whole, even if the process is killed.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    if (platform_service_init() == 0) {
        agent_log(LOG_LEVEL_FATAL, "main：无法设置信号处理，代理退出");
        return 1;
    }
    // An idle main loop sleeps up to a second: a signal wakes it, so a stop or reload acts at once.
    platform_service_set_signal_hook(agent_interrupt_wait);
    platform_init();
    if (agent_init(nullptr) == 0) {
        // The cause is already logged; a service manager sees the failure, not a healthy agent
        // serving the built-in credentials or a second agent advancing the same engine boots.
        agent_log(LOG_LEVEL_FATAL, "main：初始化失败，代理退出");
        return 1;
    }
    agent_start();
    // Ready means listening: a process without a socket never says so.
    if (agent_wait_for_request(0) != AGENT_WAIT_DEAF) {
        platform_service_notify("READY=1");
    }
    // A service manager's watchdog must hear from the main loop in time, idle or not.
    const std::uint32_t kick_ms = platform_service_watchdog_interval_ms();
    const std::uint32_t max_wait_ms =
        kick_ms != 0 && kick_ms < MAIN_LOOP_MAX_WAIT_MS ? kick_ms : MAIN_LOOP_MAX_WAIT_MS;
    while (platform_service_stop_signal() == 0) {
        if (platform_service_take_reload()) {
            agent_reload_config();
        }
        agent_main_loop();
        platform_service_watchdog(platform_get_tick());
        if (agent_wait_for_request(max_wait_ms) == AGENT_WAIT_DEAF) {
            // A process that cannot receive must not look alive to whoever supervises it.
            return 1;
        }
    }
    agent_log(LOG_LEVEL_WARN, "main：收到%s，代理停止", platform_service_stop_signal_name());
    platform_service_notify("STOPPING=1");
    agent_stop();
    snmp_v3_state_save(&agent_cfg);
    return 0;
}
