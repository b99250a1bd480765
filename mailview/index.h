// index.h - the index of the current mailbox: one entry per message (where it lies, its ID, its
// envelope and summary), built and brought up to date on the view's thread, and the copy the
// loop answers the list from. The API asks for updates; delivery announces them.
#pragma once

#include "mailview/mailbox.h"
#include "mailview/mime.h"

#include "platform/file/reader.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace mailview {

struct Entry {
    std::string id;
    Span span;
    Envelope envelope;
    Summary summary;
    std::uint64_t size = 0;   // of the message as it came
    unsigned long serial = 0; // grows with each message new to the list; kept while it stays
};

// What one look at the file found: entries from keep on are new (keep 0 and reset: all anew).
struct Update {
    std::string path;
    platform::file::Identity identity;
    Form form = Form::Unknown;
    std::size_t keep = 0;
    std::vector<Entry> entries;
    bool failed = false; // the file could not be read: the list stays as it was
};

// The view's thread's side: what it knows of the file, and the look that finds what changed
// since. A file replaced, shrunk, or rewritten at the same size is read anew; one that only
// grew is read from its last message on, once its first bytes and its last message are found
// as they were. rewrites: how many times this program rewrote the file (a count that only
// grows); a new count has it read anew.
class Scanner {
  public:
    Update refresh(const std::string& path, unsigned long rewrites);

  private:
    bool grownOnly(const platform::file::Reader& file, const platform::file::Identity& now) const;
    Update rescan(const std::string& path, const platform::file::Reader& file,
                  const platform::file::Identity& now, std::size_t keep);
    std::string path_;
    platform::file::Identity identity_;
    unsigned long rewrites_ = 0;
    Form form_ = Form::Unknown;
    std::vector<Span> spans_;
    std::string head_;   // the file's first bytes, up to kHead
    std::string lastId_; // of the last message
};

// The entry of a stored span, its ID not yet made unique.
Entry entryOf(const Span& span, std::string_view stored);

// The loop's side: the list, oldest first, with its IDs made unique by a suffix "-2", "-3" for
// copies of the same message.
class Index {
  public:
    void apply(Update update);
    const std::vector<Entry>& entries() const { return entries_; }
    const Entry* find(const std::string& id) const;
    // Where the entry stands in the list; -1 when it is not there.
    long position(const std::string& id) const;
    const std::string& path() const { return path_; }
    const platform::file::Identity& identity() const { return identity_; }
    Form form() const { return form_; }
    unsigned long generation() const { return generation_; } // grows with every change
    unsigned long lastSerial() const { return lastSerial_; }

  private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> byId_;
    std::string path_;
    platform::file::Identity identity_;
    Form form_ = Form::Unknown;
    unsigned long generation_ = 0;
    unsigned long lastSerial_ = 0;
};

// The ID as the message's bytes give it, the suffix of a copy taken off.
std::string baseId(const std::string& id);

} // namespace mailview
