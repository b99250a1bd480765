// stream.cpp - the live event stream of the web display: each page holds only cursors into the
// model (the version of the snapshot it has, how many lines of each list), so a slow or stuck
// page costs nothing while it waits, and catches up with the latest state, lines included, when
// it reads again. A stream takes what is new only when the server wakes it, at most every
// 50 ms, and pages that read from the same place get the same bytes, made once.
#include "platform/display/web/json.h"
#include "platform/display/web/server.h"

#include <microhttpd.h>

#include <algorithm>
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
    bool due = true;            // woken since its last fill, or that fill left lines for the next
    unsigned long snapshot = 0; // the serial of the snapshot last sent; 0: none yet
    unsigned long beeps = 0;
    bool started = false;
    std::map<HWND, ListCursor> lists;
    std::string pending;
    std::size_t taken = 0; // of pending, by the engine
};

// A list's lines as JSON strings, each encoded once, however many pages read it. Lines are only
// ever added or all taken away (a new generation), so what is kept stays true.
struct EncodedList {
    unsigned generation = 0;
    std::vector<std::string> lines;
};

// The last lines event made for a list: the pages woken together read from the same line on,
// so the first one makes it and the others send it as it stands.
struct LinesEvent {
    unsigned generation = 0;
    std::size_t from = 0, to = 0;
    bool reset = false;
    std::string text;
};

struct Streams {
    std::list<Stream> open;
    std::function<void()> hook;
    std::unique_ptr<Tracker> tracker;
    unsigned long snapshotVersion = 0; // of the model, when the snapshot was made
    unsigned long snapshotSerial = 0;  // grows only when the snapshot's text changes
    std::string snapshot;
    std::map<HWND, EncodedList> encoded;
    std::map<HWND, LinesEvent> made;
};

Streams& streams() {
    static Streams s;
    return s;
}

// Changes that leave the window as it was drawn (a text set to what it was) send nothing.
void updateSnapshot() {
    Streams& s = streams();
    if (s.snapshotVersion == s.tracker->version()) return;
    s.snapshotVersion = s.tracker->version();
    std::string now = snapshot();
    if (now == s.snapshot) return;
    s.snapshot = std::move(now);
    ++s.snapshotSerial;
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

const std::string& linesEvent(const platform::win::Window& w, unsigned generation, std::size_t from,
                              bool reset) {
    std::size_t to = std::min(w.lines().size(), from + kLinesPerEvent);
    LinesEvent& e = streams().made[w.handle];
    if (e.generation == generation && e.from == from && e.to == to && e.reset == reset &&
        !e.text.empty())
        return e.text;
    Json j;
    j.open().key("handle").num(w.handle).key("reset").boolean(reset).key("from").num(
        static_cast<long long>(from));
    j.key("lines").openArray();
    for (std::size_t i = from; i < to; ++i)
        j.encoded(encodedLine(w, generation, i));
    j.closeArray().close();
    e = LinesEvent{generation, from, to, reset, {}};
    addEvent(e.text, "lines", j.text());
    return e.text;
}

// false when the chunk is full before every list's new lines are in.
bool addLines(Stream& st, std::string& out) {
    for (HWND list : listBoxes()) {
        const platform::win::Window* w = platform::win::find(list);
        if (!w) continue;
        ListCursor& c = st.lists[list];
        unsigned generation = tracker().listGeneration(list);
        bool reset = c.generation != generation || c.sent > w->lines().size() || !st.started;
        if (reset) c = ListCursor{generation, 0};
        while (reset || c.sent < w->lines().size()) {
            if (out.size() >= kChunk) return false;
            out += linesEvent(*w, generation, c.sent, reset);
            c.sent = std::min(w->lines().size(), c.sent + kLinesPerEvent);
            reset = false;
        }
    }
    return true;
}

// What the page has not seen yet, in order: the snapshot, new lines, a beep.
void fill(Stream& st) {
    std::string out;
    Tracker& t = tracker();
    updateSnapshot();
    if (st.snapshot != streams().snapshotSerial) {
        addEvent(out, "state", streams().snapshot);
        st.snapshot = streams().snapshotSerial;
    }
    st.due = !addLines(st, out);
    st.started = true;
    if (st.beeps != t.beeps()) { // each beep sounds, however close together they came
        addEvent(out, "beep", "{\"count\":" + std::to_string(t.beeps() - st.beeps) + "}");
        st.beeps = t.beeps();
    }
    if (out.empty() && st.heartbeat) out = ": still here\n\n";
    st.heartbeat = false;
    st.pending = std::move(out);
    st.taken = 0;
}

ssize_t readStream(void* cls, uint64_t, char* buf, size_t max) {
    auto* st = static_cast<Stream*>(cls);
    if (st->ending) return MHD_CONTENT_READER_END_WITH_ERROR;
    if (st->taken == st->pending.size() && st->due) fill(*st);
    if (st->taken == st->pending.size()) {
        // All sent: rest until the next wake, so that lines go out in batches, not one by one
        // as the socket drains.
        MHD_suspend_connection(st->connection);
        st->suspended = true;
        return 0;
    }
    std::size_t n = std::min(max, st->pending.size() - st->taken);
    std::memcpy(buf, st->pending.data() + st->taken, n);
    st->taken += n;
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
    if (!streams().open.empty()) return;
    streams().encoded.clear();
    streams().made.clear();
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
        st.due = true;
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
