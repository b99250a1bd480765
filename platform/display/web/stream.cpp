// stream.cpp - the live event stream of the web display: each page holds only cursors into the
// model (the version of the snapshot it has, how many lines of each list), so a slow or stuck
// page costs nothing while it waits, and catches up with the latest state, lines included, when
// it reads again. The server wakes the streams, at most every 50 ms.
#include "platform/display/web/json.h"
#include "platform/display/web/server.h"

#include <microhttpd.h>

#include <cstring>
#include <list>
#include <string>
#include <map>

namespace platform::display::web {

namespace {

constexpr std::size_t kLinesPerEvent = 256; // a list line holds at most 127 characters
constexpr std::size_t kChunk = 64 * 1024;   // what one fill prepares, about

struct ListCursor {
    unsigned generation = 0;
    std::size_t sent = 0;
};

struct Stream {
    MHD_Connection* connection = nullptr;
    int fd = -1;
    bool suspended = false;
    bool ending = false; // let go by the server: the next read ends the answer
    bool heartbeat = false;
    unsigned long version = 0; // of the snapshot last sent; 0: none yet
    unsigned long beeps = 0;
    bool started = false;
    std::map<HWND, ListCursor> lists;
    std::string pending;
};

// A list's lines as JSON strings, each encoded once, however many pages read it. Lines are only
// ever added or all taken away (a new generation), so what is kept stays true.
struct EncodedList {
    unsigned generation = 0;
    std::vector<std::string> lines;
};

struct Streams {
    std::list<Stream> open;
    std::function<void()> hook;
    std::unique_ptr<Tracker> tracker;
    unsigned long snapshotVersion = 0;
    std::string snapshot;
    std::map<HWND, EncodedList> encoded;
};

Streams& streams() {
    static Streams s;
    return s;
}

const std::string& currentSnapshot() {
    Streams& s = streams();
    if (s.snapshotVersion != s.tracker->version()) {
        s.snapshot = snapshot();
        s.snapshotVersion = s.tracker->version();
    }
    return s.snapshot;
}

const std::string& encodedLine(const platform::win::Window& w, unsigned generation,
                               std::size_t index) {
    EncodedList& e = streams().encoded[w.handle];
    if (e.generation != generation || e.lines.size() > w.lines().size()) e = {generation, {}};
    while (e.lines.size() <= index) {
        Json one;
        one.shown(w.lines()[e.lines.size()]);
        e.lines.push_back(one.take());
    }
    return e.lines[index];
}

void addEvent(std::string& out, const char* name, const std::string& data) {
    out += "event: ";
    out += name;
    out += "\ndata: ";
    out += data;
    out += "\n\n";
}

void addLines(Stream& st, std::string& out) {
    for (HWND list : listBoxes()) {
        const platform::win::Window* w = platform::win::find(list);
        if (!w) continue;
        ListCursor& c = st.lists[list];
        unsigned generation = tracker().listGeneration(list);
        bool reset = c.generation != generation || c.sent > w->lines().size() || !st.started;
        if (reset) c = ListCursor{generation, 0};
        if (!reset && c.sent == w->lines().size()) continue;
        Json j;
        j.open().key("handle").num(list).key("reset").boolean(reset).key("from").num(
            static_cast<long long>(c.sent));
        j.key("lines").openArray();
        std::size_t count = 0;
        while (c.sent < w->lines().size() && count++ < kLinesPerEvent)
            j.encoded(encodedLine(*w, generation, c.sent++));
        j.closeArray().close();
        addEvent(out, "lines", j.text());
        if (out.size() >= kChunk) return;
    }
}

// What the page has not seen yet, in order: the snapshot, new lines, a beep.
void fill(Stream& st) {
    std::string out;
    Tracker& t = tracker();
    if (st.version != t.version()) {
        addEvent(out, "state", currentSnapshot());
        st.version = t.version();
    }
    addLines(st, out);
    st.started = true;
    if (st.beeps != t.beeps()) { // each beep sounds, however close together they came
        addEvent(out, "beep", "{\"count\":" + std::to_string(t.beeps() - st.beeps) + "}");
        st.beeps = t.beeps();
    }
    if (out.empty() && st.heartbeat) out = ": still here\n\n";
    st.heartbeat = false;
    st.pending = std::move(out);
}

ssize_t readStream(void* cls, uint64_t, char* buf, size_t max) {
    auto* st = static_cast<Stream*>(cls);
    if (st->ending) return MHD_CONTENT_READER_END_WITH_ERROR;
    if (st->pending.empty()) fill(*st);
    if (st->pending.empty()) {
        // Nothing new: rest until a change wakes the stream, instead of being asked again.
        MHD_suspend_connection(st->connection);
        st->suspended = true;
        return 0;
    }
    std::size_t n = std::min(max, st->pending.size());
    std::memcpy(buf, st->pending.data(), n);
    st->pending.erase(0, n);
    return static_cast<ssize_t>(n);
}

void resume(Stream& st) {
    if (!st.suspended) return;
    st.suspended = false;
    MHD_resume_connection(st.connection);
}

void freeStream(void* cls) {
    auto* st = static_cast<Stream*>(cls);
    streams().open.remove_if([st](const Stream& s) { return &s == st; });
    if (streams().open.empty()) streams().encoded.clear();
}

} // namespace

Tracker& tracker() {
    Streams& s = streams();
    if (!s.tracker)
        s.tracker = std::make_unique<Tracker>([] {
            if (streams().hook && !streams().open.empty()) streams().hook();
        });
    return *s.tracker;
}

void setChangeHook(std::function<void()> hook) {
    streams().hook = std::move(hook);
}

std::size_t streamCount() {
    return streams().open.size();
}

void wakeStreams(bool heartbeat) {
    for (Stream& st : streams().open) {
        st.heartbeat = st.heartbeat || heartbeat;
        resume(st);
    }
}

void endStream(int fd) {
    for (Stream& st : streams().open)
        if (st.fd == fd) {
            st.ending = true;
            resume(st);
        }
}

MHD_Response* openStream(MHD_Connection* connection, int fd) {
    Streams& s = streams();
    s.open.emplace_back();
    Stream& st = s.open.back();
    st.connection = connection;
    st.fd = fd;
    st.beeps = tracker().beeps(); // beeps before the page opened are not its to sound
    MHD_Response* r =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, readStream, &st, freeStream);
    if (!r) s.open.pop_back();
    return r;
}

} // namespace platform::display::web
