// A Qt application for the whole test program, on the offscreen platform
// unless another is asked for. App is QGuiApplication or QApplication.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>

template <typename App> class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "tovask-test";
        static char *argv[] = {name, nullptr};
        application_ = new App(argc, argv);
    }
    void TearDown() override { delete application_; }

  private:
    App *application_ = nullptr;
};
