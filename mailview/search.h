// search.h - the body search: which messages hold a text in their decoded text and HTML. The
// stored bytes are searched first, split over a few threads; only a message whose bytes hold
// the text, or whose text a transfer encoding or a charset may make other than its bytes, is
// parsed, and what a parse teaches is kept by ID. The API calls it on the view's thread.
#pragma once

#include "mailview/index.h"

#include "platform/file/reader.h"

#include <string>
#include <vector>

namespace mailview {

// The most decoded text kept between searches, in lower case, for the messages whose text is
// not their bytes as they are (the others are searched in the mailbox itself each time).
constexpr std::size_t kBodyCacheBytes = 256u << 20;

// Where in candidates those whose head or body text holds q (in lower case, not empty) are, in
// their order. known: the mailbox as the index last saw it; while the file is still that, the
// spans are trusted to hold their messages, else each message's bytes are checked against its
// ID first, and one that changed is passed over.
std::vector<std::size_t> findInBodies(const std::string& path,
                                      const platform::file::Identity& known,
                                      const std::vector<Listed>& candidates, const std::string& q);

// A message's stored bytes as the search lowers them: ASCII letters in lower case.
void lowerInto(std::string_view from, std::string& to);

} // namespace mailview
