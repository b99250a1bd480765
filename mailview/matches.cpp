// matches.cpp - the matches of a list's filter kept and brought up to date: an entry keeps its
// place while it stays listed, older ones come before the first place and new ones after the
// last, and mail read again replaces every entry from some place on, the last one looked at
// among them. The API's list calls it.
#include "mailview/matches.h"

#include <algorithm>

namespace mailview {

namespace {

constexpr std::size_t kFilters = 8; // kept at once, the least recently asked for dropped

std::string keyOf(const Filter& f) {
    std::string key;
    for (const std::string* part : {&f.from, &f.to, &f.subject, &f.search})
        key += *part + '\0';
    return key + std::to_string(f.afterSerial) + (f.sinceTime ? "@" + std::to_string(f.after) : "");
}

} // namespace

Matches::Kept& Matches::keptFor(const std::string& key) {
    for (Kept& k : kept_)
        if (k.key == key) return k;
    if (kept_.size() < kFilters) {
        kept_.emplace_back();
    } else {
        auto oldest =
            std::min_element(kept_.begin(), kept_.end(),
                             [](const Kept& a, const Kept& b) { return a.used < b.used; });
        *oldest = Kept{};
        std::swap(*oldest, kept_.back());
    }
    kept_.back().key = key;
    return kept_.back();
}

const std::deque<long>& Matches::of(const Index& index, const Filter& f) {
    Kept& k = keptFor(keyOf(f));
    k.used = ++uses_;
    const auto& all = index.entries();
    long front = index.firstPlace(), end = front + static_cast<long>(all.size());
    auto at = [&](long place) -> const Listed& {
        return all[static_cast<std::size_t>(place - front)];
    };
    bool same = k.last && k.low >= front && k.high <= end && at(k.high - 1) == k.last;
    if (!same) {
        k.places.clear();
        k.low = k.high = end;
    }
    for (long p = k.low - 1; p >= front; --p)
        if (matchesHead(f, *at(p))) k.places.push_front(p);
    for (long p = k.high; p < end; ++p)
        if (matchesHead(f, *at(p))) k.places.push_back(p);
    k.low = front;
    k.high = end;
    k.last = all.empty() ? nullptr : all.back();
    return k.places;
}

} // namespace mailview
