// mime.cpp - the message's MIME tree through GMime: headers and encoded words, multipart trees,
// transfer encodings and charsets, all turned into UTF-8 text; the index and the API's jobs call
// it on the view's thread.
#include "mailview/mime.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <memory>

namespace mailview {

namespace {

constexpr std::size_t kMaxInlineImage = 16 << 20; // larger ones stay attachments only
// The list shows at most this much of a From: or a Subject: and so many addresses of To: and
// Cc:, so that a header of megabytes never makes every answer of the list as large; the
// message itself shows its headers whole.
constexpr std::size_t kMaxListed = 64 << 10;
constexpr std::size_t kMaxAddresses = 1000;
constexpr std::size_t kMaxHeaderLine = 1 << 20;

template <typename T>
struct Unref {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref<T>>;

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

std::string text(const char* s) {
    return s ? std::string(s) : std::string();
}

std::string owned(char* s) {
    GText hold(s);
    return text(s);
}

// Whether a line of the header block is a header or a folded part of one; the parser takes
// the first that is neither for the body's beginning.
bool inHeader(std::string_view line) {
    if (line[0] == ' ' || line[0] == '\t') return true;
    std::size_t colon = line.find(':');
    return colon != std::string_view::npos && colon > 0 &&
           std::all_of(line.begin(), line.begin() + static_cast<long>(colon),
                       [](char c) { return c > ' ' && c < 127; });
}

// The message with each header line longer than kMaxHeaderLine cut to that length: the
// parser's header buffer grows a piece at a time, which takes long for tens of megabytes, and
// no one reads such a header whole. false, and out untouched, when there is none to cut.
bool cutLongHeaders(std::string_view m, std::string& out) {
    bool cut = false;
    std::size_t pos = 0;
    while (pos < m.size()) {
        std::size_t nl = m.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? m.size() : nl + 1;
        std::string_view line = m.substr(pos, end - pos);
        if (line == "\n" || line == "\r\n" || !inHeader(line)) break;
        if (line.size() > kMaxHeaderLine && !cut) {
            out.assign(m.substr(0, pos));
            cut = true;
        }
        std::size_t ending = line.ends_with("\r\n") ? 2 : line.ends_with('\n') ? 1 : 0;
        if (line.size() > kMaxHeaderLine)
            out.append(line.substr(0, kMaxHeaderLine)).append(line.substr(line.size() - ending));
        else if (cut)
            out.append(line);
        pos = end;
    }
    if (cut) out.append(m.substr(pos));
    return cut;
}

Ref<GMimeMessage> construct(std::string_view message) {
    std::string cut;
    if (cutLongHeaders(message, cut)) message = cut;
    Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(message.data(), message.size()));
    Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    return Ref<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

// Every leaf of the tree in order, and which of them are the text and the HTML body: the first
// text/plain and text/html parts not sent as attachments. Every other leaf is an attachment.
struct Leaves {
    GMimeObject* text = nullptr;
    GMimeObject* html = nullptr;
    std::vector<GMimeObject*> attachments;
};

bool sentAsAttachment(GMimeObject* part) {
    const char* d = g_mime_object_get_disposition(part);
    return d && g_ascii_strcasecmp(d, "attachment") == 0;
}

void visit(GMimeObject*, GMimeObject* part, gpointer data) {
    if (GMIME_IS_MULTIPART(part)) return;
    auto* leaves = static_cast<Leaves*>(data);
    GMimeContentType* type = g_mime_object_get_content_type(part);
    bool body = GMIME_IS_TEXT_PART(part) && !sentAsAttachment(part);
    if (body && !leaves->text && g_mime_content_type_is_type(type, "text", "plain"))
        leaves->text = part;
    else if (body && !leaves->html && g_mime_content_type_is_type(type, "text", "html"))
        leaves->html = part;
    else
        leaves->attachments.push_back(part);
}

Leaves leavesOf(GMimeMessage* m) {
    Leaves leaves;
    if (g_mime_message_get_mime_part(m)) g_mime_message_foreach(m, visit, &leaves);
    return leaves;
}

// The decoded content: a part's bytes without their transfer encoding, a message part's message.
std::string contentOf(GMimeObject* part) {
    Ref<GMimeStream> out(g_mime_stream_mem_new());
    if (GMIME_IS_PART(part)) {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
        if (content) (void)g_mime_data_wrapper_write_to_stream(content, out.get());
    } else if (GMIME_IS_MESSAGE_PART(part)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
        if (inner) (void)g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out.get());
    }
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// A text part in UTF-8 whatever its charset; an unknown one is taken as it is.
std::string textOf(GMimeObject* part) {
    if (!part) return {};
    char* converted = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
    return converted ? owned(converted) : contentOf(part);
}

Attachment describe(GMimeObject* part, int index, bool measure) {
    Attachment a;
    a.index = index;
    if (GMIME_IS_PART(part)) a.filename = text(g_mime_part_get_filename(GMIME_PART(part)));
    a.contentType = owned(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(part)));
    a.contentId = text(g_mime_object_get_content_id(part));
    const char* d = g_mime_object_get_disposition(part);
    a.isInline = !d || g_ascii_strcasecmp(d, "inline") == 0;
    if (measure) a.size = contentOf(part).size();
    return a;
}

// At most kMaxListed bytes of a UTF-8 text, cut before a character that would not fit whole
// and marked as cut.
std::string listed(std::string s) {
    if (s.size() <= kMaxListed) return s;
    std::size_t end = kMaxListed;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    s.resize(end);
    return s + "\u2026";
}

std::string addresses(InternetAddressList* list) {
    return list ? owned(internet_address_list_to_string(list, nullptr, FALSE)) : std::string();
}

void addMailboxes(InternetAddressList* list, std::vector<std::string>& out) {
    int n = list ? internet_address_list_length(list) : 0;
    for (int i = 0; i < n && out.size() < kMaxAddresses; ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(a))
            out.push_back(text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))));
        else if (INTERNET_ADDRESS_IS_GROUP(a))
            addMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out);
    }
}

