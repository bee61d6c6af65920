// The registry of anchored controls and the minimum window size.
#include "resize/resize.h"

#include "dax-core/dax-core.h"

#include <QWidget>

const char RESIZE_CONTROL_TYPE[] = "MemberStruct (resize.cpp)";

static ResizeControlStruct *controls = nullptr; // newest first
static int32_t min_width = 0;
static int32_t min_height = 0;

// The dialog's client rectangle: the controls live in it. (The frame is
// the window manager's and comes only once the window is shown: measured
// with it, the first resize would move the controls by the title bar too.)
static void WindowRect(WindowHandle dialog, int32_t *rect) {
    QRect client = dialog->geometry();
    rect[0] = client.left();
    rect[1] = client.top();
    rect[2] = client.left() + client.width();
    rect[3] = client.top() + client.height();
}

int Resize_Init(void) {
    controls = nullptr;
    min_width = 0;
    min_height = 0;
    return 1;
}

int Resize_Shutdown(void) {
    while (controls) {
        ResizeControlStruct *next = controls->next;
        MEMORY_FREE(&controls, sizeof(ResizeControlStruct));
        controls = next;
    }
    return 1;
}

int Resize_AddControl(WindowHandle dialog, int32_t id, float left, float right, float top,
                      float bottom) {
    auto *record = (ResizeControlStruct *)MEMORY_ALLOC(sizeof(ResizeControlStruct));
    if (!record)
        return 0;
    record->type = RESIZE_CONTROL_TYPE;
    record->id = id;
    record->parent = dialog;
    record->left = left;
    record->right = right;
    record->top = top;
    record->bottom = bottom;
    Window_GetItem(dialog, id, &record->control);
    record->next = controls;
    controls = record;
    WindowRect(dialog, record->last_parent);
    return 1;
}

int Resize_SetMinWidth(int32_t pixels) {
    min_width = pixels;
    return 1;
}

int Resize_SetMinHeight(int32_t pixels) {
    min_height = pixels;
    return 1;
}

int Resize_GetMinSize(int32_t *width, int32_t *height) {
    *width = min_width;
    *height = min_height;
    return 1;
}

int Resize_OnSize(WindowHandle dialog, int32_t size_type) {
    if (size_type == RESIZE_MINIMIZED)
        return 1;
    for (ResizeControlStruct *record = controls; record; record = record->next) {
        if (!record->control || record->parent != dialog)
            continue;
        int32_t parent[4], c[4];
        WindowRect(dialog, parent);
        Window_GetRectInParent(record->control, &c[0], &c[1], &c[2], &c[3]);
        int32_t dx = (parent[2] - parent[0]) - (record->last_parent[2] - record->last_parent[0]);
        int32_t dy = (parent[3] - parent[1]) - (record->last_parent[3] - record->last_parent[1]);
        c[0] += (int32_t)((float)dx * record->left);
        c[2] += (int32_t)((float)dx * record->right);
        c[1] += (int32_t)((float)dy * record->top);
        c[3] += (int32_t)((float)dy * record->bottom);
        // A control that would not fit waits for a later change to make room.
        if (c[0] < 0 || c[1] < 0 || c[2] < c[0] || c[3] < c[1])
            continue;
        for (int i = 0; i < 4; i++)
            record->last_parent[i] = parent[i];
        Window_Move(record->control, c[0], c[1], c[2], c[3], 1);
    }
    if (size_type == RESIZE_RESTORED || size_type == RESIZE_MAXIMIZED)
        dialog->update();
    return 1;
}

int Resize_OnSizing(WindowHandle, int32_t edge, int32_t *rect) {
    if (edge == RESIZE_EDGE_LEFT || !rect)
        return 1;
    if (rect[2] - rect[0] < min_width)
        rect[2] = rect[0] + min_width;
    if (rect[3] - rect[1] < min_height)
        rect[3] = rect[1] + min_height;
    return 1;
}
