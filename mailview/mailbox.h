// mailbox.h - the mailbox file as the view reads it: where each message begins and ends in either
// form, its stored bytes turned back into the message as it came (separator line off, ">From"
// quoting undone), its envelope, and the ID it keeps while it stays in the mailbox. The index
// and the parser call these on the view's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::file {
class Reader;
}

namespace mailview {

enum class Form { Unknown, CrLf, Lf };

// The form a mailbox's first bytes show.
Form formOf(std::string_view head);

struct Span {
    std::uint64_t offset = 0; // where the message's stored bytes begin
    std::uint64_t length = 0; // up to the next message, the LF form's closing empty line left out
                              // (also the last message's, once the file ends with it)
    std::uint64_t extent = 0; // up to the next message, or the end: what a delete takes out
};

// The messages that begin in [from, end) of the file, in order; the last one runs to end.
// from must be a message's beginning (or 0). false when the file could not be read.
bool splitMailbox(const platform::file::Reader& file, Form form, std::uint64_t from,
                  std::uint64_t end, std::vector<Span>& spans);

// The stored bytes of a span, read whole; false when they could not be.
bool readSpan(const platform::file::Reader& file, const Span& span, std::string& bytes);

// The message as it came: the separator line (and the CR LF form's empty line before it) taken
// off, and one ">" taken from every line that begins with ">"s and "From ".
std::string messageOf(std::string_view stored);

struct Envelope {
    std::string separator;       // the separator line, without its line end
    std::string sender;          // the address of Return-Path:
    std::vector<std::string> to; // the addresses of X-Envelope-To:
    std::vector<std::string> received;
};

// The trace headers at the head of a message as it came.
Envelope envelopeOf(std::string_view stored, std::string_view message);

// The message's ID: 16 hex digits of a 64-bit FNV-1a hash of its stored bytes from the separator
// line on, which do not depend on where it lies in the file.
std::string idOf(std::string_view stored);

} // namespace mailview
