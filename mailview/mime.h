// mime.h - what the view shows of one message, parsed by GMime: the list's summary, the whole
// message (decoded headers, text, HTML, attachments) and an attachment's bytes. Malformed mail
// gives what could be made of it. Called on the view's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mailview {

// Sets the library up; the view's thread calls it once before any parse.
void startMime();

struct Summary {
    std::string from;                  // From:, decoded
    std::string subject;               // Subject:, decoded
    std::string date;                  // Date:, as ISO 8601 in UTC; empty when there is none
    std::int64_t time = 0;             // the same in seconds since 1970; 0 when there is none
    std::vector<std::string> headerTo; // the addresses of To: and Cc:
    int attachments = 0;
};

struct Attachment {
    int index = 0; // from 0, in the order of the message's parts
    std::string filename, contentType, contentId;
    bool isInline = false;  // "Content-Disposition: inline", or none given
    std::uint64_t size = 0; // decoded
};

struct Detail {
    Summary summary;
    std::vector<std::pair<std::string, std::string>> headers; // decoded, in order
    std::string text, html;                                   // UTF-8
    std::vector<Attachment> attachments;
};

// message: as it came (mailbox.h's messageOf).
Summary summarize(std::string_view message);
// For a message without a Date:, the date of its separator line.
void dateFromSeparator(const std::string& separator, Summary& s);
Detail parse(std::string_view message);
// The text and HTML parts only, one after the other, for the body search.
std::string bodyText(std::string_view message);
// The HTML part with each "cid:" reference to one of the message's parts made a data: address
// of that part's bytes, so that the HTML shows its own images without asking for anything.
std::string htmlWithParts(std::string_view message);
// The decoded bytes of attachment index; false when there is none of that index.
bool attachmentBytes(std::string_view message, int index, Attachment& about, std::string& bytes);

} // namespace mailview
