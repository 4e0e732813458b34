// Program entry: platform start, agent start-up, then the main loop for as long as the agent can
// serve.
#include "core/agent.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstdio>

int main()
{
    // Lines must reach a pipe or file at once and whole, even if the process is killed.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    platform_init();
    agent_init(nullptr);
    agent_start();
    for (;;) {
        agent_main_loop();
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
}
