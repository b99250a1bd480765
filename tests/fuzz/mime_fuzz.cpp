// mime_fuzz.cpp - the fuzz target of the mailbox view's message reading: any bytes as one stored
// message, turned into the message as it came, its envelope, ID, summary, the whole parse, every
// attachment and the API's JSON. Nothing may crash, hang or read out of bounds.
#include "mailview/index.h"
#include "mailview/render.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool started = [] {
        mailview::startMime();
        return true;
    }();
    (void)started;
    std::string_view stored(reinterpret_cast<const char*>(data), size);
    mailview::Entry e = mailview::entryOf(mailview::Span{0, size, size}, stored);
    std::string message = mailview::messageOf(stored);
    mailview::Detail d = mailview::parse(message);
    (void)mailview::renderDetail(e, d);
    for (const mailview::Attachment& a : d.attachments) {
        mailview::Attachment about;
        std::string bytes;
        (void)mailview::attachmentBytes(message, a.index, about, bytes);
        (void)mailview::safeFilename(about.filename, "x");
    }
    return 0;
}
