// The painted push button (the style's themed button, or the classic raised
// frame, with the caption lit while hovered) and the text box.
#include "wincontrol/wincontrol.h"

#include "dax-core/dax-core.h"
#include "platform/ui/ui.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

// Records are told apart by the address of these arrays, not their text: ButtonOf and TextBoxOf
// compare the pointer kept in type.
const char BUTTON_TYPE[] = "ButtonStruct (wincontrol.cpp)";
const char TEXTBOX_TYPE[] = "TextBoxStruct (wincontrol.cpp)";

// Push-button drawing states.
enum { STATE_NORMAL = 1, STATE_HOT, STATE_PRESSED, STATE_DISABLED, STATE_DEFAULTED };

// Gives the record only when the widget's user data carries the button tag; a widget with no data,
// or with another kind of record, gives null.
static ButtonStruct *ButtonOf(WindowHandle button) {
    void *data = nullptr;
    Window_GetUserData(button, &data);
    auto *record = (ButtonStruct *)data;
    return record && record->type == BUTTON_TYPE ? record : nullptr;
}

// Installed on each attached button, this filter paints the button itself and keeps pressed and
// hover in the record current for DrawingState.
class ButtonEvents : public QObject {
  public:
    bool eventFilter(QObject *watched, QEvent *event) override {
        auto *button = qobject_cast<QWidget *>(watched);
        ButtonStruct *record = button ? ButtonOf(button) : nullptr;
        if (!record)
            return false;
        switch (event->type()) {
        case QEvent::Paint:
            // Returning true swallows the paint event, so the push button's own painting never
            // runs over this one.
            Button_Paint(button);
            return true;
        case QEvent::MouseButtonPress:
            // Only the left button presses; returning false lets the button still handle the click
            // and emit its signals.
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
                record->pressed = 1;
                button->update();
            }
            return false;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
                record->pressed = 0;
                button->update();
            }
            return false;
        // Entering and each move set hover, but a repaint follows only the change, so moving
        // within the button does not repaint each time.
        case QEvent::Enter:
        case QEvent::MouseMove:
            if (!record->hover) {
                record->hover = 1;
                button->update();
            }
            return false;
        case QEvent::Leave:
            record->hover = 0;
            button->update();
            return false;
        // Enabled state and font both change how the caption is drawn, so the button is repainted.
        case QEvent::EnabledChange:
        case QEvent::FontChange:
            button->update();
            return false;
        default:
            return false;
        }
    }
};

int Button_Attach(WindowHandle button) {
    // Refuses anything that is not a push button, and a button already attached, so records never
    // stack.
    if (!qobject_cast<QPushButton *>(button) || ButtonOf(button))
        return 0;
    auto *record = (ButtonStruct *)MEMORY_ALLOC(sizeof(ButtonStruct));
    if (!record)
        return 0;
    record->type = BUTTON_TYPE;
    DrawingObject font = nullptr;
    Font_Create(&record->font);
    // The caption font is taken from the parent widget where there is one, else from the button
    // itself.
    Window_GetFont(button->parentWidget() ? button->parentWidget() : button, &font);
    Font_SetHandle(record->font, font);
    record->events = new ButtonEvents;
    Window_SetUserData(button, record);
    button->setAttribute(Qt::WA_Hover);
    button->installEventFilter(record->events);
    // The widget still gets events while it is taken down: unhook first.
    QObject::connect(button, &QObject::destroyed, record->events,
                     [record](QObject *object) mutable {
                         // The events pointer is read before the record is freed, since it is
                         // still needed for deleteLater afterwards.
                         QObject *events = record->events;
                         object->removeEventFilter(events);
                         Window_SetUserData(static_cast<QWidget *>(object), nullptr);
                         Font_Destroy(&record->font);
                         MEMORY_FREE(&record, sizeof(ButtonStruct));
                         // The events object is this connection's context, so it is deleted later
                         // rather than while its slot is still running.
                         events->deleteLater();
                     });
    return 1;
}

// Undoes Button_Attach by hand; deleting the events object also drops the destroyed connection
// whose context it is, so that lambda cannot free the record again.
int Button_Detach(WindowHandle button) {
    ButtonStruct *record = ButtonOf(button);
    DEBUG_ASSERT_TYPE(record, BUTTON_TYPE);
    button->removeEventFilter(record->events);
    Window_SetUserData(button, nullptr);
    delete record->events;
    Font_Destroy(&record->font);
    MEMORY_FREE(&record, sizeof(ButtonStruct));
    // With the filter gone, the repaint lets the push button's own painting replace this one.
    button->update();
    return 1;
}

// States are checked in priority order: disabled, pressed, hot, defaulted. For example, a hovered
// default button draws as hot, and a pressed disabled one as disabled.
static int DrawingState(QPushButton *button, ButtonStruct *record) {
    if (!button->isEnabled())
        return STATE_DISABLED;
    if (record->pressed)
        return STATE_PRESSED;
    if (record->hover)
        return STATE_HOT;
    if (button->isDefault())
        return STATE_DEFAULTED;
    return STATE_NORMAL;
}

// The style's own button, unless the style is the classic one, whose frame
// this control draws itself.
static int DrawThemed(QPushButton *button, ButtonStruct *record, QPainter &painter) {
    // The classic style is known by its name "windows" in any case; 0 tells Button_Paint to draw
    // the frame itself.
    if (button->style()->name().compare("windows", Qt::CaseInsensitive) == 0)
        return 0;
    QStyleOptionButton option;
    option.initFrom(button);
    int state = DrawingState(button, record);
    // The style's own hover, sunken and raised bits are cleared, so the look follows the record's
    // state rather than Qt's.
    option.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_Raised);
    option.state |= state == STATE_PRESSED ? QStyle::State_Sunken : QStyle::State_Raised;
    if (state == STATE_HOT)
        option.state |= QStyle::State_MouseOver;
    if (state == STATE_DEFAULTED)
        option.features |= QStyleOptionButton::DefaultButton;
    // Only the bevel is drawn; Button_Paint draws the caption in either case.
    button->style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, button);
    return 1;
}

