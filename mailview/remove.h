// remove.h - deleting messages from the mailbox file: the file is rewritten in place under the
// lock that delivery and mail readers take, so a message arriving meanwhile either waits for the
// lock or is refused for now and sent again. The API calls it on the loop's thread.
#pragma once

#include "mailview/index.h"

namespace mailview {

enum class Removal {
    Done,
    Locked,  // another program holds the mailbox
    Changed, // the file is no longer what the index knows: look again first
    Failed,  // a read or write failed on the way
};

// Takes the messages of the given spans out, keeping everything else, also what was appended
// since the index last looked.
Removal removeSpans(const Index& index, std::vector<Span> spans);

} // namespace mailview
