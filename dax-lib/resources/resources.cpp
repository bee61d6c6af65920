// Icons from the Qt resource system.
#include "resources/resources.h"

#include "dax-core/dax-core.h"

#include <QFile>
#include <QIcon>
#include <QPixmap>

static QString PathOf(int32_t number) {
    // Number 101, say, becomes ":/icons/101.xpm".
    return QString(":/icons/%1.xpm").arg(number);
}

int Resource_LoadIcon(void *, int32_t number, QIcon **icon) {
    DEBUG_ASSERT_POINTER(icon);
    *icon = nullptr;
    // Only the resource's existence is checked here; the file is not decoded until the QIcon needs
    // it.
    if (!QFile::exists(PathOf(number)))
        return 0;
    *icon = new QIcon(PathOf(number));
    return 1;
}

int Resource_LoadIconImage(void *module, int32_t number, QIcon **icon, int32_t width,
                           int32_t height) {
    DEBUG_ASSERT_POINTER(icon);
    *icon = nullptr;
    QPixmap pixmap;
    int32_t error = RESOURCE_ERROR_TYPE_NOT_FOUND;
    if (QFile::exists(PathOf(number))) {
        error = 0;
        // A file that exists but will not load, or a size not above zero, is reported with error 0
        // rather than not found.
        if (pixmap.load(PathOf(number)) && width > 0 && height > 0) {
            *icon = new QIcon(
                pixmap.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            return 1;
        }
    }
    DEBUG_ERROR("Unable to load icon image [%d:%d:%dx%d:%d]\n", (int32_t)(intptr_t)module, number,
                width, height, error);
    if (error == RESOURCE_ERROR_TYPE_NOT_FOUND) {
        DEBUG_ERROR("Cannot find specified resource\n");
    }
    return 0;
}

int Resource_DestroyIcon(QIcon **icon) {
    DEBUG_ASSERT_POINTER(icon);
    // The QIcon came from one of the loaders; deleting a null pointer does nothing, so destroying
    // twice is harmless.
    delete *icon;
    *icon = nullptr;
    return 1;
}
