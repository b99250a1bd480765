// matches.h - the entries a list's filter matches, kept between requests: their places in the
// index, brought up to date from what changed since (older parts of the build, new mail), so
// that a test asking for the same list again and again costs only what came meanwhile. The
// API's list calls it on the loop.
#pragma once

#include "mailview/filter.h"
#include "mailview/index.h"

#include <deque>
#include <string>
#include <vector>

namespace mailview {

class Matches {
  public:
    // The places of the entries that match f's head filters, oldest first.
    const std::deque<long>& of(const Index& index, const Filter& f);

  private:
    struct Kept {
        std::string key; // f's head filters
        std::deque<long> places;
        long low = 0, high = 0; // the places looked at
        Listed last;            // the entry at high - 1 then: the same one now, none changed
        unsigned long used = 0;
    };
    Kept& keptFor(const std::string& key);
    std::vector<Kept> kept_;
    unsigned long uses_ = 0;
};

} // namespace mailview
