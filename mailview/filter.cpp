// filter.cpp - reading the list's and the wait's filters from a request and matching entries:
// parts of the text found regardless of ASCII case. The API calls them.
#include "mailview/filter.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>

namespace mailview {

namespace {

// Turns query arguments into a Filter and tests index entries against it. readFilter lowercases
// the text arguments and resolves since; matchesHead then folds only the entry's side, in
// contains, so a part that still held a capital would never match. inHead folds neither side and
// needs e.head lowercased already, the form headText returns. The body text q is read here but
// tested by none of the matchers, since the API searches bodies separately. An empty part or a
// zero afterSerial sets no condition.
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

// The number must fill the whole text: "12x" stops at the x and fails, as do an empty text and one
// out of range. A minus sign is accepted, so callers that count must refuse negatives themselves.
bool number(const std::string& text, long long& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// "2026-12-18T17:55:38Z" or "...+01:00": seconds since 1970.
bool isoTime(const std::string& text, std::int64_t& seconds) {
    int y, mo, d, h, mi, s, n = 0;
    // %n stores how many characters were read and does not add to the result of 6; the zone starts
    // there.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6)
        return false;
    std::string zone = text.substr(static_cast<std::size_t>(n));
    int zh = 0, zm = 0, used = 0, sign = zone[0] == '-' ? -1 : 1;
    bool utc = zone == "Z" || zone == "z";
    // An offset must have the exact form +01:00: six characters, five of them read after the sign.
    // A missing zone or a fraction of a second fails here.
    if (!utc && (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') ||
                 std::sscanf(zone.c_str() + 1, "%2d:%2d%n", &zh, &zm, &used) != 2 || used != 5))
        return false;
    using namespace std::chrono;
    year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    if (!date.ok() || h > 23 || mi > 59 || s > 60) return false;
    // Local time less its offset gives UTC: 17:55:38+01:00 becomes 16:55:38, while a negative
    // offset is added.
    seconds = sys_days(date).time_since_epoch().count() * 86400LL + h * 3600 + mi * 60 + s -
              sign * (zh * 3600 + zm * 60);
    return true;
}

// An ID of the list, seconds since 1970, or an ISO 8601 time with its zone.
bool readSince(const std::string& since, const Index& index, Filter& f) {
    // IDs are tried first, so one made only of digits is not taken for a time.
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
    if (!isoTime(since, f.after)) return false;
    f.sinceTime = true;
    return true;
}

// An argument that counts; left as it was when not given.
bool count(const std::string& text, std::size_t& value, const char* error, std::string& why) {
    long long n = 0;
    if (text.empty()) return true;
    if (!number(text, n) || n < 0) {
        why = error;
        return false;
    }
    value = static_cast<std::size_t>(n);
    return true;
}

} // namespace

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool readFilter(const platform::display::web::ApiRequest& r, const Index& index, Filter& f,
                std::string& why) {
    f.from = lower(r.arg("from"));
    f.to = lower(r.arg("to"));
    f.subject = lower(r.arg("subject"));
    f.q = lower(r.arg("q"));
    f.search = lower(r.arg("search"));
    std::string since = r.arg("since");
    if (!since.empty() && !readSince(since, index, f)) {
        why = "since: neither a message of the list nor a time";
        return false;
    }
    // The first bad argument ends the reading, so why names that one.
    return count(r.arg("limit"), f.limit, "limit: not a count", why) &&
           count(r.arg("offset"), f.offset, "offset: not a count", why);
}

// All conditions must hold, but from and to are each satisfied by either the envelope or the
// header address.
bool matchesHead(const Filter& f, const Entry& e) {
    if (f.afterSerial && e.serial <= f.afterSerial) return false;
    // The bound is exclusive: a message stamped exactly at the given second is left out.
    if (f.sinceTime && e.summary.time <= f.after) return false;
    if (!f.from.empty() && !contains(e.envelope.sender, f.from) &&
        !contains(e.summary.from, f.from))
        return false;
    if (!f.to.empty() && !anyContains(e.envelope.to, f.to) &&
        !anyContains(e.summary.headerTo, f.to))
        return false;
    return contains(e.summary.subject, f.subject) && inHead(f.search, e);
}

// q, limit and offset do not count here; without head filters the list is paged straight from the
// index.
bool filtersHead(const Filter& f) {
    return f.afterSerial || f.sinceTime || !f.from.empty() || !f.to.empty() || !f.subject.empty() ||
           !f.search.empty();
}

bool inHead(const std::string& part, const Entry& e) {
    return e.head.find(part) != std::string::npos;
}

// The line breaks keep a search part from matching across the end of one field and the start of
// the next.
std::string headText(const Entry& e) {
    std::string text = e.envelope.sender + "\n" + e.summary.from + "\n";
    for (const auto* list : {&e.envelope.to, &e.summary.headerTo})
        for (const std::string& to : *list)
            text += to + "\n";
    return lower(text + e.summary.subject);
}

// Expects lowercased text and leans towards true: the word base64 in plain prose is enough.
bool textMayDiffer(std::string_view lowered) {
    for (const char* changes : {"base64", "quoted-printable", "uuencode", "x-uue"})
        if (lowered.find(changes) != std::string_view::npos) return true;
    // A charset that keeps ASCII as it is (or none given) leaves ASCII bytes alone.
    for (auto at = lowered.find("charset="); at != std::string_view::npos;
         at = lowered.find("charset=", at + 1)) {
        // Skips the 8 characters of "charset=" and takes 12, room for a quote and the longest
        // prefix below, windows-125 with 11.
        std::string_view name = lowered.substr(at + 8, 12);
        if (!name.empty() && name[0] == '"') name.remove_prefix(1);
        bool ascii = false;
        for (std::string_view keeps : {"us-ascii", "utf-8", "iso-8859-", "windows-125"})
            ascii = ascii || name.substr(0, keeps.size()) == keeps;
        // One charset outside the list decides, such as iso-2022-jp, and so does an empty name.
        if (!ascii) return true;
    }
    return false;
}

} // namespace mailview
