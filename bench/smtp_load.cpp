// smtp_load.cpp - the benchmark's SMTP load generator, in the clear or over STARTTLS: SESSIONS
// connections at once spread over a few threads, each thread an epoll loop of its own, MESSAGES
// in all, a new connection per message or N (or all of a connection's share, -d) per
// connection. bench/tls.py runs it; it prints what it delivered, its rate and its own CPU, and
// the TLS parameters its sessions negotiated.
//
//   smtp_load [-s SESSIONS] [-m MESSAGES] [-l BYTES] [-n PER_CONNECTION | -d] [-M HELO]
//             [-f FROM] [-t TO] [--starttls [--priority GNUTLS-PRIORITIES] | --helo] [--threads N]
//             [--deadline SECONDS] HOST:PORT
//
// --priority models a client whose library offers other key exchanges or ciphers first, e.g.
// "NORMAL:-GROUP-ALL:+GROUP-X25519" for OpenSSL's first choice of group.
#include "bench/smtp_load_session.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <map>
#include <memory>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int sessions = 1;
    long messages = 1;
    std::size_t size = 1024;
    int perConnection = 1; // 0: a connection's whole share (-d)
    std::string heloName = "bench.example", from = "sender@bench.example",
                to = "rcpt@bench.example";
    bool starttls = false;
    std::string priority; // a GnuTLS priority string in place of its defaults
    bool helo = false;    // HELO, as smtp-source greets, in place of EHLO
    int threads = 4;
    double deadline = 600;
    std::string target;
};

// What one thread's sessions did.
struct Tally {
    long delivered = 0;
    long failedSessions = 0;
    long tlsSessions = 0, resumed = 0;
    std::string firstFailure;
    std::map<std::string, long> negotiated; // TLS description -> sessions
};

// Headers and a body of `size` bytes in lines of at most 78 characters, then the lone period.
std::string makeMessage(const Options& o) {
    std::string m = "From: <" + o.from + ">\r\nTo: <" + o.to +
                    ">\r\nSubject: load\r\nMessage-Id: <load@" + o.heloName + ">\r\n\r\n";
    for (std::size_t body = 0; body < o.size;) {
        std::size_t line = std::min<std::size_t>(78, o.size - body);
        m.append(line, 'x');
        m += "\r\n";
        body += line + 2;
    }
    return m + ".\r\n";
}

std::vector<long> split(long total, int parts) {
    std::vector<long> out;
    for (int i = 0; i < parts; ++i)
        out.push_back(total / parts + (i < total % parts ? 1 : 0));
    return out;
}

void record(Tally& t, const load::Session& s) {
    t.delivered += s.delivered();
    if (!s.tlsDescription().empty()) {
        ++t.tlsSessions;
        t.resumed += s.tlsResumed();
        ++t.negotiated[s.tlsDescription()];
    }
    if (s.failure().empty()) return;
    ++t.failedSessions;
    if (t.firstFailure.empty()) t.firstFailure = s.failure();
}

// One thread: `sessions` connections at once until `messages` are claimed, each new connection
// claiming its count as it starts, so that none opens with nothing to send.
void runThread(const load::Conversation& talk, const Options& o, int sessions, long messages,
               Clock::time_point deadline, Tally& tally) {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) {
        tally.firstFailure = "epoll_create1 failed";
        ++tally.failedSessions;
        return;
    }
    long share = (messages + sessions - 1) / std::max(sessions, 1);
    long perConnection = o.perConnection ? o.perConnection : std::max(share, 1L);
    long left = messages;
    std::vector<std::unique_ptr<load::Session>> slots(static_cast<std::size_t>(sessions));
    int live = 0;
    auto refill = [&](std::size_t i) {
        slots[i].reset();
        while (left > 0 && !slots[i]) {
            int count = static_cast<int>(std::min(perConnection, left));
            left -= count;
            auto s = std::make_unique<load::Session>(talk, ep, count);
            if (s->start(i)) {
                slots[i] = std::move(s);
                ++live;
            } else {
                record(tally, *s);
            }
        }
    };
    for (std::size_t i = 0; i < slots.size(); ++i)
        refill(i);
    epoll_event events[64];
    while (live > 0 && Clock::now() < deadline) {
        int n = epoll_wait(ep, events, 64, 200);
        for (int k = 0; k < n; ++k) {
            std::size_t i = events[k].data.u64;
            if (!slots[i]) continue;
            slots[i]->onEvent(events[k].events);
            if (!slots[i]->finished()) continue;
            record(tally, *slots[i]);
            --live;
            refill(i);
        }
    }
    for (auto& s : slots) {
        if (!s) continue;
        record(tally, *s);
        if (s->failure().empty()) {
            ++tally.failedSessions;
            if (tally.firstFailure.empty()) tally.firstFailure = "deadline passed";
        }
    }
    slots.clear();
    close(ep);
}

