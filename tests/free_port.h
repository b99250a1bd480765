// free_port.h - a loopback port for a test's daemon to listen on, shared by the test programs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <random>

namespace testing_ports {

// The first port of the kernel's ephemeral range: client connections of tests running
// side by side take their ports from there, and one could hold a port handed out here.
inline int ephemeralLow() {
    int low = 32768;
    if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d", &low) != 1) low = 32768;
        std::fclose(f);
    }
    return low;
}

// A port free a moment ago on 127.0.0.1, picked at random below the ephemeral range; 0 if
// none was found.
inline int freePort() {
    static std::minstd_rand pick(std::random_device{}());
    int high = ephemeralLow();
    int low = high / 2 > 1024 ? high / 2 : 1024;
    for (int tries = 0; tries < 200 && high > low; ++tries) {
        int port = std::uniform_int_distribution<int>(low, high - 1)(pick);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        ::close(fd);
        if (free) return port;
    }
    return 0;
}

} // namespace testing_ports