void setDate(Summary& s, GDateTime* date) {
    s.time = g_date_time_to_unix(date);
    GDateTime* utc = g_date_time_to_utc(date);
    if (!utc) return;
    s.date = owned(g_date_time_format(utc, "%Y-%m-%dT%H:%M:%SZ"));
    g_date_time_unref(utc);
}

Summary summaryOf(GMimeMessage* m, const Leaves& leaves) {
    Summary s;
    s.from = listed(addresses(g_mime_message_get_from(m)));
    s.subject = listed(text(g_mime_message_get_subject(m)));
    if (GDateTime* date = g_mime_message_get_date(m)) setDate(s, date);
    addMailboxes(g_mime_message_get_addresses(m, GMIME_ADDRESS_TYPE_TO), s.headerTo);
    addMailboxes(g_mime_message_get_addresses(m, GMIME_ADDRESS_TYPE_CC), s.headerTo);
    s.attachments = static_cast<int>(leaves.attachments.size());
    return s;
}

} // namespace

void startMime() {
    g_mime_init();
    GMimeParserOptions* o = g_mime_parser_options_get_default();
    g_mime_parser_options_set_rfc2047_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_parameter_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_address_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
    static const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(o, fallback);
}

void dateFromSeparator(const std::string& separator, Summary& s) {
    // "From <anna> Sun, 05 Jan 97 14:03:09 PST", or the LF form's "From anna Fri Dec 18 17:55:38
    // 2026"
    auto comma = separator.rfind(", ");
    std::string stamp = comma != std::string::npos && comma >= 3 ? separator.substr(comma - 3)
                        : separator.size() > 24 ? separator.substr(separator.size() - 24)
                                                : std::string();
    if (stamp.empty()) return;
    GDateTime* date = g_mime_utils_header_decode_date(stamp.c_str());
    if (!date) return;
    setDate(s, date);
    g_date_time_unref(date);
}

Summary summarize(std::string_view message) {
    Ref<GMimeMessage> m = construct(message);
    if (!m) return {};
    return summaryOf(m.get(), leavesOf(m.get()));
}

Detail parse(std::string_view message) {
    Detail d;
    Ref<GMimeMessage> m = construct(message);
    if (!m) return d;
    Leaves leaves = leavesOf(m.get());
    d.summary = summaryOf(m.get(), leaves);
    GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(m.get()));
    int n = list ? g_mime_header_list_get_count(list) : 0;
    for (int i = 0; i < n; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        d.headers.emplace_back(text(g_mime_header_get_name(h)), text(g_mime_header_get_value(h)));
    }
    d.text = textOf(leaves.text);
    d.html = textOf(leaves.html);
    for (std::size_t i = 0; i < leaves.attachments.size(); ++i)
        d.attachments.push_back(describe(leaves.attachments[i], static_cast<int>(i), true));
    return d;
}

std::string bodyText(std::string_view message) {
    Ref<GMimeMessage> m = construct(message);
    if (!m) return {};
    Leaves leaves = leavesOf(m.get());
    return textOf(leaves.text) + "\n" + textOf(leaves.html);
}

std::string htmlWithParts(std::string_view message) {
    Ref<GMimeMessage> m = construct(message);
    if (!m) return {};
    Leaves leaves = leavesOf(m.get());
    std::string html = textOf(leaves.html);
    for (GMimeObject* part : leaves.attachments) {
        std::string id = text(g_mime_object_get_content_id(part));
        std::string ref = "cid:" + id;
        if (id.empty() || html.find(ref) == std::string::npos) continue;
        Attachment a = describe(part, 0, false);
        if (a.contentType.rfind("image/", 0) != 0) continue; // only images are shown inline
        std::string bytes = contentOf(part);
        if (bytes.size() > kMaxInlineImage) continue;
        std::string data =
            "data:" + a.contentType + ";base64," +
            owned(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
        for (auto at = html.find(ref); at != std::string::npos; at = html.find(ref, at + 1)) {
            // "cid:logo" is not "cid:logo2": the reference ends where its quote or bracket does.
            char next = at + ref.size() < html.size() ? html[at + ref.size()] : '"';
            if (std::string_view("\"') \t\r\n>").find(next) == std::string_view::npos) continue;
            html.replace(at, ref.size(), data);
            at += data.size() - 1;
        }
    }
    return html;
}

bool attachmentBytes(std::string_view message, int index, Attachment& about, std::string& bytes) {
    Ref<GMimeMessage> m = construct(message);
    if (!m) return false;
    Leaves leaves = leavesOf(m.get());
    if (index < 0 || static_cast<std::size_t>(index) >= leaves.attachments.size()) return false;
    GMimeObject* part = leaves.attachments[static_cast<std::size_t>(index)];
    about = describe(part, index, false);
    bytes = contentOf(part);
    about.size = bytes.size();
    return true;
}

} // namespace mailview
