// mailstore_fixture.h - what the mail store's tests share: a temporary root standing for drive
// C:, file helpers, a hand-made client record whose replies stay in its output ring, and a
// minimised status window that catches reports as log lines.
#pragma once

#include "platform/host/root.h"
#include "platform/host/startup.h"
#include "platform/win16.h"
#include "platform/win/model.h"

#include "mailstore/mailstore.h"
#include "session/session.h"
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace mailtest {

std::string readFile(const std::string& hostPath);
void writeFile(const std::string& hostPath, const std::string& bytes);
bool fileExists(const std::string& hostPath);

// The bytes with each trace header's date ("; Sat, 19 Dec 2026 00:33:45 +0000" at a line's end,
// the LF form's) read as "; <date>".
std::string undated(const std::string& bytes);

// A spool file reserved as DATA reserves it, holding bytes; returns its path.
std::string makeSpool(const std::string& bytes);

// Holds an exclusive lock on a file from a child process, as a mail reader would.
class ForeignLock {
  public:
    enum Kind { Fcntl, Flock };
    ForeignLock(const std::string& hostPath, Kind kind);
    ~ForeignLock();
    bool held() const { return bHeld; }

  private:
    int iPid = -1;
    int iRelease = -1; // the child holds the lock until this pipe closes
    bool bHeld = false;
};

// A client record outside the client list, with a real output ring and no socket: every
// reply it is given stays queued, readable as text.
struct TestRecord {
    TestRecord();
    std::string replies() const;
    SMTPCLIENT client{};
    BYTE outputRing[OUTPUT_RING_SIZE]{};
};

// A status window with its log list, minimised, so that reports become log lines.
class StatusWindow {
  public:
    StatusWindow();
    ~StatusWindow();
    std::vector<std::string> lines() const;
    bool logged(const std::string& text) const; // a line ends with the text
    HANDLE iconProp() const;
    std::string caption() const;

  private:
    HWND hList = 0;
};

// A fresh root per test, the mailbox at its default place in the CR LF form, no status window.
class MailstoreTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    std::string mailboxHost() const; // the host path of szLocalMailPath
    std::string root;
};

} // namespace mailtest
