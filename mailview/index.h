// index.h - the index of the current mailbox: one entry per message (where it lies, its ID, its
// envelope and summary), built and brought up to date on the view's thread, and the copy the
// loop answers the list from. A big mailbox is built from its end, newest messages first, a part
// at a time, so that the list answers long before the whole file is read. The API asks for
// updates; delivery announces them.
#pragma once

#include "mailview/mailbox.h"
#include "mailview/mime.h"

#include "platform/file/reader.h"

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace mailview {

struct Entry {
    std::string id;
    Span span;
    Envelope envelope;
    Summary summary;
    std::string head;         // sender, recipients and subject in lower case, one a line
    std::uint64_t size = 0;   // of the message as it came
    unsigned long serial = 0; // grows with each message new to the list; kept while it stays
    std::uint64_t number = 0; // the 16 hex digits of the ID as it came, by which the list finds it
    bool twin = true;         // another message of the same bytes may be listed (false: none is)
};

// An entry as the list keeps it: made on the view's thread and not changed once listed, so that
// the list hands it to the view's thread (a body search) and takes parts of the build from it
// by pointer, never by copy.
using Listed = std::shared_ptr<const Entry>;
using Made = std::shared_ptr<Entry>; // not listed yet: the list still sets its ID and serial

// What one look at the file found: entries from keep on are new (keep 0 and reset: all anew),
// and older ones, found by the build, go before the first (oldest first, like entries).
struct Update {
    std::string path;
    platform::file::Identity identity;
    Form form = Form::Unknown;
    std::size_t keep = 0;
    std::vector<Made> entries;
    bool failed = false; // the file could not be read: the list stays as it was
    std::vector<Made> older;
    std::uint64_t unindexed = 0; // the bytes at the file's beginning not indexed yet
};

// How a build goes: the first part ends once it has first messages; each later part ends after
// about slice of work. chunk: the bytes split at once, going back from the end.
struct Pace {
    std::size_t first = 300;
    std::uint64_t chunk = 1 << 20;
    long sliceMs = 100;
};

// The view's thread's side: what it knows of the file, and the look that finds what changed
// since. A file replaced, shrunk, or rewritten at the same size is read anew; one that only
// grew is read from its last message on, once its first bytes and its last message are found
// as they were. rewrites: how many times this program rewrote the file (a count that only
// grows); a new count has it read anew. A file read anew starts a build: refresh gives its
// newest messages, and extend each time a part more, going back, until building() is false.
class Scanner {
  public:
    explicit Scanner(Pace pace = {}) : pace_(pace) {}
    Update refresh(const std::string& path, unsigned long rewrites);
    Update extend();
    bool building() const { return low_ > 0; }

  private:
    Update look(const std::string& path, unsigned long rewrites);
    // Splits and reads back from low_ until want messages more were found (want 0: for about a
    // slice); their entries go to out, oldest first. false when the file could not be read.
    bool back(const platform::file::Reader& file, std::size_t want, std::vector<Made>& out);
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
    Pace pace_;
    std::uint64_t low_ = 0; // spans_ hold the messages from here to the end
    // How many messages of each ID number were made since the file was last read anew, so that
    // the list looks for a copy only where there may be one.
    std::unordered_map<std::uint64_t, unsigned> made_;
    void count(std::vector<Made>& made);
};

// The entry of a stored span, its ID not yet made unique.
Entry entryOf(const Span& span, std::string_view stored);

// The loop's side: the list, oldest first, with its IDs made unique by a suffix "-2", "-3" for
// copies of the same message, counted from the oldest: while the index is built, a copy found
// further back takes the plain ID and the later ones move up a suffix (their bytes are the same).
class Index {
  public:
    void apply(Update update);
    const std::deque<Listed>& entries() const { return entries_; }
    const Entry* find(const std::string& id) const;
    // Where the entry stands in the list; -1 when it is not there.
    long position(const std::string& id) const;
    // The first entry's place: an entry keeps its place while it stays listed, older ones found
    // by the build take the places before, new ones those after the last.
    long firstPlace() const { return front_; }
    const std::string& path() const { return path_; }
    const platform::file::Identity& identity() const { return identity_; }
    Form form() const { return form_; }
    unsigned long generation() const { return generation_; } // grows with every change
    unsigned long lastSerial() const { return lastSerial_; }
    // Whether the file's beginning is still being read, and how many of its bytes are.
    bool building() const { return unindexed_ > 0; }
    std::uint64_t indexed() const { return identity_.size - unindexed_; }

  private:
    void append(Made e);
    void prepend(Made e);
    // Where the entry of an ID stands, counted from where the first entry stood when the list
    // was last read anew (older ones found since stand before it); null when it is not listed.
    const long* placeOf(const std::string& id) const;
    void place(const std::string& id, long at);
    void place(const Entry& e, long at); // e's ID as it is now
    void unplace(const std::string& id);
    std::deque<Listed> entries_;
    // The places by ID: an ID as a message's bytes give it is its 64-bit number, so that the
    // hundred thousand places of a big mailbox are kept and looked up without a string each;
    // the IDs of copies, with their suffix, are few.
    std::unordered_map<std::uint64_t, long> plain_;
    std::unordered_map<std::string, long> copies_;
    long front_ = 0; // the first entry's place in those terms
    std::uint64_t unindexed_ = 0;
    std::string path_;
    platform::file::Identity identity_;
    Form form_ = Form::Unknown;
    unsigned long generation_ = 0;
    // Serials of new messages count up from the middle, those found back by a build count down,
    // so that none of these ever passes for one newer than a message already listed.
    static constexpr unsigned long kMiddle = 1ul << 40;
    unsigned long lastSerial_ = kMiddle;
    unsigned long firstSerial_ = kMiddle + 1;
};

// The ID as the message's bytes give it, the suffix of a copy taken off.
std::string baseId(const std::string& id);

} // namespace mailview
