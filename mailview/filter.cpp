// filter.cpp - reading the list's and the wait's filters from a request and matching entries:
// parts of the text found regardless of ASCII case. The API calls them.
#include "mailview/filter.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace mailview {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool contains(std::string_view text, const std::string& part) {
    if (part.empty()) return true;
    auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    return it != text.end();
}

bool anyContains(const std::vector<std::string>& texts, const std::string& part) {
    for (const std::string& t : texts)
        if (contains(t, part)) return true;
    return false;
}

bool number(const std::string& text, long long& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// An ID of the list, seconds since 1970, or an ISO 8601 time with its zone.
bool readSince(const std::string& since, const Index& index, Filter& f) {
    if (const Entry* e = index.find(since)) {
        f.afterSerial = e->serial;
        return true;
    }
    long long seconds = 0;
    if (number(since, seconds)) {
        f.sinceTime = true;
        f.after = seconds;
        return true;
    }
    GDateTime* t = g_date_time_new_from_iso8601(since.c_str(), nullptr);
    if (!t) return false;
    f.sinceTime = true;
    f.after = g_date_time_to_unix(t);
    g_date_time_unref(t);
    return true;
}

} // namespace

bool readFilter(const platform::display::web::ApiRequest& r, const Index& index, Filter& f,
                std::string& why) {
    f.from = lower(r.arg("from"));
    f.to = lower(r.arg("to"));
    f.subject = lower(r.arg("subject"));
    f.q = lower(r.arg("q"));
    std::string since = r.arg("since");
    if (!since.empty() && !readSince(since, index, f)) {
        why = "since: neither a message of the list nor a time";
        return false;
    }
    std::string limit = r.arg("limit");
    long long n = 0;
    if (!limit.empty() && (!number(limit, n) || n < 0)) {
        why = "limit: not a count";
        return false;
    }
    if (!limit.empty()) f.limit = static_cast<std::size_t>(n);
    return true;
}

bool matchesHead(const Filter& f, const Entry& e) {
    if (f.afterSerial && e.serial <= f.afterSerial) return false;
    if (f.sinceTime && e.summary.time <= f.after) return false;
    if (!f.from.empty() && !contains(e.envelope.sender, f.from) &&
        !contains(e.summary.from, f.from))
        return false;
    if (!f.to.empty() && !anyContains(e.envelope.to, f.to) &&
        !anyContains(e.summary.headerTo, f.to))
        return false;
    return contains(e.summary.subject, f.subject);
}

bool qInHead(const Filter& f, const Entry& e) {
    return contains(e.envelope.sender, f.q) || contains(e.summary.from, f.q) ||
           anyContains(e.envelope.to, f.q) || anyContains(e.summary.headerTo, f.q) ||
           contains(e.summary.subject, f.q);
}

bool qInBody(const Filter& f, const std::string& text, const std::string& html) {
    return contains(text, f.q) || contains(html, f.q);
}

} // namespace mailview
