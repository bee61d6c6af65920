// A Qt application for the whole test program, on the offscreen platform
// unless another is asked for. App is QGuiApplication or QApplication.
#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <functional>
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

// Acts on the widget that find returns as soon as it is shown, however slow
// the machine is to show it (for modal menus and dialogs).
inline void WhenShown(std::function<QWidget *()> find, std::function<void(QWidget *)> act) {
    QTimer *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, find, act] {
        if (QWidget *widget = find()) {
            timer->stop();
            timer->deleteLater();
            act(widget);
        }
    });
    timer->start(10);
}
