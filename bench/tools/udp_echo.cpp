// The ceiling: a UDP responder that sends every datagram straight back, with no other work.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: udp_echo PORT\n");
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
    std::array<std::uint8_t, 65536> buf{};
    for (;;) {
        sockaddr from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = recvfrom(sock, buf.data(), buf.size(), 0, &from, &from_len);
        if (n > 0) {
            static_cast<void>(
                sendto(sock, buf.data(), static_cast<std::size_t>(n), 0, &from, from_len));
        }
    }
}
