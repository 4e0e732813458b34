// Program entry: platform start, then the agent's main loop forever.
#include "platform/platform.h"

#include <cstdio>

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    platform_init();
    for (;;) {
        platform_delay_ms(10);
    }
}
