// Keeps a dialog's controls anchored while the dialog is resized: each
// control is registered with four factors that say how much of the change
// in width moves its left and right sides and how much of the change in
// height moves its top and bottom; the dialog's minimum size is kept here.
// One set of registrations per process, used on the window thread only.
// Builds on winhelper.
#pragma once

#include <cstdint>

#include "winhelper/winhelper.h"

// ---- Records ---------------------------------------------------------------

// One registration. (Its type tag reads "MemberStruct".)
typedef struct ResizeControlStruct {
    const char *type;
    int32_t id;
    WindowHandle parent;
    int32_t last_parent[4]; // left, top, right, bottom of the dialog's window rectangle
    WindowHandle control;   // null when the dialog has no such item
    float top, left, right, bottom;
    struct ResizeControlStruct *next;
} ResizeControlStruct;

extern const char RESIZE_CONTROL_TYPE[];

#define RESIZE_RESTORED 0
#define RESIZE_MINIMIZED 1
#define RESIZE_MAXIMIZED 2

#define RESIZE_EDGE_LEFT 1

// ---- Operations ------------------------------------------------------------

// Forgets the registrations without freeing them: call once, at start-up.
int Resize_Init(void);
// Frees every registration.
int Resize_Shutdown(void);
// Registers dialog item id (found now; an id the dialog lacks is kept and
// never moved) with factors from 0 (stays) to 1 (follows the change in
// full); the dialog's present rectangle is the starting point. 0 when
// memory runs out.
int Resize_AddControl(WindowHandle dialog, int32_t id, float left, float right, float top,
                      float bottom);
int Resize_SetMinWidth(int32_t pixels);
int Resize_SetMinHeight(int32_t pixels);
int Resize_GetMinSize(int32_t *width, int32_t *height);
// Moves the dialog's registered controls by their share of the change since
// each last moved; nothing when minimised. A control that would get a
// negative place or size is left where it is until a later change fits it.
int Resize_OnSize(WindowHandle dialog, int32_t size_type);
// rect: left, top, right, bottom of the proposed window rectangle, changed in place.
int Resize_OnSizing(WindowHandle dialog, int32_t edge, int32_t *rect);