static void DrawClassic(QPushButton *button, DeviceContext dc, int32_t r, int32_t b) {
    uint32_t dark = Platform_GetSystemColor(PLATFORM_COLOR_DARK_SHADOW);
    uint32_t shadow = Platform_GetSystemColor(PLATFORM_COLOR_BUTTON_SHADOW);
    uint32_t light = Platform_GetSystemColor(PLATFORM_COLOR_BUTTON_HIGHLIGHT);
    // The classic frame follows Qt's own down state, not the record's pressed flag.
    if (button->isDown()) {
        Drawing_FrameRect(dc, 0, 0, r, b, dark);
        Drawing_Draw3dEdge(dc, 1, 1, r - 1, b - 1, shadow, shadow);
    } else if (button->hasFocus() || button->isDefault()) {
        Drawing_Draw3dEdge(dc, 0, 0, r, b, dark, dark);
        Drawing_Draw3dEdge(dc, 1, 1, r - 1, b - 1, light, shadow);
    } else {
        Drawing_Draw3dEdge(dc, 0, 0, r, b, light, shadow);
    }
}

int Button_Paint(WindowHandle window) {
    ButtonStruct *record = ButtonOf(window);
    DEBUG_ASSERT_TYPE(record, BUTTON_TYPE);
    auto *button = qobject_cast<QPushButton *>(window);
    // Returns 0 without painting for a widget that is not a push button, or for a hidden one.
    if (!button || !button->isVisible())
        return 0;
    QPainter painter(button);
    DeviceContext dc = PlatformDC_ForPainter(&painter);
    int32_t right = button->width(), bottom = button->height();
    QIcon icon = button->icon();
    // The face is filled first, under the bevel or frame.
    Drawing_FillRect(dc, 0, 0, right, bottom, Platform_GetSystemColor(PLATFORM_COLOR_BUTTON_FACE));
    if (!DrawThemed(button, record, painter))
        DrawClassic(button, dc, right, bottom);
    QByteArray text = button->text().toUtf8();
    if (!text.isEmpty()) {
        // With an icon, the text area starts 16 pixels in, and the icon sits at x 8, centred
        // vertically: for a height of 24, its y is 24/2 - 8 = 4.
        int32_t left = icon.isNull() ? 0 : 16;
        Drawing_SetBkMode(dc, PLATFORM_BK_TRANSPARENT);
        // Disabled takes the grey text colour even while hovered; hover lights the caption in the
        // active caption colour.
        PlatformSystemColor colour = !button->isEnabled() ? PLATFORM_COLOR_GRAY_TEXT
                                     : record->hover      ? PLATFORM_COLOR_ACTIVE_CAPTION
                                                          : PLATFORM_COLOR_BUTTON_TEXT;
        Drawing_SetTextColor(dc, Platform_GetSystemColor(colour));
        Font_SetDeviceContext(record->font, dc);
        Font_DrawText(record->font, text.constData(), left, 0, right, bottom, FONT_CENTER);
        // The icon is drawn only inside the caption branch, so a button without text shows no
        // icon.
        if (!icon.isNull())
            Drawing_DrawState(dc, nullptr, &icon, 8, bottom / 2 - 8, 16, 16, DRAWSTATE_ICON);
    }
    // The device context wraps the painter and is released before the painter goes out of scope at
    // return.
    PlatformDC_Delete(dc);
    return 1;
}

// ---- Text box --------------------------------------------------------------

static TextBoxStruct *TextBoxOf(WindowHandle box) {
    void *data = nullptr;
    Window_GetUserData(box, &data);
    auto *record = (TextBoxStruct *)data;
    return record && record->type == TEXTBOX_TYPE ? record : nullptr;
}

// Qt paints every widget through its window's back buffer already, so the
// text box only keeps its record and font.
int TextBox_Attach(WindowHandle box) {
    // Unlike a button, any widget is accepted; a box already attached is refused.
    if (!box || TextBoxOf(box))
        return 0;
    auto *record = (TextBoxStruct *)MEMORY_ALLOC(sizeof(TextBoxStruct));
    if (!record)
        return 0;
    record->type = TEXTBOX_TYPE;
    DrawingObject font = nullptr;
    Font_Create(&record->font);
    Window_GetFont(box->parentWidget() ? box->parentWidget() : box, &font);
    Font_SetHandle(record->font, font);
    // A bare QObject serves only as the context of the destroyed connection, so deleting it in
    // TextBox_Detach drops that connection too.
    record->events = new QObject;
    Window_SetUserData(box, record);
    QObject::connect(box, &QObject::destroyed, record->events, [record](QObject *object) mutable {
        QObject *events = record->events;
        Window_SetUserData(static_cast<QWidget *>(object), nullptr);
        Font_Destroy(&record->font);
        MEMORY_FREE(&record, sizeof(TextBoxStruct));
        events->deleteLater();
    });
    return 1;
}

// There is no event filter to remove; otherwise this mirrors Button_Detach.
int TextBox_Detach(WindowHandle box) {
    TextBoxStruct *record = TextBoxOf(box);
    DEBUG_ASSERT_TYPE(record, TEXTBOX_TYPE);
    Window_SetUserData(box, nullptr);
    delete record->events;
    Font_Destroy(&record->font);
    MEMORY_FREE(&record, sizeof(TextBoxStruct));
    return 1;
}
