// api.cpp - the view's routes under /api/v1/: the list, one message, its HTML, source and
// attachments, deletes, the wait for a message to come and for the list to change. Each request
// has the view's thread look at the mailbox first and answers from the index once the look is
// back on the loop; parses and body searches run on the view's thread too. smtpInit registers
// them; delivery asks for a look; the view's page (page.cpp) shares the message routes.
#include "mailview/mailview.h"

#include "mailview/filter.h"
#include "mailview/html.h"
#include "mailview/matches.h"
#include "mailview/routes.h"
#include "mailview/remove.h"
#include "mailview/render.h"
#include "mailview/search.h"
#include "mailview/worker.h"
#include "mailstore/mailstore.h"
#include "shell/shell.h"

#include "platform/display/web/api.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <list>
#include <memory>
#include <thread>
#include <unordered_set>
#include <utility>

namespace mailview {

namespace {

using platform::display::web::ApiReply;
using platform::display::web::ApiRequest;
using platform::display::web::Json;
using platform::display::web::Respond;
using platform::display::web::textReply;

constexpr char PREFIX[] = "/api/v1/";
constexpr UINT WAIT_TIMER = 1;
constexpr UINT WAIT_TICK_MS = 500;
constexpr UINT DELIVERY_TIMER = 2;
// Mail delivered meanwhile is looked at once: a waiter hears of it this much later at most, and
// mail coming at thousands a second costs the loop a look every so often, not one each.
constexpr UINT DELIVERY_GAP_MS = 20;
constexpr long long DEFAULT_WAIT_S = 30;
constexpr int REMOVE_TRIES = 3;
constexpr int LOCK_WAITS = 200; // of LOCK_WAIT_MS each, for a mailbox held by someone else
constexpr int LOCK_WAIT_MS = 10;

struct Waiter {
    Filter filter;
    DWORD deadline; // GetTickCount
    Respond respond;
    bool searching = false; // a body search for it is on the view's thread
    bool change = false;    // waits for the list to change from generation, not for a message
    unsigned long generation = 0;
};

struct View {
    Index index;
    Matches matches;                      // of the lists' filters
    std::unordered_set<std::string> read; // messages opened, kept here and not in the mailbox
    std::list<std::shared_ptr<Waiter>> waiters;
    bool lookQueued = false;                      // a look with no request behind it is on its way
    bool lookAgain = false;                       // and something changed after it may have begun
    bool deliveryTimer = false;                   // a look after deliveries is due
    std::vector<std::function<void()>> whenBuilt; // deletes wait for the whole index
};

View& view() {
    static View v;
    return v;
}

// How many times the view rewrote the mailbox: the loop counts, the view's thread reads.
std::atomic<unsigned long> rewrites{0};

// The view's thread's own state: only its jobs touch it.
Scanner& scanner() {
    static Scanner s;
    return s;
}

ApiReply json(std::string body, unsigned status = 200) {
    ApiReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

void item(Json& j, const Entry& e) {
    renderItem(j, e, view().read.count(e.id) != 0);
}

std::string itemJson(const Entry& e) {
    Json j;
    item(j, e);
    return j.take();
}

void checkWaiters();

// The view's thread: whether a part of the build is on its way.
bool extending = false;

// On the loop: the update taken into the index, and whoever waited for it told.
void take(Update u) {
    bool changed = u.keep != SIZE_MAX || !u.older.empty();
    view().index.apply(std::move(u));
    if (changed) checkWaiters();
    if (view().index.building()) return;
    auto waiting = std::exchange(view().whenBuilt, {});
    for (auto& step : waiting)
        step();
}

// The view's thread: the next part of a build goes to the end of the queue, behind the
// requests that came meanwhile.
void extendSoon() {
    if (extending || !scanner().building()) return;
    extending = true;
    runOnWorker([]() -> LoopStep {
        extending = false;
        Update u = scanner().extend();
        if (!u.failed) extendSoon();
        return [u = std::move(u)]() mutable { take(std::move(u)); };
    });
}

void whenBuilt(std::function<void()> step) {
    if (!view().index.building()) return step();
    view().whenBuilt.push_back(std::move(step));
}

} // namespace

void look(std::function<void()> next) {
    std::string path = szLocalMailPath;
    runOnWorker([path, next = std::move(next)]() -> LoopStep {
        Update u = scanner().refresh(path, rewrites.load());
        extendSoon();
        return [u = std::move(u), next]() mutable {
            take(std::move(u));
            if (next) next();
        };
    });
}

void lookSoon() {
    View& v = view();
    if (v.lookQueued) {
        v.lookAgain = true;
        return;
    }
    v.lookQueued = true;
    look([] {
        view().lookQueued = false;
        if (std::exchange(view().lookAgain, false)) lookSoon();
    });
}

namespace {

void afterDeliveries(HWND hWnd, UINT, WPARAM id, DWORD) {
    KillTimer(hWnd, static_cast<UINT>(id));
    view().deliveryTimer = false;
    lookSoon();
}

} // namespace

void delivered() {
    View& v = view();
    if (v.deliveryTimer) return;
    v.deliveryTimer =
        SetTimer(workerWindow(), DELIVERY_TIMER, DELIVERY_GAP_MS, afterDeliveries) != 0;
}

namespace {

// Runs work on the view's thread with the stored bytes of an entry, read again and checked
// against its ID; the reply it makes goes to respond.
void withMessage(const Entry& e, std::function<ApiReply(const Entry&, const std::string&)> work,
                 Respond respond) {
    std::string path = view().index.path();
    runOnWorker([path, e, work = std::move(work), respond]() -> LoopStep {
        platform::file::Reader file(path);
        std::string stored;
        ApiReply reply;
        if (!file.ok() || !readSpan(file, e.span, stored) || idOf(stored) != baseId(e.id))
            reply = textReply(409, "The mailbox changed meanwhile: ask again.");
        else
            reply = work(e, messageOf(stored));
        return [respond, reply = std::move(reply)]() mutable { respond(std::move(reply)); };
    });
}

// Which of the candidates q finds in their heads or bodies, in their order, searched on the
// view's thread.
void searchBodies(std::vector<Listed> candidates, const std::string& q,
                  std::function<void(std::vector<Listed>)> done) {
    std::string path = view().index.path();
    platform::file::Identity known = view().index.identity();
    runOnWorker([path, known, candidates = std::move(candidates), q, done]() -> LoopStep {
        std::vector<Listed> found;
        for (std::size_t at : findInBodies(path, known, candidates, q))
            found.push_back(candidates[at]);
        return [done, found = std::move(found)]() mutable { done(std::move(found)); };
    });
}

// The entries that match f's head filters, oldest first; with a serial to go by, only those
// past it, looked for from the newest back (new messages come at the file's end).
std::vector<Listed> candidates(const Filter& f) {
    std::vector<Listed> out;
    const auto& all = view().index.entries();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (f.afterSerial && (*it)->serial <= f.afterSerial) break;
        if (matchesHead(f, **it)) out.push_back(*it);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// The part of the list from offset on, newest first, out of total matches.
std::string listJson(const std::vector<const Entry*>& shown, std::size_t total) {
    const Index& index = view().index;
    Json j;
    j.open().key("total").num(static_cast<long long>(total));
    j.key("generation").num(static_cast<long long>(index.generation()));
    // While the index is built the list holds the newest messages only.
    j.key("indexing").boolean(index.building());
    j.key("indexedBytes").num(static_cast<long long>(index.indexed()));
    j.key("mailboxBytes").num(static_cast<long long>(index.identity().size));
    j.key("messages").openArray();
    for (const Entry* e : shown)
        item(j, *e);
    j.closeArray().close();
    return j.take();
}

// The list answered on the loop from the index alone: with no filter only the part asked for
// is looked at, else the heads that came since the same filter was last asked for.
std::string headListJson(const Filter& f) {
    const auto& all = view().index.entries();
    std::vector<const Entry*> shown;
    if (!filtersHead(f)) {
        for (std::size_t i = f.offset; i < all.size() && shown.size() < f.limit; ++i)
            shown.push_back(all[all.size() - 1 - i].get());
        return listJson(shown, all.size());
    }
    const std::deque<long>& places = view().matches.of(view().index, f);
    long front = view().index.firstPlace();
    for (std::size_t i = f.offset; i < places.size() && shown.size() < f.limit; ++i)
        shown.push_back(all[static_cast<std::size_t>(places[places.size() - 1 - i] - front)].get());
    return listJson(shown, places.size());
}

void list(const ApiRequest& r, Respond respond) {
    Filter f;
    std::string why;
    if (!readFilter(r, view().index, f, why)) return respond(textReply(400, why));
    if (f.q.empty()) return respond(json(headListJson(f)));
    std::vector<Listed> found = candidates(f);
    std::reverse(found.begin(), found.end()); // newest first
    searchBodies(std::move(found), f.q, [respond, f](std::vector<Listed> hits) {
        std::vector<const Entry*> shown;
        for (std::size_t i = f.offset; i < hits.size() && i - f.offset < f.limit; ++i)
            if (const Entry* e = view().index.find(hits[i]->id)) shown.push_back(e);
        respond(json(listJson(shown, hits.size())));
    });
}

// ---- one message ----

ApiReply detailReply(const Entry& e, const std::string& message) {
    return json(renderDetail(e, parse(message)));
}

// The HTML part as a document of its own, for a sandboxed frame: its images from the message.
std::function<ApiReply(const Entry&, const std::string&)> htmlWork(bool remote) {
    return [remote](const Entry&, const std::string& message) {
        ApiReply r;
        r.type = "text/html; charset=utf-8";
        r.body = htmlWithParts(message);
        r.policy = framePolicy(remote);
        return r;
    };
}

ApiReply rawReply(const Entry& e, const std::string& message) {
    ApiReply r;
    r.type = "message/rfc822";
    r.body = message;
    r.headers.emplace_back("Content-Disposition", "inline; filename=\"" + e.id + ".eml\"");
    return r;
}

// Every byte outside the plain ones is percent-encoded, for the RFC 5987 form of the name.
std::string percentEncoded(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Only a plain type/subtype goes out as the content type; anything else is bytes.
std::string plainType(const std::string& type) {
    auto slash = type.find('/');
    bool ok = slash != std::string::npos && slash > 0 && slash + 1 < type.size();
    for (char c : type)
        ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' ||
                    c == '+' || c == '-');
    return ok ? type : "application/octet-stream";
}

std::function<ApiReply(const Entry&, const std::string&)> attachmentWork(int index) {
    return [index](const Entry& e, const std::string& message) {
        Attachment a;
        ApiReply r;
        if (!attachmentBytes(message, index, a, r.body))
            return textReply(404, "No such attachment.");
        r.type = plainType(a.contentType);
        std::string name = safeFilename(a.filename, e.id + "-" + std::to_string(index));
        r.headers.emplace_back("Content-Disposition",
                               "attachment; filename=\"" + name + "\"; filename*=UTF-8''" +
                                   percentEncoded(a.filename.empty() ? name : a.filename));
        return r;
    };
}

// ---- deletes ----

void removed(const std::vector<std::string>& ids, bool all, Respond respond, int tries,
             Removal result, std::size_t count, const std::string& copy);

ApiReply removalReply(Removal result, std::size_t count, const std::string& copy) {
    switch (result) {
    case Removal::Done: return json("{\"deleted\":" + std::to_string(count) + "}");
    case Removal::Locked: {
        ApiReply r = textReply(503, "Another program holds the mailbox: try again.");
        r.headers.emplace_back("Retry-After", "1");
        return r;
    }
    case Removal::Changed: return textReply(409, "The mailbox kept changing: try again.");
    case Removal::Failed:
        return textReply(500, copy.empty() ? "The mailbox could not be rewritten: it is as it was."
                                           : "The mailbox could not be rewritten: everything it "
                                             "kept past the first message deleted is in " +
                                                 copy);
    }
    return textReply(500, "The mailbox could not be rewritten.");
}

// Deletes the messages of ids (all of them when all), looking again when the file changed under
// it; IDs no longer in the list are passed over.
void removeMessages(std::vector<std::string> ids, bool all, Respond respond, int tries) {
    // "All" is every message of the file, and a rewrite needs the whole file known.
    if (view().index.building())
        return whenBuilt([=] { removeMessages(ids, all, respond, tries); });
    const Index& index = view().index;
    std::vector<Span> spans;
    for (const Listed& e : index.entries())
        if (all) spans.push_back(e->span);
    std::unordered_set<std::string> named; // a message named twice is deleted once
    for (const std::string& id : ids)
        if (const Entry* e = index.find(id); e && !all && named.insert(id).second)
            spans.push_back(e->span);
    if (spans.empty() && !all) return respond(textReply(404, "No such message."));
    Known known{index.path(), index.identity(), index.form()};
    // The rewrite runs on the view's thread, so that a big mailbox never holds up the mail.
    runOnWorker([=, spans = std::move(spans)]() mutable -> LoopStep {
        std::size_t count = spans.size();
        std::string copy;
        Removal result = removeSpans(known, spans, copy);
        // A delivery holds the mailbox for a moment; a mail reader may hold it for long.
        for (int wait = 0; result == Removal::Locked && wait < LOCK_WAITS; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(LOCK_WAIT_MS));
            result = removeSpans(known, spans, copy);
        }
        // Counted before the view's next look, which then reads the file anew.
        if (result == Removal::Done || result == Removal::Failed) ++rewrites;
        return [=] { removed(ids, all, respond, tries, result, count, copy); };
    });
}

void removed(const std::vector<std::string>& ids, bool all, Respond respond, int tries,
             Removal result, std::size_t count, const std::string& copy) {
    if (result == Removal::Changed && tries > 1)
        return look([ids, all, respond, tries] { removeMessages(ids, all, respond, tries - 1); });
    if (result != Removal::Done) return respond(removalReply(result, count, copy));
    // The offsets moved: the look reads the file anew, with the same IDs.
    look([respond, count] {
        if (view().index.entries().empty() && view().index.identity().size == 0) smtpMailCleared();
        respond(removalReply(Removal::Done, count, {}));
    });
}

// ---- waits ----

void finishWait(const std::shared_ptr<Waiter>& w, ApiReply reply) {
    w->respond(std::move(reply));
    view().waiters.remove(w);
    if (view().waiters.empty()) KillTimer(workerWindow(), WAIT_TIMER);
}

std::string generationJson() {
    return "{\"generation\":" + std::to_string(view().index.generation()) + "}";
}

void checkWaiter(const std::shared_ptr<Waiter>& w) {
    if (w->change) {
        if (view().index.generation() != w->generation) finishWait(w, json(generationJson()));
        return;
    }
    if (w->searching) return;
    std::vector<Listed> found = candidates(w->filter);
    if (found.empty()) {
        // None listed matches, and a listed entry never changes: the next look starts past
        // them. A wait with no serial to go by looks at all again while older ones are found.
        if (w->filter.afterSerial || !view().index.building())
            w->filter.afterSerial = view().index.lastSerial();
        return;
    }
    if (w->filter.q.empty()) return finishWait(w, json(itemJson(*found.front())));
    w->searching = true;
    w->filter.afterSerial = view().index.lastSerial(); // what the search covers
    searchBodies(std::move(found), w->filter.q, [w](std::vector<Listed> hits) {
        w->searching = false;
        const Entry* e = hits.empty() ? nullptr : view().index.find(hits.front()->id);
        if (e) return finishWait(w, json(itemJson(*e)));
        checkWaiter(w); // more may have come during the search
    });
}

void checkWaiters() {
    auto waiters = view().waiters; // a finished wait leaves the list
    for (const auto& w : waiters)
        checkWaiter(w);
}

// The view's timer: waits past their time get 408, and the mailbox is looked at for mail that
// another program appended.
void waitTick() {
    auto waiters = view().waiters;
    DWORD now = GetTickCount();
    for (const auto& w : waiters)
        if (static_cast<LONG>(now - w->deadline) >= 0 && !w->searching)
            finishWait(w, w->change ? json(generationJson())
                                    : textReply(408, "No such message came."));
    if (!view().waiters.empty()) lookSoon();
}

bool whole(const std::string& text, unsigned long long& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Sets the waiter's deadline from the request's timeout; false when it cannot be read.
bool readTimeout(const ApiRequest& r, Waiter& w) {
    unsigned long long seconds = DEFAULT_WAIT_S;
    std::string timeout = r.arg("timeout");
    if (!timeout.empty() && (!whole(timeout, seconds) || seconds > 24 * 3600)) return false;
    w.deadline = GetTickCount() + static_cast<DWORD>(seconds * 1000);
    return true;
}

void addWaiter(std::shared_ptr<Waiter> w, Respond respond) {
    w->respond = std::move(respond);
    if (view().waiters.empty()) SetTimer(workerWindow(), WAIT_TIMER, WAIT_TICK_MS, nullptr);
    view().waiters.push_back(w);
    checkWaiter(w);
}

void wait(const ApiRequest& r, Respond respond) {
    auto w = std::make_shared<Waiter>();
    std::string why;
    if (!readFilter(r, view().index, w->filter, why)) return respond(textReply(400, why));
    if (r.arg("since").empty()) w->filter.afterSerial = view().index.lastSerial();
    if (!readTimeout(r, *w)) return respond(textReply(400, "timeout: not a number of seconds"));
    addWaiter(std::move(w), std::move(respond));
}

// Answers with the list's generation once it is not the one given (after), or at the timeout.
void changes(const ApiRequest& r, Respond respond) {
    auto w = std::make_shared<Waiter>();
    w->change = true;
    unsigned long long after = 0;
    if (!r.arg("after").empty() && !whole(r.arg("after"), after))
        return respond(textReply(400, "after: not a generation of the list"));
    w->generation = static_cast<unsigned long>(after);
    if (!readTimeout(r, *w)) return respond(textReply(400, "timeout: not a number of seconds"));
    addWaiter(std::move(w), std::move(respond));
}

// "a,b,c" -> {"a", "b", "c"}
std::vector<std::string> idList(const std::string& text) {
    std::vector<std::string> ids;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t comma = std::min(text.find(',', pos), text.size());
        if (comma > pos) ids.push_back(text.substr(pos, comma - pos));
        pos = comma + 1;
    }
    return ids;
}

// ---- the routes ----

} // namespace

std::vector<std::string> pathParts(const std::string& path, std::size_t from) {
    std::vector<std::string> parts;
    std::size_t pos = from;
    while (pos < path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        if (slash > pos) parts.push_back(path.substr(pos, slash - pos));
        pos = slash + 1;
    }
    return parts;
}

void message(const ApiRequest& r, const std::vector<std::string>& parts, Respond respond) {
    const Entry* e = view().index.find(parts[1]);
    if (!e) return respond(textReply(404, "No such message."));
    bool get = r.method == "GET";
    if (parts.size() == 2 && r.method == "DELETE")
        return removeMessages({parts[1]}, false, respond, REMOVE_TRIES);
    if (parts.size() == 2 && get) {
        // The page marks what its reader opens; a test's GET leaves the mark as it was.
        if (r.arg("read") == "1") view().read.insert(e->id);
        return withMessage(*e, detailReply, respond);
    }
    if (parts.size() == 3 && get && parts[2] == "raw") return withMessage(*e, rawReply, respond);
    if (parts.size() == 3 && get && parts[2] == "html")
        return withMessage(*e, htmlWork(r.arg("remote") == "1"), respond);
    int index = -1;
    if (parts.size() == 4 && get && parts[2] == "attachments") {
        auto [end, ec] = std::from_chars(parts[3].data(), parts[3].data() + parts[3].size(), index);
        if (ec != std::errc() || end != parts[3].data() + parts[3].size() || index < 0)
            return respond(textReply(404, "No such attachment."));
        return withMessage(*e, attachmentWork(index), respond);
    }
    respond(textReply(404, "Not found."));
}

namespace {

void route(const ApiRequest& r, Respond respond) {
    std::vector<std::string> parts = pathParts(r.path, sizeof PREFIX - 1);
    bool get = r.method == "GET";
    bool some = r.query.count("ids") != 0; // "ids=" alone deletes none, never all
    if (parts.size() == 1 && parts[0] == "messages" && get) return list(r, respond);
    if (parts.size() == 1 && parts[0] == "messages" && r.method == "DELETE")
        return removeMessages(idList(r.arg("ids")), !some, respond, REMOVE_TRIES);
    if (parts.size() == 1 && parts[0] == "wait" && get) return wait(r, respond);
    if (parts.size() == 1 && parts[0] == "changes" && get) return changes(r, respond);
    if (parts.size() >= 2 && parts[0] == "messages") return message(r, parts, respond);
    respond(textReply(404, "Not found."));
}

} // namespace

bool startView() {
    if (!startWorker()) return false;
    setTimerStep(waitTick);
    return true;
}

} // namespace mailview

void mailviewStart() {
    using namespace mailview;
    platform::display::web::registerRoutes(PREFIX, [](const ApiRequest& r, Respond respond) {
        if (!startView()) return respond(textReply(503, "The mailbox view could not start."));
        // Every answer comes from the index as the mailbox is now.
        look([r, respond] { route(r, respond); });
    });
    registerViewPage();
}

void mailviewDelivered(LPCSTR) {
    if (mailview::workerWindow()) mailview::delivered();
}
