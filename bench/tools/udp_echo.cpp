// The ceiling: a UDP responder that sends every datagram straight back, with no other work.
//
//   udp_echo PORT [--spin-us N]
//
// With --spin-us it keeps polling the socket for N microseconds after each datagram before it
// blocks again, yielding the processor between polls: the same trade the agent's main loop makes,
// so this is the ceiling of a responder that spares itself the sleeping-thread wake-up while
// requests keep coming.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace
{

std::array<std::uint8_t, 65536> g_buf{};

// Answers one datagram if one can be had with these receive flags.
bool echo_one(int sock, int flags)
{
    sockaddr from{};
    socklen_t from_len = sizeof from;
    const ssize_t n = recvfrom(sock, g_buf.data(), g_buf.size(), flags, &from, &from_len);
    if (n < 0) {
        return false;
    }
    static_cast<void>(sendto(sock, g_buf.data(), static_cast<std::size_t>(n), 0, &from, from_len));
    return true;
}

void spin_after_datagram(int sock, std::chrono::microseconds spin)
{
    using clock = std::chrono::steady_clock;
    auto end = clock::now() + spin;
    while (clock::now() < end) {
        if (echo_one(sock, MSG_DONTWAIT)) {
            end = clock::now() + spin;
        } else {
            sched_yield();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    long spin_us = 0;
    if (argc == 4 && std::string_view(argv[2]) == "--spin-us") {
        spin_us = std::atol(argv[3]);
    } else if (argc != 2) {
        std::fprintf(stderr, "usage: udp_echo PORT [--spin-us N]\n");
        return 2;
    }
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr addr{};
    std::memcpy(&addr, &sa, sizeof sa);
    if (sock < 0 || bind(sock, &addr, sizeof sa) != 0) {
        std::perror("udp_echo");
        return 1;
    }
    for (;;) {
        if (echo_one(sock, 0) && spin_us > 0) {
            spin_after_datagram(sock, std::chrono::microseconds(spin_us));
        }
    }
}
