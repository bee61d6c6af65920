// Runs a test in a temporary current directory with the debug output
// started as the test asks, and returns the output to "off" afterwards.
#pragma once

#include "dax-core/dax-core.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

class DebugLogTest : public ::testing::Test {
  protected:
    void SetUp() override { into_ = std::make_unique<ScopedChdir>(dir_.path()); }
    void TearDown() override {
        Debug_Shutdown();
        Debug_Init(nullptr, 0);
        Debug_Shutdown();
        into_.reset();
    }
    void Start(uint32_t flags) { Debug_Init(u"debug.log", flags); }
    std::string Log(const std::string &name = "debug.log") { return ReadFile(dir_.file(name)); }
    bool Exists(const std::string &name) { return FileExists(dir_.file(name)); }

    TempDir dir_;
    std::unique_ptr<ScopedChdir> into_;
};
