/*
 * GoogleTest cases for a helper layer that maps Windows-style window, menu, image-list and text
 * calls onto Qt widgets, checking the values it returns and the widget state it leaves. The
 * Placement fixture points XDG_CONFIG_HOME at a temporary directory before opening a registry key.
 * Window placement values written during a test therefore go there. Blocking calls such as the
 * folder dialog and popup menu are preceded by a WhenShown call. WhenShown is given a way to find
 * the active modal or popup widget and the action to perform on it.
 */
#include "dax-core/dax-core.h"
#include "qt_environment.h"
#include "test_support.h"
#include "winhelper/winhelper.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Registered during static initialisation, before any test runs, so a QApplication, which every
// widget here needs, exists for the whole run.
const auto *environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment<QApplication>);

class Placement : public ::testing::Test {
  protected:
    // The variable is set before Registry_Open, so the key opened here is meant to live under the
    // temporary directory rather than the real user configuration.
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        // ASSERT rather than EXPECT, because every test in the fixture uses key_ and would be
        // meaningless if opening failed.
        ASSERT_EQ(Registry_Open(&key_, "HKCU", u"Software\\Tovask", 1), 1);
    }
    // Undoes SetUp in reverse order: the key is closed while the temporary path is still in
    // effect.
    void TearDown() override {
        Registry_Close(&key_);
        unsetenv("XDG_CONFIG_HOME");
    }
    // -12345 is a sentinel: when the name is absent, Registry_GetInt32 leaves it unchanged, which
    // FixedSizeWindowIsAlwaysCentredAndKeepsNoSize relies on.
    int32_t Value(const char *name) {
        int32_t value = -12345;
        Registry_GetInt32(key_, name, &value);
        return value;
    }
    // Expected result of centring on the primary screen's work area, with integer division. For a
    // 1920x1040 area at the origin and a 320x240 window, this gives left (1920-320)/2 = 800 and
    // top (1040-240)/2 = 400.
    static QRect Centred(const QWidget &window) {
        QRect area = QApplication::primaryScreen()->availableGeometry();
        return QRect(area.left() + (area.width() - window.width()) / 2,
                     area.top() + (area.height() - window.height()) / 2, window.width(),
                     window.height());
    }
    TempDir config_;
    RegistryStruct *key_ = nullptr;
};

// Right and bottom are stored as exclusive edges: 100+400 = 500 and 120+300 = 420. State 1 marks a
// normal window.
TEST_F(Placement, RoundTripOfAResizableWindow) {
    QWidget saved;
    saved.setGeometry(100, 120, 400, 300);
    EXPECT_EQ(Window_SavePlacement(&saved, key_, "Main"), 1);
    EXPECT_EQ(Value("Main Position Left"), 100);
    EXPECT_EQ(Value("Main Position Top"), 120);
    EXPECT_EQ(Value("Main Position Right"), 500);
    EXPECT_EQ(Value("Main Position Bottom"), 420);
    EXPECT_EQ(Value("Main Position State"), 1);
    QWidget restored;
    // The 50x50 size differs from the saved one, so the check below proves loading replaces the
    // size as well as the position.
    restored.resize(50, 50);
    EXPECT_EQ(Window_LoadPlacement(&restored, key_, "Main"), 1);
    EXPECT_EQ(restored.geometry(), QRect(100, 120, 400, 300));
}

// The stored state is overwritten after saving: 2 (minimised) must load as a normal window, and 3
// (maximised) must load maximised.
TEST_F(Placement, MinimisedIsRestoredAsNormalAndMaximisedStaysMaximised) {
    QWidget window;
    window.setGeometry(10, 20, 300, 200);
    Window_SavePlacement(&window, key_, "Main");
    Registry_SetInt32(key_, "Main Position State", 2);
    QWidget minimised;
    Window_LoadPlacement(&minimised, key_, "Main");
    EXPECT_FALSE(minimised.windowState() & Qt::WindowMinimized);
    Registry_SetInt32(key_, "Main Position State", 3);
    QWidget maximised;
    Window_LoadPlacement(&maximised, key_, "Main");
    EXPECT_TRUE(maximised.windowState() & Qt::WindowMaximized);
}

