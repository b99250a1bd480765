// root_fixture.h - a fresh host root (drive C:) per test, removed afterwards, and the answers a
// worker thread posts; used by the file, profile, host, sync and password tests.
#pragma once

#include "platform/host/root.h"
#include "platform/host/startup.h"
#include "platform/win/user.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <stdlib.h>
#include <string>

class RootTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tarnwick-base-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ASSERT_TRUE(platform::host::configure({root_, 0, false}));
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string path(const std::string& rel) const { return root_ + "/" + rel; }

    static std::string slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void spit(const std::string& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }

    std::string root_;
};

// The messages uMsg posted to this thread, lParam by wParam, until n have come.
inline std::map<WPARAM, LPARAM> postedAnswers(UINT uMsg, std::size_t n) {
    std::map<WPARAM, LPARAM> got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    UINT uTimer = SetTimer(0, 0, 5, nullptr); // the deadline is looked at on each tick
    MSG msg;
    while (got.size() < n && std::chrono::steady_clock::now() < deadline)
        if (GetMessage(&msg, 0, 0, 0) && msg.message == uMsg) got[msg.wParam] = msg.lParam;
    KillTimer(0, uTimer);
    EXPECT_EQ(got.size(), n);
    return got;
}
