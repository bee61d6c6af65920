// Popup menus with the library's item flags, and image lists of icons.
#include "winhelper/winhelper.h"

#include "dax-core/dax-core.h"
#include "platform/ui/ui.h"

#include <QIcon>
#include <QMenu>
#include <QVector>

struct ImageListStruct {
    int32_t width, height;
    QVector<QIcon> icons;
    QColor background;
};

// The menu is created without a parent, so nothing frees it until Window_DestroyMenu.
int Window_CreatePopupMenu(MenuHandle *menu) {
    DEBUG_ASSERT_POINTER(menu);
    *menu = new QMenu;
    return 1;
}

// For MENU_POPUP, command carries the QMenu to hang under this item rather than a command number.
// A separator uses neither command nor text.
int Window_AppendMenuItem(MenuHandle menu, intptr_t command, const char *text, uint32_t flags) {
    DEBUG_ASSERT_POINTER(menu);
    DEBUG_ASSERT_POINTER(text);
    if (flags & MENU_SEPARATOR) {
        menu->addSeparator();
        return 1;
    }
    QAction *action;
    if (flags & MENU_POPUP) {
        QMenu *submenu = (QMenu *)command;
        submenu->setTitle(QString::fromUtf8(text));
        action = menu->addMenu(submenu);
    } else {
        action = menu->addAction(QString::fromUtf8(text));
        // The command is kept in the action's data as a 64-bit integer; Window_TrackPopupMenu
        // reads it back from there.
        action->setData(QVariant::fromValue((qlonglong)command));
    }
    if (flags & (MENU_CHECKED | MENU_UNCHECKED)) {
        action->setCheckable(true);
        action->setChecked((flags & MENU_CHECKED) != 0);
    }
    // Disabled or greyed wins over enabled: a combination asks to grey.
    bool enabled = !(flags & (MENU_DISABLED | MENU_GRAYED));
    action->setEnabled(enabled);
    return 1;
}

int Window_TrackPopupMenu(MenuHandle menu, WindowHandle owner, int32_t x, int32_t y,
                          intptr_t *command) {
    DEBUG_ASSERT_POINTER(menu);
    DEBUG_ASSERT_POINTER(command);
    (void)owner;
    // Blocks until an item is chosen or the menu is dismissed. A dismissed menu gives a null
    // action.
    QAction *chosen = menu->exec(QPoint(x, y));
    *command = chosen ? (intptr_t)chosen->data().toLongLong() : 0;
    // A command of 0 reads the same as nothing chosen, since both answer 0.
    return *command != 0;
}

int Window_DestroyMenu(MenuHandle *menu) {
    DEBUG_ASSERT_POINTER(menu);
    delete *menu;
    *menu = nullptr;
    return 1;
}

int Window_CreateImageList(ImageListStruct **list, int32_t width, int32_t height, int32_t initial,
                           int32_t) {
    DEBUG_ASSERT_POINTER(list);
    *list = new ImageListStruct{width, height, {}, QColor()};
    (*list)->icons.reserve(initial > 0 ? initial : 0);
    return 1;
}

int Window_AddImageListIcon(ImageListStruct *list, const QIcon *icon, int32_t *index) {
    DEBUG_ASSERT_POINTER(list);
    DEBUG_ASSERT_POINTER(index);
    *index = 0;
    if (!icon || icon->isNull())
        return 0;
    *index = (int32_t)list->icons.size();
    list->icons.push_back(*icon);
    return 1;
}

int Window_GetImageListIcon(ImageListStruct *list, int32_t index, const QIcon **icon) {
    DEBUG_ASSERT_POINTER(list);
    DEBUG_ASSERT_POINTER(icon);
    *icon = index >= 0 && index < list->icons.size() ? &list->icons[index] : nullptr;
    return *icon != nullptr;
}

int Window_SetImageListBkColor(ImageListStruct *list, uint32_t colour) {
    DEBUG_ASSERT_POINTER(list);
    // The colour is only stored here, converted through Platform_Color.
    list->background = Platform_Color(colour);
    return 1;
}

int Window_DestroyImageList(ImageListStruct **list) {
    DEBUG_ASSERT_POINTER(list);
    delete *list;
    *list = nullptr;
    return 1;
}
