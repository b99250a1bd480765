// session_fuzz.cpp - the fuzz target of the session engine, called by libFuzzer (or by the
// corpus replay): runs one input through the daemon twice, in large reads one connection after
// the other and in reads cut at arbitrary points with the connections interleaved, and stops
// at the first broken invariant.
//
// An input is what peers send: byte 0x04 (end of transmission) hangs the current peer up and
// starts the next one, at most MAX_PEERS in all; byte 0x05 is where the peer starts TLS, the
// byte after it how its handshake goes (fuzz_daemon.h). The cuts, the interleaving and the kind
// of each hang-up (FIN or reset) follow from the input's hash, so every input replays the same.
//
// Bytes a peer sends in the clear behind an accepted STARTTLS are dropped when they came in the
// command's read and are taken for the handshake when they came later: which, depends on the
// cuts. So once a peer's conversation went into TLS, its two runs need agree only up to the 220,
// unless both completed the handshake; and after the 220 nothing may come in the clear.
#include "tests/fuzz/fuzz_daemon.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

using fuzztest::FuzzDaemon;
using fuzztest::fuzzFail;

constexpr char HANG_UP = '\x04';
constexpr std::size_t MAX_PEERS = 8;

std::vector<std::string> splitPeers(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < size; i++) {
        if (data[i] != static_cast<std::uint8_t>(HANG_UP)) {
            out.back() += static_cast<char>(data[i]);
        } else if (out.size() == MAX_PEERS) {
            break;
        } else {
            out.emplace_back();
        }
    }
    return out;
}

// splitmix64: a small generator whose whole state is the seed.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

std::uint64_t hashOf(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 0xCBF29CE484222325ull; // FNV-1a
    for (std::size_t i = 0; i < size; i++)
        h = (h ^ data[i]) * 0x100000001B3ull;
    return h;
}

// Mostly short reads, where boundaries fall inside lines and end marks; now and then long ones.
std::size_t cutLength(Random& r) {
    std::size_t k = r.below(100);
    if (k < 40) return 1 + r.below(3);
    if (k < 75) return 1 + r.below(32);
    if (k < 95) return 1 + r.below(512);
    return 1 + r.below(4096);
}

// What one run left: each peer's replies and its messages in the mailbox, in order.
struct Outcome {
    std::vector<std::string> replies;
    std::vector<bool> reset;   // the peer hung up with a reset, so its last replies may be lost
    std::vector<bool> tlsDone; // the peer completed a handshake
    std::map<std::string, std::vector<std::string>> messages; // by peer name
    int iSeparators = 0;
    std::string mailbox;
};

