// win_fixture.h - shared helpers of the window-service tests: a recording window class and a
// fixture that leaves the global queue and model empty after each test.
#pragma once

#include "platform/win/model.h"
#include "platform/win16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wintest {

struct Seen {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// Every message reaching a window of the "Recorder" class, in order.
std::vector<Seen>& seen();
LRESULT recorderProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Takes messages until the marker posted now comes back, dispatching the others; returns them.
std::vector<MSG> drain();

class WinTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    HWND makeWindow(HWND parent = 0, const char* caption = "");
};

} // namespace wintest
