// Window helpers on Qt widgets: placement kept in the settings store,
// centring, the folder dialog, popup menus with the library's item flags,
// image lists, and the text and check-box helpers.
#pragma once

#include <cstdint>

#include "drawing/drawing.h"
#include "registry/registry.h"

class QWidget;
class QMenu;
class QIcon;

typedef QWidget *WindowHandle;
typedef QMenu *MenuHandle;

// ---- Records ---------------------------------------------------------------

#define MENU_POPUP 0x01 // the command is a submenu
#define MENU_SEPARATOR 0x02
#define MENU_BITMAP 0x04
#define MENU_OWNERDRAW 0x08
#define MENU_TEXT 0x10
#define MENU_CHECKED 0x20
#define MENU_UNCHECKED 0x40
#define MENU_DISABLED 0x80
#define MENU_ENABLED 0x100
#define MENU_GRAYED 0x200

#define WINDOW_STATE_NORMAL 1
#define WINDOW_STATE_MINIMIZED 2
#define WINDOW_STATE_MAXIMIZED 3

typedef struct ImageListStruct ImageListStruct;

// ---- Placement, centring and the folder dialog -----------------------------

int Window_LoadPlacement(WindowHandle window, RegistryStruct *key, const char *prefix);
int Window_SavePlacement(WindowHandle window, RegistryStruct *key, const char *prefix);
int Window_CenterOn(WindowHandle window, WindowHandle other);
int Window_IsResizable(WindowHandle window);
// The chosen folder comes back with exactly one trailing '/'.
int Window_BrowseForFolder(WindowHandle owner, char16_t *buffer, int32_t size,
                           const char16_t *title, const char16_t *initial);

// ---- Popup menus -----------------------------------------------------------

int Window_CreatePopupMenu(MenuHandle *menu);
// command is a number, or the submenu for MENU_POPUP
int Window_AppendMenuItem(MenuHandle menu, intptr_t command, const char *text, uint32_t flags);
int Window_TrackPopupMenu(MenuHandle menu, WindowHandle owner, int32_t x, int32_t y,
                          intptr_t *command);
int Window_DestroyMenu(MenuHandle *menu);

// ---- Image lists -----------------------------------------------------------

int Window_CreateImageList(ImageListStruct **list, int32_t width, int32_t height, int32_t initial,
                           int32_t grow);
int Window_AddImageListIcon(ImageListStruct *list, const QIcon *icon, int32_t *index);
int Window_GetImageListIcon(ImageListStruct *list, int32_t index, const QIcon **icon);
int Window_SetImageListBkColor(ImageListStruct *list, uint32_t colour);
int Window_DestroyImageList(ImageListStruct **list);

// ---- Text and check boxes --------------------------------------------------

// The text's length in UTF-8 bytes plus one, room for the terminator.
int Window_GetTextLength(WindowHandle window, int32_t *length);
int Window_GetText(WindowHandle window, char *buffer, int32_t size);
int Window_GetTextWide(WindowHandle window, char16_t *buffer, int32_t size);
int Window_SetText(WindowHandle window, const char *text);
int Window_SetTextWide(WindowHandle window, const char16_t *text);
int Window_IsChecked(WindowHandle button);
int Window_GetCheck(WindowHandle button, int32_t *state);
int Window_SetCheck(WindowHandle button, int32_t state);

// ---- Windows: user data, item numbers, fonts, focus -------------------------

// One pointer hung on a window for the record that serves it.
int Window_GetUserData(WindowHandle window, void **data);
int Window_SetUserData(WindowHandle window, void *data);
// Dialog items are found by the number given to them.
int Window_SetItemId(WindowHandle window, int32_t id);
int Window_GetItem(WindowHandle dialog, int32_t id, WindowHandle *item);
// A new font object with the window's font; the caller owns it.
int Window_GetFont(WindowHandle window, DrawingObject *font);
int Window_HasFocus(WindowHandle window);
// The window's rectangle in its parent's client coordinates.
int Window_GetRectInParent(WindowHandle window, int32_t *left, int32_t *top, int32_t *right,
                           int32_t *bottom);
int Window_Move(WindowHandle window, int32_t left, int32_t top, int32_t right, int32_t bottom,
                int32_t repaint);
