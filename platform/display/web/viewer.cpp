// viewer.cpp - the viewer windows of the web display: a copy of each text file that WinExec hands
// over, kept until the page closes it.
#include "platform/display/web/view.h"

#include "platform/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::display::web {

namespace {

constexpr std::size_t kMaxViewers = 4; // a fifth closes the oldest, as a crowded screen asks
constexpr off_t kMaxText = 1 << 20; // larger messages go the editor's or the mailbox's way

struct Viewers {
    std::vector<Viewer> open;
    int lastId = 0;
};

Viewers& state() {
    static Viewers v;
    return v;
}

// The whole file or nothing: a viewer never shows a cut message as if it were all of it.
bool readWhole(const std::string& path, std::string& text) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxText)
        return false;
    text.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > static_cast<std::size_t>(kMaxText)) return false;
    }
}

} // namespace

const std::vector<Viewer>& viewers() {
    return state().open;
}

bool openViewer(const std::string& path, const std::string& title) {
    Viewers& v = state();
    std::string text;
    if (!readWhole(path, text)) return false;
    if (v.open.size() >= kMaxViewers) v.open.erase(v.open.begin());
    v.open.push_back(Viewer{++v.lastId, title, std::move(text)});
    return true;
}

bool closeViewer(int id) {
    return std::erase_if(state().open, [id](const Viewer& v) { return v.id == id; }) != 0;
}

const Viewer* findViewer(int id) {
    for (const Viewer& v : state().open)
        if (v.id == id) return &v;
    return nullptr;
}

void closeAllViewers() {
    state().open.clear();
}

} // namespace platform::display::web
