// shell_fixture.h - the status window made from its real template in a temporary root, with a
// free loopback port for the listener, a box and chooser stand-in, and a queue drained after
// each test.
#pragma once

#include "platform/win/model.h"
#include "platform/host/root.h"
#include "platform/host/startup.h"
#include "platform/win16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shelltest {

// Presses OK on every box (keeping its text) and answers the file chooser as told.
struct UserStandIn : platform::win::Observer {
    std::vector<std::string> boxes;    // the messages, in order
    std::vector<std::string> captions; // their captions
    bool choose = false;               // false: the user cancels the chooser
    std::string chosen;                // the path the user picks
    int chooserCount = 0;
    void boxOpened(const platform::win::Window& box) override;
    void chooserOpened(const platform::win::Window& chooser) override;
};

// Takes and dispatches every queued message; true when the quit message was among them.
bool drainQueue();

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    void writeProfile(const std::string& text);
    std::string controlText(int id);
    platform::win::Window& window() { return *platform::win::find(hWndDlg()); }
    static HWND hWndDlg();

    std::string root;
    int port = 0;
    UserStandIn user;
};

} // namespace shelltest
