// Program entry: platform start, agent start-up, then the main loop for as long as the agent can
// serve.
#include "core/agent.h"
#include "platform/platform.h"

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
    platform_init();
    agent_init(nullptr);
    agent_start();
    for (;;) {
        agent_main_loop();
        if (agent_wait_for_request(MAIN_LOOP_MAX_WAIT_MS) == AGENT_WAIT_DEAF) {
            // A process that cannot receive must not look alive to whoever supervises it.
            return 1;
        }
    }
}
