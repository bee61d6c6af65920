// Icons of the program's own resources, kept in the Qt resource system as
// ":/icons/<number>.xpm". Builds on winhelper.
#pragma once

#include <cstdint>

#include "winhelper/winhelper.h"

class QIcon;

#define RESOURCE_ERROR_TYPE_NOT_FOUND 1813

// At the standard small icon size; 1 when an icon was found.
int Resource_LoadIcon(void *module, int32_t number, QIcon **icon);
// At the given pixel size; on failure stores null, reports it and returns 0.
int Resource_LoadIconImage(void *module, int32_t number, QIcon **icon, int32_t width,
                           int32_t height);
int Resource_DestroyIcon(QIcon **icon);
