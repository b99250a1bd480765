// users.cpp - the users file of Auth=file, "name:hash" lines in the root with crypt(3) hashes:
// a user's hash for the check of a login, called by the AUTH handler, and --add-user, called by
// WinMain.
#include "shell/shell.h"

#include "platform/file/reader.h"

#include <cstring>
#include <string>

namespace {

constexpr char USERS_FILE[] = "c:\\tarnwick.users";
constexpr char USERS_NEW[] = "c:\\tarnwick.users.new";
// Far more than any list of users a mail drop has: a bigger file is not read.
constexpr UINT USERS_MOST = 65535;
constexpr int PASSWORD_MOST = 1024;

// The whole file, or empty when there is none (or it cannot be read).
std::string usersRead() {
    OFSTRUCT of;
    HFILE hFile = OpenFile(USERS_FILE, &of, OF_READ);
    if (hFile == HFILE_ERROR) return {};
    std::string text(USERS_MOST, '\0');
    UINT n = _lread(hFile, text.data(), USERS_MOST);
    (void)_lclose(hFile); // read only: nothing is lost
    text.resize(n == static_cast<UINT>(-1) ? 0 : n);
    return text;
}

// The file as it is now, read again only when it changed: --add-user replaces it (a new file),
// an editor rewrites it (a new time of change, mostly a new size).
const std::string& usersCurrent() {
    static platform::file::Identity seen;
    static std::string text;
    platform::file::Identity now = platform::file::identityOf(USERS_FILE);
    if (now.sameFile(seen) && now.size == seen.size && now.modifiedNs == seen.modifiedNs)
        return text;
    // A change between the look and the read leaves the older identity: the next login reads
    // it again.
    text = now.exists ? usersRead() : std::string();
    seen = now;
    return text;
}

// The hash on the line of lpName, empty if there is none.
std::string usersHash(const std::string& text, LPCSTR lpName) {
    std::string prefix = std::string(lpName) + ":";
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, prefix.size(), prefix) == 0 && end - at > prefix.size())
            return text.substr(at + prefix.size(), end - at - prefix.size());
        at = end + 1;
    }
    return {};
}

// Every line of the file but lpName's.
std::string usersWithout(const std::string& text, LPCSTR lpName) {
    std::string prefix = std::string(lpName) + ":";
    std::string kept;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at && text.compare(at, prefix.size(), prefix) != 0)
            kept += text.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return kept;
}

// A name the file can hold: not empty, no separator, no control character or blank.
bool usersNameFits(LPCSTR lpName) {
    if (lpName[0] == 0 || std::strlen(lpName) > 127) return false;
    for (LPCSTR p = lpName; *p != 0; ++p)
        if (*p == ':' || static_cast<unsigned char>(*p) <= ' ' || *p == 127) return false;
    return true;
}

// The new file beside the old, then moved over it, so that a failed write loses no user.
bool usersWrite(const std::string& text) {
    OFSTRUCT of;
    HFILE hFile = OpenFile(USERS_NEW, &of, OF_CREATE | OF_WRITE);
    if (hFile == HFILE_ERROR) return false;
    bool bWritten = _lwrite(hFile, text.data(), static_cast<UINT>(text.size())) == text.size();
    bWritten = _lclose(hFile) == 0 && bWritten;
    if (bWritten && _lrename(USERS_NEW, USERS_FILE) == 0) return true;
    (void)OpenFile(USERS_NEW, &of, OF_DELETE); // nothing to do if it cannot go
    return false;
}

int usersFail(LPCSTR lpWhy) {
    PasswordSay((std::string("tarnwick: ") + lpWhy).c_str());
    return 1;
}

} // namespace

void smtpKeepUsersFile() {
    (void)KeepFile(USERS_FILE, "its logins"); // its temporary USERS_NEW with it
}

BOOL smtpUserHash(LPCSTR lpUser, LPSTR lpHash, int cbHash) {
    if (!usersNameFits(lpUser)) return FALSE;
    std::string hash = usersHash(usersCurrent(), lpUser);
    if (hash.empty() || hash.size() >= static_cast<std::size_t>(cbHash)) return FALSE;
    lstrcpy(lpHash, hash.c_str());
    return TRUE;
}

int smtpAddUser(LPCSTR lpName) {
    if (!usersNameFits(lpName))
        return usersFail("a user name is 1 to 127 characters, without ':', blanks or control "
                         "characters");
    char szPassword[PASSWORD_MOST];
    char szHash[256];
    int n = PasswordRead("Password: ", szPassword, sizeof szPassword);
    bool bHashed = n > 0 && PasswordHash(szPassword, szHash, sizeof szHash);
    std::memset(szPassword, 0, sizeof szPassword);
    if (n <= 0) return usersFail("no password on standard input (one line, not empty)");
    if (!bHashed) return usersFail("the password could not be hashed");
    std::string text = usersWithout(usersRead(), lpName) + lpName + ":" + szHash + "\n";
    if (!usersWrite(text)) return usersFail("cannot write the users file in the root");
    PasswordSay((std::string("tarnwick: user ") + lpName + " saved in the users file").c_str());
    return 0;
}