bool parseTarget(const std::string& target, sockaddr_in& out) {
    std::size_t colon = target.rfind(':');
    if (colon == std::string::npos) return false;
    out.sin_family = AF_INET;
    int port = std::atoi(target.c_str() + colon + 1);
    if (port <= 0 || port > 65535) return false;
    out.sin_port = htons(static_cast<std::uint16_t>(port));
    return inet_pton(AF_INET, target.substr(0, colon).c_str(), &out.sin_addr) == 1;
}

[[noreturn]] void usage() {
    std::fprintf(
        stderr,
        "usage: smtp_load [-s SESSIONS] [-m MESSAGES] [-l BYTES] "
        "[-n PER_CONNECTION | -d] [-M HELO] [-f FROM] [-t TO] [--starttls [--priority P] | --helo] "
        "[--threads N] [--deadline SECONDS] HOST:PORT\n");
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    static const option longs[] = {{"starttls", no_argument, nullptr, 'S'},
                                   {"priority", required_argument, nullptr, 'P'},
                                   {"helo", no_argument, nullptr, 'H'},
                                   {"threads", required_argument, nullptr, 'T'},
                                   {"deadline", required_argument, nullptr, 'D'},
                                   {nullptr, 0, nullptr, 0}};
    Options o;
    int c;
    while ((c = getopt_long(argc, argv, "s:m:l:n:dM:f:t:", longs, nullptr)) != -1) {
        switch (c) {
        case 's': o.sessions = std::atoi(optarg); break;
        case 'm': o.messages = std::atol(optarg); break;
        case 'l': o.size = static_cast<std::size_t>(std::atol(optarg)); break;
        case 'n': o.perConnection = std::atoi(optarg); break;
        case 'd': o.perConnection = 0; break;
        case 'M': o.heloName = optarg; break;
        case 'f': o.from = optarg; break;
        case 't': o.to = optarg; break;
        case 'S': o.starttls = true; break;
        case 'P': o.priority = optarg; break;
        case 'H': o.helo = true; break;
        case 'T': o.threads = std::atoi(optarg); break;
        case 'D': o.deadline = std::atof(optarg); break;
        default: usage();
        }
    }
    if (optind + 1 != argc || o.sessions < 1 || o.messages < 1 || o.threads < 1 ||
        o.perConnection < 0 || (o.helo && o.starttls))
        usage();
    o.target = argv[optind];
    o.threads = std::min(o.threads, o.sessions);
    return o;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    Options o = parseOptions(argc, argv);
    load::Conversation talk;
    if (!parseTarget(o.target, talk.server)) usage();
    talk.ehlo = (o.helo ? "HELO " : "EHLO ") + o.heloName + "\r\n";
    talk.mail = "MAIL FROM:<" + o.from + ">\r\n";
    talk.rcpt = "RCPT TO:<" + o.to + ">\r\n";
    talk.message = makeMessage(o);
    talk.starttls = o.starttls;
    if (!o.priority.empty() &&
        gnutls_priority_init(&talk.priority, o.priority.c_str(), nullptr) < 0) {
        std::fprintf(stderr, "smtp_load: GnuTLS does not take the priorities %s\n",
                     o.priority.c_str());
        return 2;
    }
    if (gnutls_certificate_allocate_credentials(&talk.credentials) < 0) return 1;

    std::vector<long> messages = split(o.messages, o.threads);
    std::vector<long> sessions = split(o.sessions, o.threads);
    std::vector<Tally> tallies(static_cast<std::size_t>(o.threads));
    auto start = Clock::now();
    auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(o.deadline));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < tallies.size(); ++i)
        threads.emplace_back(runThread, std::cref(talk), std::cref(o), int(sessions[i]),
                             messages[i], deadline, std::ref(tallies[i]));
    for (auto& t : threads)
        t.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    gnutls_certificate_free_credentials(talk.credentials);
    if (talk.priority) gnutls_priority_deinit(talk.priority);

    Tally all;
    for (const Tally& t : tallies) {
        all.delivered += t.delivered;
        all.failedSessions += t.failedSessions;
        all.tlsSessions += t.tlsSessions;
        all.resumed += t.resumed;
        if (all.firstFailure.empty()) all.firstFailure = t.firstFailure;
        for (const auto& [desc, n] : t.negotiated)
            all.negotiated[desc] += n;
    }
    std::printf("delivered %ld of %ld\nseconds %.3f\nmsgs_per_s %.1f\n", all.delivered, o.messages,
                seconds, seconds > 0 ? double(all.delivered) / seconds : 0.0);
    std::printf("client_cpu_us_per_msg %.1f\n",
                all.delivered ? cpuSeconds() * 1e6 / double(all.delivered) : 0.0);
    if (o.starttls) std::printf("tls_sessions %ld resumed %ld\n", all.tlsSessions, all.resumed);
    for (const auto& [desc, n] : all.negotiated)
        std::printf("negotiated %s x %ld\n", desc.c_str(), n);
    if (all.failedSessions) {
        std::fprintf(stderr, "smtp_load: %ld sessions failed; the first: %s\n", all.failedSessions,
                     all.firstFailure.c_str());
        return 1;
    }
    return all.delivered == o.messages ? 0 : 1;
}
