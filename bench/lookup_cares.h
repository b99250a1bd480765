// lookup_cares.h - the c-ares side of the look-up bench, kept apart from winsock.h (the two
// cannot meet in one file); lookup_bench.cpp calls it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct Row {
    double wallMs = 0, cpuMs = 0;
    std::vector<double> latencies; // ms, one look-up at a time
    int named = 0;
};

// hosts: 127.0.0.1, which /etc/hosts names; else 127.0.0.2-254, which go to the name server.
// Network order.
std::uint32_t benchAddress(bool hosts, int i);

// One way of looking names up, as the timing sees it.
struct Way {
    std::function<void(int i)> ask;           // starts look-up i
    std::function<void(int answers)> waitFor; // runs the loop until that many have answered
    std::function<void()> reset;              // counts from zero again
    std::function<int()> named;               // the answers with a name so far
};
// n look-ups at once, then `serial` one at a time.
Row measure(const Way& way, int n, int serial);

bool aresStart();
Row aresRow(bool hosts, int n, int serial);
void aresStop();
