// remove.h - deleting messages from the mailbox file: the file is rewritten in place under the
// lock that delivery and mail readers take, so a message arriving meanwhile is refused for now
// and sent again, and what is kept is copied beside the file first, so that a failed write
// loses none of it. The API calls it on the view's thread.
#pragma once

#include "mailview/index.h"

namespace mailview {

enum class Removal {
    Done,
    Locked,  // another program holds the mailbox
    Changed, // the file is no longer what the index knows: look again first
    Failed,  // a read or write failed on the way
};

// The mailbox as the index knows it.
struct Known {
    std::string path;
    platform::file::Identity identity;
    Form form = Form::Unknown;
};

// Takes the messages of the given spans out, keeping everything else, also what was appended
// since the index last looked. When a failed write left the file not whole, copy names the file
// beside it that holds everything the mailbox kept past the first message deleted.
Removal removeSpans(const Known& known, std::vector<Span> spans, std::string& copy);

} // namespace mailview
