// render.cpp - the API's JSON for a list item and a whole message, and safe download names.
#include "mailview/render.h"

#include "mailview/html.h"

#include <cctype>

namespace mailview {

using platform::display::web::Json;

namespace {

// An empty list still writes its key, with an empty array.
void strings(Json& j, const char* key, const std::vector<std::string>& values) {
    j.key(key).openArray();
    for (const std::string& v : values)
        j.str(v);
    j.closeArray();
}

// Envelope addresses win over To: and Cc:, since they can also name recipients the headers leave
// out. The reference points into e, which must outlive its use.
const std::vector<std::string>& recipients(const Entry& e) {
    return e.envelope.to.empty() ? e.summary.headerTo : e.envelope.to;
}

void envelope(Json& j, const Entry& e) {
    j.key("envelope").open();
    j.key("from").str(e.envelope.sender);
    strings(j, "to", e.envelope.to);
    j.key("separator").str(e.envelope.separator);
    strings(j, "received", e.envelope.received);
    j.close();
}

} // namespace

// Writes one object into the caller's j, so that several can follow one another in one array.
void renderItem(Json& j, const Entry& e, bool read) {
    j.open();
    j.key("id").str(e.id);
    j.key("date").str(e.summary.date);
    j.key("from").str(e.summary.from.empty() ? e.envelope.sender : e.summary.from);
    j.key("sender").str(e.envelope.sender);
    strings(j, "to", recipients(e));
    j.key("subject").str(e.summary.subject);
    j.key("size").num(static_cast<long long>(e.size));
    j.key("attachments").num(e.summary.attachments);
    j.key("read").boolean(read);
    j.close();
}

// e and d must be of the same message: ID, size and envelope come from the index entry, the rest
// from the parse.
std::string renderDetail(const Entry& e, const Detail& d) {
    Json j;
    j.open();
    j.key("id").str(e.id);
    j.key("date").str(d.summary.date);
    j.key("from").str(d.summary.from);
    strings(j, "to", recipients(e));
    j.key("subject").str(d.summary.subject);
    j.key("size").num(static_cast<long long>(e.size));
    envelope(j, e);
    j.key("headers").openArray();
    // Pairs in an array keep the order and repeated names, such as several Received: headers.
    for (const auto& [name, value] : d.headers)
        j.open().key("name").str(name).key("value").str(value).close();
    j.closeArray();
    j.key("text").str(d.text);
    j.key("html").str(d.html);
    j.key("remote").boolean(refersOutside(d.html));
    j.key("attachments").openArray();
    for (const Attachment& a : d.attachments) {
        j.open();
        // The number attachmentBytes takes, counted over the same leaves.
        j.key("index").num(a.index);
        j.key("filename").str(a.filename);
        j.key("contentType").str(a.contentType);
        j.key("contentId").str(a.contentId);
        j.key("inline").boolean(a.isInline);
        j.key("size").num(static_cast<long long>(a.size));
        j.close();
    }
    j.closeArray();
    j.close();
    return j.take();
}

std::string safeFilename(const std::string& name, const std::string& fallback) {
    std::string out;
    // Without a slash, npos + 1 wraps to 0 and the whole name is kept.
    for (char c : name.substr(name.find_last_of("/\\") + 1)) {
        bool plain =
            std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
        out += plain ? c : '_';
    }
    // "dir/.my file.txt" becomes ".my_file.txt", then "my_file.txt"; a name of only dots and
    // replaced characters ends empty.
    std::size_t lead = out.find_first_not_of("._");
    out = lead == std::string::npos ? std::string() : out.substr(lead);
    // The fallback is returned unfiltered, so the caller must pass one that already fits a header.
    return out.empty() ? fallback : out.substr(0, 200);
}

} // namespace mailview
