// Text of edit boxes, labels, buttons and windows; check boxes.
#include "winhelper/winhelper.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

// Tries each widget kind that keeps its own text, in a fixed order, and reads that widget's text.
// A rich-text edit gives its plain text, with formatting dropped. Any other widget, such as a
// plain container, gives its window title.
static QString TextOf(WindowHandle window) {
    if (auto *line = qobject_cast<QLineEdit *>(window))
        return line->text();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(window))
        return plain->toPlainText();
    if (auto *rich = qobject_cast<QTextEdit *>(window))
        return rich->toPlainText();
    if (auto *button = qobject_cast<QAbstractButton *>(window))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(window))
        return label->text();
    return window->windowTitle();
}

// Uses the same branches as TextOf, so text set here is read back by the same branch. Edit boxes
// take it through setPlainText, so nothing in it is read as formatting.
static void SetTextOf(WindowHandle window, const QString &text) {
    if (auto *line = qobject_cast<QLineEdit *>(window))
        line->setText(text);
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(window))
        plain->setPlainText(text);
    else if (auto *rich = qobject_cast<QTextEdit *>(window))
        rich->setPlainText(text);
    else if (auto *button = qobject_cast<QAbstractButton *>(window))
        button->setText(text);
    else if (auto *label = qobject_cast<QLabel *>(window)) {
        // A label would otherwise read text that looks like HTML as markup.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    } else
        window->setWindowTitle(text);
}

// The count is in UTF-8 bytes, not characters. For example, "Grüße" is 5 characters, but ü and ß
// take two bytes each, so it is 7 bytes and *length is 8.
int Window_GetTextLength(WindowHandle window, int32_t *length) {
    DEBUG_ASSERT_POINTER(window);
    DEBUG_ASSERT_POINTER(length);
    *length = (int32_t)TextOf(window).toUtf8().size() + 1;
    return 1;
}

int Window_GetText(WindowHandle window, char *buffer, int32_t size) {
    DEBUG_ASSERT_POINTER(window);
    DEBUG_ASSERT_POINTER(buffer);
    QByteArray text = TextOf(window).toUtf8();
    // The buffer is emptied before the size test, so a failed call still leaves a valid empty
    // string. A size of 0 or less leaves the buffer untouched.
    if (size > 0)
        buffer[0] = 0;
    // For example, "abc" needs 4 bytes: size 3 returns 0 with an empty buffer, and size 4
    // succeeds.
    if (text.size() + 1 > size)
        return 0;
    // The copy includes QByteArray's trailing zero, so the result is always terminated.
    memcpy(buffer, text.constData(), (size_t)text.size() + 1);
    return 1;
}

int Window_GetTextWide(WindowHandle window, char16_t *buffer, int32_t size) {
    DEBUG_ASSERT_POINTER(window);
    DEBUG_ASSERT_POINTER(buffer);
    QString text = TextOf(window);
    if (size > 0)
        buffer[0] = 0;
    // UTF-16 never needs more units than UTF-8 needs bytes. So a size that passes the UTF-8 test
    // also passes the other one, and both forms accept the same sizes.
    if (text.toUtf8().size() + 1 > size || text.size() + 1 > size)
        return 0;
    // The result here is whatever String_CopyWide returns, not a fixed 1.
    return String_CopyWide(buffer, (const char16_t *)text.utf16(), size);
}

int Window_SetText(WindowHandle window, const char *text) {
    DEBUG_ASSERT_POINTER(window);
    DEBUG_ASSERT_POINTER(text);
    // The input must be zero-terminated UTF-8.
    SetTextOf(window, QString::fromUtf8(text));
    return 1;
}

int Window_SetTextWide(WindowHandle window, const char16_t *text) {
    DEBUG_ASSERT_POINTER(window);
    DEBUG_ASSERT_POINTER(text);
    SetTextOf(window, QString::fromUtf16(text));
    return 1;
}

int Window_GetCheck(WindowHandle button, int32_t *state) {
    DEBUG_ASSERT_POINTER(button);
    DEBUG_ASSERT_POINTER(state);
    // A window that is not a button casts to null and reads as unchecked.
    auto *box = qobject_cast<QAbstractButton *>(button);
    *state = box && box->isChecked() ? 1 : 0;
    return 1;
}

int Window_IsChecked(WindowHandle button) {
    int32_t state = 0;
    Window_GetCheck(button, &state);
    // Window_GetCheck writes only 0 or 1, so this test is the same as testing for nonzero.
    return state == 1;
}

int Window_SetCheck(WindowHandle button, int32_t state) {
    DEBUG_ASSERT_POINTER(button);
    if (auto *box = qobject_cast<QAbstractButton *>(button))
        box->setChecked(state == 1);
    return 1;
}
