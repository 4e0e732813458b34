// Program entry: platform start, agent start-up, then the main loop for the life of the process.
#include "core/agent.h"
#include "platform/platform.h"
#include "transport/trans.h"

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
        trans_wait_rx(&eth_trans_ctx, AGENT_MAIN_LOOP_PERIOD_MS);
    }
}
