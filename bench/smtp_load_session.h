// smtp_load_session.h - one client connection of the load generator: EHLO, STARTTLS and a fresh
// EHLO inside TLS when asked, then MAIL, RCPT, DATA and the message for each message it was
// given, then QUIT, one command after the reply to the one before. smtp_load.cpp runs many of
// them on each of its threads, driven by their sockets' epoll events.
#pragma once

#include <cstdint>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <string>

namespace load {

// What every session of a run says; shared read-only by the threads.
struct Conversation {
    sockaddr_in server{};
    std::string ehlo;    // "EHLO name\r\n"
    std::string mail;    // "MAIL FROM:<...>\r\n"
    std::string rcpt;    // "RCPT TO:<...>\r\n"
    std::string message; // DATA's bytes, headers to the lone period
    bool starttls = false;
    gnutls_priority_t priority = nullptr; // GnuTLS's defaults unless --priority was given
    gnutls_certificate_credentials_t credentials = nullptr; // trusts any certificate
};

class Session {
  public:
    // Sends `messages` messages over one connection once started.
    Session(const Conversation& talk, int epollFd, int messages);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A non-blocking connect, its socket in the epoll set with data.u64 = slot. False: failed.
    bool start(std::uint64_t slot);
    void onEvent(std::uint32_t events);

    bool finished() const { return phase == Phase::Done || !error.empty(); }
    int delivered() const { return stored; }
    const std::string& failure() const { return error; } // empty unless it failed
    // Once TLS is up: the negotiated protocol, key exchange, signature and cipher, and
    // whether the session was resumed.
    const std::string& tlsDescription() const { return tlsDesc; }
    bool tlsResumed() const { return resumed; }

  private:
    enum class Phase {
        Connecting,
        Greeting,
        Ehlo,
        StartTls,
        Handshake,
        Mail,
        Rcpt,
        Data,
        Body,
        Quit,
        Done
    };

    void connected();
    void readable();
    long readSome(char* buf, std::size_t len); // >0 bytes, 0 end, -1 nothing now, -2 failed
    void replies();
    void onReply(int code, const std::string& line);
    void startTls();
    void stepHandshake();
    void say(const std::string& bytes);
    void flush();
    void watch(bool writes);
    void fail(std::string why);
    bool failed(const char* call); // fails with errno's text; false

    const Conversation& talk;
    int epollFd;
    int fd = -1;                    // the connection; the destructor closes it
    std::uint64_t slot = 0;         // the epoll event's data, the thread's index of it
    gnutls_session_t tls = nullptr; // set once STARTTLS is answered 220
    bool tlsUp = false;             // the handshake is done: records carry the bytes
    Phase phase = Phase::Connecting;
    int left;                   // messages still to send
    int stored = 0;             // messages the server took (250 after the data)
    std::string in;             // reply bytes not yet parsed
    std::string out;            // command bytes not yet taken
    std::size_t outDone = 0;    // of out, taken already
    bool watchingWrites = true; // the epoll interest: the connect waits for room
    std::string error;
    std::string tlsDesc;
    bool resumed = false;
};

} // namespace load
