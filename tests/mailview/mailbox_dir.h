// mailbox_dir.h - a fixture with a fresh directory and the path of a mailbox file in it, both
// removed after each test; the base of the view's file tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

class MailboxDir : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/mailview-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/mail.txt";
    }
    void TearDown() override {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_, path_;
};