// Only Left exists, so loading fails with 0 and falls back to centring at the widget's own 320x240
// size.
TEST_F(Placement, MissingValueCentres) {
    Registry_SetInt32(key_, "Main Position Left", 5);
    QWidget window;
    window.resize(320, 240);
    EXPECT_EQ(Window_LoadPlacement(&window, key_, "Main"), 0);
    EXPECT_EQ(window.geometry(), Centred(window));
}

// For a fixed-size window, only the position is saved, so Right and Bottom stay at the sentinel.
// Loading still returns 1 but centres instead of using the stored position.
TEST_F(Placement, FixedSizeWindowIsAlwaysCentredAndKeepsNoSize) {
    QWidget fixed;
    fixed.setFixedSize(200, 100);
    fixed.move(7, 9);
    Window_SavePlacement(&fixed, key_, "Box");
    EXPECT_EQ(Value("Box Position Left"), 7);
    EXPECT_EQ(Value("Box Position Right"), -12345);
    EXPECT_EQ(Value("Box Position Bottom"), -12345);
    QWidget again;
    again.setFixedSize(200, 100);
    EXPECT_EQ(Window_LoadPlacement(&again, key_, "Box"), 1);
    EXPECT_EQ(again.geometry(), Centred(again));
}

// Left is 100 + (400-101)/2 = 249 and top is 100 + (300-51)/2 = 224; the odd sizes show the
// truncation.
TEST(Window, CenterOnAnother) {
    QWidget big, small;
    big.setGeometry(100, 100, 400, 300);
    small.setGeometry(0, 0, 101, 51);
    EXPECT_EQ(Window_CenterOn(&small, &big), 1);
    EXPECT_EQ(small.geometry(), QRect(249, 224, 101, 51));
}

TEST(Window, FolderDialogGivesOneTrailingSeparator) {
    TempDir folder;
    char16_t buffer[260] = u"unchanged";
    WhenShown([] { return QApplication::activeModalWidget(); },
              [&](QWidget *widget) {
                  auto *dialog = qobject_cast<QFileDialog *>(widget);
                  dialog->setDirectory(QString::fromStdString(folder.path()));
                  dialog->selectFile(QString::fromStdString(folder.path()));
                  static_cast<QDialog *>(dialog)->done(
                      QDialog::Accepted); // without accept()'s checks
              });
    // Each byte of the path is widened into one char16_t to build the expected value.
    std::u16string initial(folder.path().begin(), folder.path().end());
    EXPECT_EQ(Window_BrowseForFolder(nullptr, buffer, 260, u"Output", initial.c_str()), 1);
    EXPECT_EQ(std::u16string(buffer), initial + u"/");
    // Closing the dialog counts as cancelling: the call returns 0 and the buffer keeps its old
    // contents.
    WhenShown([] { return QApplication::activeModalWidget(); },
              [](QWidget *dialog) { dialog->close(); });
    char16_t kept[260] = u"unchanged";
    EXPECT_EQ(Window_BrowseForFolder(nullptr, kept, 260, u"Output", u""), 0);
    EXPECT_EQ(std::u16string(kept), u"unchanged");
}

