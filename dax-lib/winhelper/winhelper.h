// Window helpers on Qt widgets: placement kept in the settings store,
// centring, the folder dialog, popup menus with the library's item flags,
// image lists, and the text and check-box helpers.
// Builds on registry, file, drawing and platform/ui.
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

// The values "<prefix> Position Left/Top/Right/Bottom/State" (Right and
// Bottom only for a resizable window). Without all of them the window is
// centred on its parent, or on its screen, at its present size, and the
// result is 0. A window never starts minimised.
// (A kept rectangle that no longer fits its screen's available area is
// moved, and if need be shrunk, inside it.)
int Window_LoadPlacement(WindowHandle window, RegistryStruct *key, const char *prefix);
// The normal (not maximised) rectangle and the state; a failed write is
// reported through the key.
int Window_SavePlacement(WindowHandle window, RegistryStruct *key, const char *prefix);
// At its present size; 0 when either has no valid rectangle yet.
int Window_CenterOn(WindowHandle window, WindowHandle other);
// Its minimum and maximum sizes differ.
int Window_IsResizable(WindowHandle window);
// A modal folder dialog, centred on owner, starting at initial ("" for the
// current one). The chosen folder comes back with exactly one trailing '/';
// 0, the buffer as it was, when cancelled or when it does not fit.
int Window_BrowseForFolder(WindowHandle owner, char16_t *buffer, int32_t size,
                           const char16_t *title, const char16_t *initial);

// ---- Popup menus -----------------------------------------------------------

// The caller owns the menu until Window_DestroyMenu.
int Window_CreatePopupMenu(MenuHandle *menu);
// command is a number other than 0, or the submenu for MENU_POPUP (which
// stays the caller's to destroy). MENU_CHECKED or MENU_UNCHECKED make the
// item checkable; MENU_DISABLED or MENU_GRAYED grey it, whatever else is set.
int Window_AppendMenuItem(MenuHandle menu, intptr_t command, const char *text, uint32_t flags);
// Shows the menu at x, y (screen coordinates) and waits for a choice:
// *command is the chosen item's number, or 0 (and the result 0) when the
// menu was closed without one.
int Window_TrackPopupMenu(MenuHandle menu, WindowHandle owner, int32_t x, int32_t y,
                          intptr_t *command);
// *menu becomes null.
int Window_DestroyMenu(MenuHandle *menu);

// ---- Image lists -----------------------------------------------------------

// A list of icons of one size; it grows as needed (grow is not used).
int Window_CreateImageList(ImageListStruct **list, int32_t width, int32_t height, int32_t initial,
                           int32_t grow);
// Keeps a copy of the icon; *index is its number, from 0 in order. 0 for a
// null or empty icon.
int Window_AddImageListIcon(ImageListStruct *list, const QIcon *icon, int32_t *index);
// The list keeps the icon: *icon is valid until the list is destroyed or
// grows. Null, and 0, for a number not in the list.
int Window_GetImageListIcon(ImageListStruct *list, int32_t index, const QIcon **icon);
int Window_SetImageListBkColor(ImageListStruct *list, uint32_t colour);
int Window_DestroyImageList(ImageListStruct **list);

// ---- Text and check boxes --------------------------------------------------

// The text of an edit box, button or label, else the window's title.
// The text's length in UTF-8 bytes plus one, room for the terminator.
int Window_GetTextLength(WindowHandle window, int32_t *length);
// Whole or not at all: 0, and an empty buffer, when it does not fit (the
// wide form also needs room for the text's UTF-8 length).
int Window_GetText(WindowHandle window, char *buffer, int32_t size);
int Window_GetTextWide(WindowHandle window, char16_t *buffer, int32_t size);
// Plain text: nothing in it is read as markup.
int Window_SetText(WindowHandle window, const char *text);
int Window_SetTextWide(WindowHandle window, const char16_t *text);
// A window that is not a button is never checked, and setting it does
// nothing; state 1 checks, anything else clears.
int Window_IsChecked(WindowHandle button);
int Window_GetCheck(WindowHandle button, int32_t *state);
int Window_SetCheck(WindowHandle button, int32_t state);

// ---- Windows: user data, item numbers, fonts, focus -------------------------

// One pointer hung on a window for the record that serves it.
int Window_GetUserData(WindowHandle window, void **data);
int Window_SetUserData(WindowHandle window, void *data);
// Dialog items are found by the number given to them, among all the
// dialog's descendants; *item is null, and 0, when none has it.
int Window_SetItemId(WindowHandle window, int32_t id);
int Window_GetItem(WindowHandle dialog, int32_t id, WindowHandle *item);
// A new font object with the window's font; the caller owns it.
int Window_GetFont(WindowHandle window, DrawingObject *font);
int Window_HasFocus(WindowHandle window);
// The window's rectangle in its parent's client coordinates.
int Window_GetRectInParent(WindowHandle window, int32_t *left, int32_t *top, int32_t *right,
                           int32_t *bottom);
// The same coordinates; repaint 1 repaints at once.
int Window_Move(WindowHandle window, int32_t left, int32_t top, int32_t right, int32_t bottom,
                int32_t repaint);