bool startsWith(const std::string& s, std::size_t at, const char* prefix) {
    return s.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Deliveries a peer's replies promise: each answer 250 to the end of a message, and a message
// still open when the connection ended, which is delivered as it stands.
constexpr char TLS_READY[] = "\r\n220 Ready to start TLS\r\n";

// Where the conversation went into TLS, just after the 220; npos when it never did.
std::size_t tlsStart(const std::string& replies) {
    std::size_t at = replies.find(TLS_READY);
    return at == std::string::npos ? at : at + std::char_traits<char>::length(TLS_READY);
}

// After the 220 the daemon's first bytes are its handshake's, never a reply in the clear.
void checkNothingInTheClear(const std::string& replies, std::size_t iPeer) {
    std::size_t at = tlsStart(replies);
    if (at == std::string::npos || at == replies.size() ||
        replies.compare(at, 2,
                        "\x16"
                        "a") == 0)
        return;
    fuzzFail("peer " + std::to_string(iPeer) + " was answered in the clear after its STARTTLS:\n" +
             replies);
}

int promisedDeliveries(const std::string& replies) {
    int n = 0;
    bool bInMessage = false;
    for (std::size_t at = 0, end; (end = replies.find("\r\n", at)) != std::string::npos;
         at = end + 2) {
        if (end - at > 3 && replies[at + 3] == '-') continue; // not the last line of a reply
        if (bInMessage && startsWith(replies, at, "250")) ++n;
        bInMessage = !bInMessage && startsWith(replies, at, "354");
    }
    return n + (bInMessage ? 1 : 0);
}

// The separator line without its date stamp "Sun, 05 Jan 97 14:03:09 PST", its last six words.
std::string unstamped(const std::string& line) {
    std::size_t end = line.size();
    for (int i = 0; i < 6 && end != std::string::npos; i++)
        end = end == 0 ? std::string::npos : line.rfind(' ', end - 1);
    return end == std::string::npos ? line : line.substr(0, end);
}

// Splits the mailbox at its separator lines, as a mail reader does, and files each message
// under the peer its Received line names. Each message is what its spool file held, without
// the line end in front of its separator line.
std::map<std::string, std::vector<std::string>> messagesOf(const std::string& mailbox,
                                                           int* lpSeparators) {
    std::vector<std::size_t> starts; // where each separator line starts
    for (std::size_t at = 0; at < mailbox.size();) {
        if (startsWith(mailbox, at, "From ")) starts.push_back(at);
        std::size_t eol = mailbox.find('\n', at);
        if (eol == std::string::npos) break;
        at = eol + 1;
    }
    *lpSeparators = static_cast<int>(starts.size());
    std::map<std::string, std::vector<std::string>> byPeer;
    for (std::size_t k = 0; k < starts.size(); k++) {
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 2 : mailbox.size();
        std::string message = mailbox.substr(starts[k], end - starts[k]);
        // The separator line, then X-Envelope-To, Return-Path and Received.
        std::size_t eol = message.find("\r\n");
        std::size_t received = eol;
        for (int i = 0; i < 2 && received != std::string::npos; i++)
            received = message.find("\r\n", received + 2);
        if (received == std::string::npos || !startsWith(message, received + 2, "Received: from p"))
            fuzzFail("a separator line without its trace headers: " + message.substr(0, eol));
        std::size_t name = received + 2 + 15;
        std::string peer = message.substr(name, message.find(' ', name) - name);
        byPeer[peer].push_back(unstamped(message.substr(0, eol)) + message.substr(eol));
    }
    return byPeer;
}

Outcome outcomeOf(FuzzDaemon& d) {
    std::string leaks = d.leaks();
    if (!leaks.empty()) fuzzFail("after the run: " + leaks);
    Outcome o;
    for (std::size_t i = 0; i < d.count(); i++) {
        checkNothingInTheClear(d.peer(i).replies, i);
        o.replies.push_back(d.peer(i).replies);
        o.reset.push_back(d.peer(i).bReset);
        o.tlsDone.push_back(d.peer(i).bTlsDone);
    }
    o.mailbox = d.mailbox();
    o.messages = messagesOf(o.mailbox, &o.iSeparators);
    return o;
}

// Each peer's bytes in reads as large as the daemon takes, one peer after the other.
Outcome runWhole(const std::vector<std::string>& conversations) {
    FuzzDaemon& d = FuzzDaemon::instance();
    d.reset();
    for (const std::string& bytes : conversations) {
        std::size_t i = d.connect(bytes);
        while (!d.peer(i).finished())
            d.feed(i, bytes.size());
        d.hangUp(i, false);
    }
    Outcome o = outcomeOf(d);
    int iPromised = 0;
    for (const std::string& replies : o.replies)
        iPromised += promisedDeliveries(replies);
    if (o.iSeparators != iPromised)
        fuzzFail(std::to_string(o.iSeparators) + " separator lines for " +
                 std::to_string(iPromised) + " deliveries");
    return o;
}

// All peers connected at once; reads of random lengths from random peers; random hang-ups.
Outcome runCut(const std::vector<std::string>& conversations, Random& r) {
    FuzzDaemon& d = FuzzDaemon::instance();
    d.reset();
    for (const std::string& bytes : conversations)
        d.connect(bytes);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < d.count(); i++)
        open.push_back(i);
    while (!open.empty()) {
        std::size_t k = r.below(open.size());
        std::size_t i = open[k];
        fuzztest::FuzzPeer& p = d.peer(i);
        if (!p.finished()) {
            d.feed(i, cutLength(r));
            continue;
        }
        d.hangUp(i, r.below(4) == 0);
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
    }
    return outcomeOf(d);
}

bool isPrefix(const std::string& a, const std::string& b) {
    return b.compare(0, a.size(), a) == 0;
}

// Of a peer that went into TLS, the run that did not complete its handshake has the other's
// messages up to where it ended.
bool tlsMessagesAgree(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::vector<std::string>& shorter = a.size() < b.size() ? a : b;
    const std::vector<std::string>& longer = a.size() < b.size() ? b : a;
    return std::equal(shorter.begin(), shorter.end(), longer.begin());
}

// A peer that reset may have lost the end of its replies, never anything else.
void compare(const Outcome& whole, const Outcome& cut) {
    std::map<std::string, std::vector<std::string>> wholeMessages = whole.messages;
    std::map<std::string, std::vector<std::string>> cutMessages = cut.messages;
    for (std::size_t i = 0; i < whole.replies.size(); i++) {
        std::string w = whole.replies[i];
        std::string c = cut.replies[i];
        bool bPrefix = cut.reset[i];
        std::size_t at = tlsStart(w);
        if (at != std::string::npos && !(whole.tlsDone[i] && cut.tlsDone[i])) {
            w.resize(at);
            c.resize(std::min(c.size(), at));
            std::string name = "p" + std::to_string(i);
            if (!tlsMessagesAgree(wholeMessages[name], cutMessages[name]))
                fuzzFail("peer " + std::to_string(i) + " delivered other messages before TLS");
            wholeMessages.erase(name);
            cutMessages.erase(name);
        }
        if (bPrefix ? isPrefix(c, w) : w == c) continue;
        fuzzFail("peer " + std::to_string(i) + " got other replies in cut reads:\n" + w +
                 "\n---\n" + c);
    }
    if (wholeMessages != cutMessages)
        fuzzFail("another mailbox in cut reads:\n" + whole.mailbox + "\n---\n" + cut.mailbox);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> conversations = splitPeers(data, size);
    Random r{hashOf(data, size)};
    Outcome whole = runWhole(conversations);
    Outcome cut = runCut(conversations, r);
    compare(whole, cut);
    return 0;
}
