// A Qt application for the whole test program, on the offscreen platform
// unless another is asked for. App is QGuiApplication or QApplication.
#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <functional>
#include <gtest/gtest.h>

template <typename App> class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // The offscreen screen as a desktop's, 1920 x 1080 (its own default
        // is 800 x 800, narrower than a first window may be).
        static char config[] = "/tmp/tovask-offscreen-XXXXXX";
        int fd = mkstemp(config);
        if (fd >= 0) {
            const char screens[] = "{\"screens\": [{\"name\": \"screen-1\", \"x\": 0, \"y\": 0, "
                                   "\"width\": 1920, \"height\": 1080, \"dpi\": 96, \"dpr\": 1}]}";
            bool written = write(fd, screens, sizeof screens - 1) == (ssize_t)sizeof screens - 1;
            close(fd);
            if (written)
                setenv("QT_QPA_PLATFORM", (std::string("offscreen:configfile=") + config).c_str(),
                       0);
        }
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "tovask-test";
        static char *argv[] = {name, nullptr};
        application_ = new App(argc, argv);
        if (fd >= 0)
            unlink(config); // read while the platform started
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