TEST(Menu, FlagsAndTheChosenCommand) {
    MenuHandle menu = nullptr;
    ASSERT_EQ(Window_CreatePopupMenu(&menu), 1);
    // The flags are combined in conflicting ways: a checked separator is still a separator, and
    // unchecked-plus-greyed gives an item that is both unchecked and disabled.
    Window_AppendMenuItem(menu, 11, "Size", MENU_TEXT | MENU_CHECKED);
    Window_AppendMenuItem(menu, 0, "", MENU_SEPARATOR | MENU_CHECKED);
    Window_AppendMenuItem(menu, 12, "Speed", MENU_UNCHECKED | MENU_GRAYED);
    Window_AppendMenuItem(menu, 13, "Done", MENU_DISABLED | MENU_ENABLED);
    Window_AppendMenuItem(menu, 14, "Stop", MENU_ENABLED | MENU_GRAYED);
    Window_AppendMenuItem(menu, 15, "Open", MENU_ENABLED);
    QList<QAction *> actions = menu->actions();
    ASSERT_EQ(actions.size(), 6);
    EXPECT_TRUE(actions[0]->isChecked());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_FALSE(actions[2]->isChecked());
    EXPECT_FALSE(actions[2]->isEnabled());
    // As on the system the flags come from, where "enabled" is the absence
    // of the others: disabled or greyed wins.
    EXPECT_FALSE(actions[3]->isEnabled());
    EXPECT_FALSE(actions[4]->isEnabled());
    EXPECT_TRUE(actions[5]->isEnabled());
    // With no item active, Down moves to the first enabled item, "Size", and Return chooses it, so
    // the command is 11.
    WhenShown([] { return QApplication::activePopupWidget(); },
              [](QWidget *popup) {
                  QTest::keyClick(popup, Qt::Key_Down);
                  QTest::keyClick(popup, Qt::Key_Return);
              });
    intptr_t command = 0;
    EXPECT_EQ(Window_TrackPopupMenu(menu, nullptr, 10, 10, &command), 1);
    EXPECT_EQ(command, 11);
    // Destroying the menu also clears the caller's handle.
    Window_DestroyMenu(&menu);
    EXPECT_EQ(menu, nullptr);
}

TEST(ImageList, IconsAreAppended) {
    ImageListStruct *list = nullptr;
    // Indices follow insertion order. A null icon is refused with 0, and the index is then written
    // as 0.
    Window_CreateImageList(&list, 16, 16, 2, 2);
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    QIcon icon(pixmap), empty;
    int32_t index = -1;
    EXPECT_EQ(Window_AddImageListIcon(list, &icon, &index), 1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(Window_AddImageListIcon(list, &icon, &index), 1);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(Window_AddImageListIcon(list, &empty, &index), 0);
    EXPECT_EQ(index, 0);
    Window_DestroyImageList(&list);
    EXPECT_EQ(list, nullptr);
}

TEST(Text, SizeRulesAndCheckBoxes) {
    QLineEdit edit;
    Window_SetText(&edit, "abc");
    int32_t length = 0;
    // The reported length counts the terminator: "abc" gives 4. A buffer of 4 fits; a buffer of 3
    // fails and leaves an empty string.
    Window_GetTextLength(&edit, &length);
    EXPECT_EQ(length, 4);
    char buffer[8];
    EXPECT_EQ(Window_GetText(&edit, buffer, 4), 1);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(Window_GetText(&edit, buffer, 3), 0);
    EXPECT_STREQ(buffer, "");
    // The wide round trip uses a non-ASCII character to exercise UTF-16 conversion.
    Window_SetTextWide(&edit, u"caf\u00e9");
    char16_t wide[8];
    EXPECT_EQ(Window_GetTextWide(&edit, wide, 8), 1);
    EXPECT_EQ(std::u16string(wide), u"caf\u00e9");
    QCheckBox box;
    EXPECT_EQ(Window_IsChecked(&box), 0);
    Window_SetCheck(&box, 1);
    EXPECT_EQ(Window_IsChecked(&box), 1);
}

// The label is switched to plain text, so the bold tag and image reference are shown literally
// rather than rendered, and reading the text back returns it unchanged.
TEST(Text, ALabelShowsMarkupAsText) {
    QLabel label;
    const char *text = "<b>x</b><img src=\"file:///etc/passwd\">";
    Window_SetText(&label, text);
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    char buffer[64];
    EXPECT_EQ(Window_GetText(&label, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, text);
}

} // namespace
