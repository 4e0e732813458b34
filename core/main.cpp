// Program entry: platform start, agent start-up, then the main loop for as long as the agent can
// serve and no stop signal came.
#include "core/agent.h"
#include "platform/agent_log.h"
#include "platform/platform.h"
#include "platform/platform_service.h"
#include "snmp/snmp_v3_state.h"

#include <cstdint>
#include <cstdio>

int main()
{
    // Lines must reach a pipe or file at once and whole, even if the process is killed.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    if (platform_service_init() == 0) {
        agent_log(LOG_LEVEL_FATAL, "main：无法设置信号处理，代理退出");
        return 1;
    }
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
    while (platform_service_stop_signal() == 0) {
        if (platform_service_take_reload()) {
            agent_reload_config();
        }
        agent_main_loop();
        agent_log_limits_flush();
        platform_service_watchdog(platform_get_tick());
        // At most one period between passes, but a queued datagram starts the next one at once.
        const std::uint32_t waited_from = platform_get_tick();
        const agent_wait_t waited_for = agent_wait_for_request(AGENT_MAIN_LOOP_PERIOD_MS);
        if (waited_for == AGENT_WAIT_DEAF) {
            // A process that cannot receive must not look alive to whoever supervises it.
            return 1;
        }
        if (waited_for == AGENT_WAIT_TIMEOUT) {
            // An endpoint that cannot wait (no socket, not started) returns at once: keep the
            // period so the loop never spins.
            const std::uint32_t waited = platform_get_tick() - waited_from;
            if (waited < AGENT_MAIN_LOOP_PERIOD_MS) {
                platform_delay_ms(AGENT_MAIN_LOOP_PERIOD_MS - waited);
            }
        }
    }
    agent_log(LOG_LEVEL_WARN, "main：收到%s，代理停止", platform_service_stop_signal_name());
    platform_service_notify("STOPPING=1");
    agent_stop();
    snmp_v3_state_save(&agent_cfg);
    return 0;
}
