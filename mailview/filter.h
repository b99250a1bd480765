// filter.h - the filters of the list and of a wait (from, to, subject, search, q, since, offset,
// limit), read from a request's arguments and matched against index entries. The API calls them.
#pragma once

#include "mailview/index.h"

#include "platform/display/web/api.h"

namespace mailview {

struct Filter {
    std::string from, to, subject, q; // lower case; each a part of the text it must be found in
    std::string search;               // lower case; in the sender, a recipient or the subject
    unsigned long afterSerial = 0;    // since a message: only those that came later
    bool sinceTime = false;           // since a time: only those whose Date: is later
    std::int64_t after = 0;
    std::size_t offset = 0; // of the list, the first so many found are left out
    std::size_t limit = 100;
};

// false with why set when an argument cannot be read.
bool readFilter(const platform::display::web::ApiRequest& r, const Index& index, Filter& f,
                std::string& why);

// Everything but the body text of q.
bool matchesHead(const Filter& f, const Entry& e);
// Whether anything but q filters: when nothing does, every entry matches the head.
bool filtersHead(const Filter& f);
// part in the sender, recipients or subject.
bool inHead(const std::string& part, const Entry& e);
// What inHead looks in, made once for each entry: a search of 100 000 heads is then a plain
// search through their texts.
std::string headText(const Entry& e);
// A text in ASCII lower case, as the filters are kept.
std::string lower(std::string_view s);
// Whether a transfer encoding or a charset named in a message's bytes (lowered: in lower case)
// may make its text and HTML other bytes than those: else an ASCII text not in its bytes is not
// in its text either, and the message needs no parse.
bool textMayDiffer(std::string_view lowered);

} // namespace mailview
