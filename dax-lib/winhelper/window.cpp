// User data, item numbers, fonts, focus and geometry of windows.
#include "winhelper/winhelper.h"

#include "dax-core/dax-core.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

// These are Qt dynamic property names, so the values are stored on the widget itself and go away
// with it.
static const char USER_DATA[] = "dax-user-data";
static const char ITEM_ID[] = "dax-item-id";

int Window_GetUserData(WindowHandle window, void **data) {
    DEBUG_ASSERT_POINTER(window);
    DEBUG_ASSERT_POINTER(data);
    *data = (void *)window->property(USER_DATA).value<quintptr>();
    return 1;
}

int Window_SetUserData(WindowHandle window, void *data) {
    DEBUG_ASSERT_POINTER(window);
    // The pointer is stored as an integer so a plain QVariant can hold it.
    window->setProperty(USER_DATA, QVariant::fromValue((quintptr)data));
    return 1;
}

int Window_SetItemId(WindowHandle window, int32_t id) {
    DEBUG_ASSERT_POINTER(window);
    window->setProperty(ITEM_ID, id);
    return 1;
}

int Window_GetItem(WindowHandle dialog, int32_t id, WindowHandle *item) {
    DEBUG_ASSERT_POINTER(dialog);
    DEBUG_ASSERT_POINTER(item);
    *item = nullptr;
    // findChildren searches recursively, so grandchildren are found too. If several widgets share
    // an id, the first one findChildren lists wins.
    for (QWidget *child : dialog->findChildren<QWidget *>()) {
        QVariant value = child->property(ITEM_ID);
        // isValid stops widgets that have no id from matching id 0.
        if (value.isValid() && value.toInt() == id) {
            *item = child;
            return 1;
        }
    }
    return 0;
}

int Window_GetFont(WindowHandle window, DrawingObject *font) {
    DEBUG_ASSERT_POINTER(window);
    DEBUG_ASSERT_POINTER(font);
    *font = new PlatformObject;
    (*font)->kind = PLATFORM_FONT;
    (*font)->font = window->font();
    return 1;
}

int Window_HasFocus(WindowHandle window) {
    DEBUG_ASSERT_POINTER(window);
    return window->hasFocus();
}

int Window_GetRectInParent(WindowHandle window, int32_t *left, int32_t *top, int32_t *right,
                           int32_t *bottom) {
    DEBUG_ASSERT_POINTER(window);
    QRect rect = window->geometry();
    *left = rect.left();
    *top = rect.top();
    *right = rect.left() + rect.width();
    *bottom = rect.top() + rect.height();
    return 1;
}

int Window_Move(WindowHandle window, int32_t left, int32_t top, int32_t right, int32_t bottom,
                int32_t repaint) {
    DEBUG_ASSERT_POINTER(window);
    // This is the inverse of Window_GetRectInParent: moving a window to the values read from it
    // keeps its geometry.
    window->setGeometry(left, top, right - left, bottom - top);
    // Only a nonzero repaint calls update().
    if (repaint)
        window->update();
    return 1;
}
