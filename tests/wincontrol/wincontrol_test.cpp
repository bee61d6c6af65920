/*
 * Tests the list view and button wrappers that are attached to real Qt widgets. The List fixture
 * builds a shown window holding a QTreeView, attaches the list code to it and keeps its header
 * handle. Helpers on the fixture add columns and rows, read back text, widths and cell rectangles,
 * and run the list's custom cell drawing into an image. Tests send real mouse, key, tooltip and
 * help events through QTest and compare grabbed pixels with the platform's system colours. The
 * Button fixture does the same for an attached QPushButton. The QApplication comes from a global
 * test environment that is registered while the program starts.
 */
#include "wincontrol/wincontrol.h"
#include "wincontrol/listview_widgets.h"

#include "dax-core/dax-core.h"
#include "platform/ui/ui.h"
#include "qt_environment.h"
#include "registry/registry.h"
#include "test_support.h"

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QProxyStyle>
#include <QToolTip>
#include <QHelpEvent>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QTreeView>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Registering at static initialisation makes the QApplication exist before any fixture builds a
// widget; the returned pointer itself is not used again.
const auto *environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment<QApplication>);

// Turns a platform system colour into a QColor, so it can be compared directly with pixels of
// grabbed images.
QColor System(PlatformSystemColor which) {
    return Platform_Color(Platform_GetSystemColor(which));
}

// Live or ghost-line divider dragging, as the style asks.
class DragStyle : public QProxyStyle {
  public:
    // Fusion is the base, so every hint except the one overridden below comes from a single fixed
    // style. The tests use opaque true to make a divider drag follow the mouse, and false to get a
    // ghost line that applies only on release.
    explicit DragStyle(bool opaque)
        : QProxyStyle(QStyleFactory::create("Fusion")), opaque_(opaque) {}
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *data) const override {
        if (hint == SH_Splitter_OpaqueResize)
            return opaque_;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

  private:
    bool opaque_;
};

class List : public ::testing::Test {
  protected:
    void SetUp() override {
        parent_.resize(700, 300);
        list_ = new QTreeView(&parent_);
        list_->setGeometry(0, 0, 700, 300);
        ASSERT_EQ(ListView_Attach(list_), 1);
        ListView_GetHeader(list_, &header_);
        parent_.show();
        // Waiting until the window is exposed means that later grabs and synthetic mouse events
        // reach a mapped window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent_));
    }
    void Columns(std::vector<std::pair<const char *, int>> columns) {
        for (auto &c : columns)
            ASSERT_EQ(ListView_AppendColumn(list_, c.first, c.second, LISTVIEW_ALIGN_LEFT), 1);
    }
    // The first text becomes the item, together with its data pointer; the other texts go into
    // columns 1, 2 and so on. Returns the new row index.
    int Row(std::vector<const char *> texts, void *data = nullptr) {
        int32_t row = -1;
        EXPECT_EQ(ListView_AppendItem(list_, texts[0], 0, data, &row), 1);
        for (size_t i = 1; i < texts.size(); i++)
            ListView_SetItemText(list_, row, (int32_t)i, texts[i]);
        return row;
    }
    std::string Text(int row, int column) {
        char text[260];
        ListView_GetItemText(list_, row, column, text, sizeof text);
        return text;
    }
    int Width(int column) {
        int32_t width = -1;
        Column_GetWidth(header_, column, &width);
        return width;
    }
    QRect Cell(int row, int column) {
        int32_t l, t, r, b;
        ListView_GetCellRect(list_, row, column, &l, &t, &r, &b);
        // The rectangle from ListView_GetCellRect has an exclusive right and bottom, but
        // QRect(QPoint, QPoint) counts both corners, hence the minus one: l=0 and r=100 give a
        // width of 100.
        return QRect(QPoint(l, t), QPoint(r - 1, b - 1));
    }
    // Draws one cell through the list's cell drawing into an image.
    int DrawCell(int row, int column, QImage *image) {
        // The magenta background shows which pixels the cell drawing left untouched.
        QImage whole(list_->viewport()->size(), QImage::Format_RGB32);
        whole.fill(Qt::magenta);
        QPainter painter(&whole);
        ListViewCustomDrawStruct draw = {};
        draw.row = row;
        draw.sub_item = column;
        draw.dc = PlatformDC_ForPainter(&painter);
        QRect cell = Cell(row, column);
        draw.left = cell.left();
        draw.top = cell.top();
        // Back to an exclusive right and bottom edge, matching what ListView_GetCellRect returns.
        draw.right = cell.left() + cell.width();
        draw.bottom = cell.top() + cell.height();
        int answer = ListView_OnCustomDraw(list_, &draw);
        // The platform DC wraps the painter, so it is deleted before the painter ends.
        PlatformDC_Delete(draw.dc);
        painter.end();
        *image = whole.copy(cell);
        return answer;
    }
    QWidget *HeaderViewport() { return static_cast<QHeaderView *>(header_)->viewport(); }

    QWidget parent_;
    QTreeView *list_ = nullptr;
    WindowHandle header_ = nullptr;
};

// Only a number and a '%' is a percentage: an address that ends in a '%'
// where the list cuts it, or a name such as "50%", is drawn as text.
TEST_F(List, OnlyANumberWithAPercentSignIsABar) {
    Columns({{"Url", 300}, {"%", 100}});
    std::string address =
        "http://127.0.0.1/" + std::string(101, 'a') + "%41" + std::string(480, 'b');
    Row({address.c_str(), "12.50%"});
    Row({"sale-50%", "100%"});
    Row({"%", "x%"});
    QImage image;
    // DEFAULT leaves the text to the list's own drawing; SKIP means the custom code drew the cell,
    // here as a progress bar. "x%" and the bare "%" stay as text because no number comes before
    // the sign.
    EXPECT_EQ(DrawCell(0, 0, &image), LISTVIEW_DRAW_DEFAULT);
    EXPECT_EQ(DrawCell(0, 1, &image), LISTVIEW_DRAW_SKIP);
    EXPECT_EQ(DrawCell(1, 0, &image), LISTVIEW_DRAW_DEFAULT);
    EXPECT_EQ(DrawCell(1, 1, &image), LISTVIEW_DRAW_SKIP);
    EXPECT_EQ(DrawCell(2, 0, &image), LISTVIEW_DRAW_DEFAULT);
    EXPECT_EQ(DrawCell(2, 1, &image), LISTVIEW_DRAW_DEFAULT);
}

// A tooltip wraps: its lines kept, its text escaped, and a long address
// broken into pieces; the list shows it so when the pointer rests on a row.
TEST_F(List, ToolTipsWrapWithinTheScreen) {
    // The zero-width space marks each place where the tooltip may wrap.
    const QChar BREAK(0x200B);
    struct Case {
        const char *text, *shown;
    } cases[] = {
        {"Failed\nhttp://h/a<b>", "<qt>Failed<br>http:/\u200b/\u200bh/\u200ba&lt;b&gt;</qt>"},
        {"a?b=c&d", "<qt>a?\u200bb=\u200bc&amp;\u200bd</qt>"},
        {"", "<qt></qt>"},
    };
    // Each newline becomes <br>, < > and & are escaped, and a break follows each '/', '?', '=' and
    // '&', as in the expected strings.
    for (const Case &c : cases)
        EXPECT_EQ(ListView_WrappedToolTip(QString::fromUtf8(c.text)).toStdString(),
                  QString::fromUtf8(c.shown).toStdString());
    std::string address = "http://127.0.0.1/" + std::string(600, 'x');
    QString wrapped = ListView_WrappedToolTip(QString::fromStdString(address));
    // A 600-character address is split at the break marks into pieces of at most 40 characters,
    // plus the <qt> tag that sits at the start.
    for (const QString &piece : wrapped.split(BREAK))
        EXPECT_LE(piece.size(), 40 + 4) << piece.toStdString(); // "<qt>" or "</qt>" beside
    // With the breaks removed, the address comes back unchanged inside <qt> tags, so nothing else
    // was inserted.
    EXPECT_EQ(wrapped.remove(BREAK), "<qt>" + QString::fromStdString(address) + "</qt>");

    Columns({{"Url", 300}, {"Status", 100}});
    Row({"a", "Failed"});
    ListView_SetItemToolTip(list_, 0, ("Failed\n" + address).c_str());
    QPoint at = Cell(0, 1).center();
    // A ToolTip help event sent to the viewport stands for the pointer resting over the Status
    // cell of row 0.
    QHelpEvent help(QEvent::ToolTip, at, list_->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list_->viewport(), &help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text().toStdString(),
              ListView_WrappedToolTip(QString::fromStdString("Failed\n" + address)).toStdString());
    // Hidden here, so that no later test starts with a tooltip showing.
    QToolTip::hideText();
}

TEST_F(List, ProgressBarFillsTheIntegerPartOfItsShare) {
    Columns({{"Url", 100}, {"%", 200}});
    struct Case {
        const char *text;
        float percent;
    } cases[] = {{"0.00%", 0}, {"45.20%", 45.2f}, {"100.00%", 100}};
    for (const Case &c : cases)
        Row({"a", c.text});
    QImage image = list_->viewport()->grab().toImage();
    // The finished part is painted in the highlight colour and the rest in the window colour.
    QColor bar = System(PLATFORM_COLOR_HIGHLIGHT), rest = System(PLATFORM_COLOR_WINDOW);
    // The done part stands out from the rest (WCAG contrast ratio).
    auto luminance = [](const QColor &c) {
        auto channel = [](double v) {
            // Linearises one sRGB channel before weighting. For example, white on black gives (1 +
            // 0.05) / (0 + 0.05) = 21, well above the required 3.
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    double lighter = std::max(luminance(bar), luminance(rest));
    double darker = std::min(luminance(bar), luminance(rest));
    EXPECT_GE((lighter + 0.05) / (darker + 0.05), 3.0);
    for (int row = 0; row < 3; row++) {
        QRect cell = Cell(row, 1);
        // The inner area leaves out one frame pixel on each side.
        int inner_left = cell.left() + 1, inner_width = cell.width() - 2;
        // The fill is truncated to whole pixels. If inner_width is 198, then 45.2 % gives 89.496,
        // so the bar covers 89 pixels.
        int split = inner_left + (int)(cases[row].percent / 100 * inner_width);
        int y = cell.top() + 2; // inside the frame
        SCOPED_TRACE(cases[row].text);
        // Left of the text, and right of it.
        std::vector<int> xs = {inner_left + 1, inner_left + 2};
        for (int x = inner_left + 70; x < inner_left + inner_width - 1; x++)
            xs.push_back(x);
        for (int x : xs)
            ASSERT_EQ(image.pixelColor(x, y), x < split ? bar : rest) << "x " << x;
        // The pixel just inside the frame's top-left corner is in the button shadow colour for
        // every row.
        EXPECT_EQ(image.pixelColor(inner_left, cell.top() + 1),
                  System(PLATFORM_COLOR_BUTTON_SHADOW));
    }
}

TEST_F(List, CellRulesByTextAndTitle) {
    // Size formatting applies only in a column whose title contains "Size"; a percentage becomes a
    // bar in any column.
    Columns({{"Url", 100}, {"File Size", 100}, {"Status", 100}});
    Row({"a", "1536", "1536"});
    Row({"b", "", "50%"});
    Row({"c", "1537", "x"});
    Row({"d", "512", ""});
    struct Case {
        int row, column, answer;
    } cases[] = {
        {0, 1, LISTVIEW_DRAW_SKIP},    // a size
        {0, 2, LISTVIEW_DRAW_DEFAULT}, // a number in a column without "Size"
        {1, 1, LISTVIEW_DRAW_DEFAULT}, // an empty size cell is the list's
        {1, 2, LISTVIEW_DRAW_SKIP},    // a progress bar anywhere
        {2, 2, LISTVIEW_DRAW_DEFAULT},
    };
    QImage image;
    for (const Case &c : cases)
        EXPECT_EQ(DrawCell(c.row, c.column, &image), c.answer) << c.row << "," << c.column;
    // 1536 and 1537 bytes both read 1.50KB; 512 reads 512B.
    QImage a, b, c;
    DrawCell(0, 1, &a);
    DrawCell(2, 1, &b);
    ListView_SetItemText(list_, 3, 1, "512");
    DrawCell(3, 1, &c);
    // 1536 and 1537 render to identical pixels because they round to the same size text, while 512
    // renders differently.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

// Global, because the hook is a plain function pointer and cannot capture test state.
int hook_calls = 0;
int HookSecondColumn(WindowHandle, int32_t value, ListViewCustomDrawStruct *draw) {
    hook_calls++;
    EXPECT_EQ(value, 7);
    // Returning 1 claims column 1's cell for the hook; 0 leaves every other cell to the list.
    return draw->sub_item == 1 ? 1 : 0;
}

TEST_F(List, TheHookDrawsFirst) {
    Columns({{"Url", 100}, {"%", 100}});
    int marker = 0;
    Row({"a", "50%"}, &marker);
    // The 7 given here is what the hook receives as value on each call.
    ListView_SetCellDrawHook(list_, 7, HookSecondColumn);
    QImage image;
    hook_calls = 0;
    EXPECT_EQ(DrawCell(0, 1, &image), LISTVIEW_DRAW_SKIP);
    EXPECT_EQ(hook_calls, 1);
    // Both sample points stay magenta: once the hook had claimed the cell, the list did not draw
    // the 50% bar as well.
    EXPECT_EQ(image.pixelColor(5, 2), QColor(Qt::magenta)); // nothing drawn for it
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() - 2), QColor(Qt::magenta));
}

TEST_F(List, HidingKeepsTheWidthForShowing) {
    Columns({{"Url", 120}, {"Status", 80}});
    // Hiding sets the width to 0 but keeps the 80 pixels, and showing the column again restores
    // them.
    EXPECT_EQ(ListView_ShowColumn(list_, 1, 0), 1);
    int32_t visible = -1;
    ListView_IsColumnVisible(list_, 1, &visible);
    EXPECT_EQ(visible, 0);
    EXPECT_EQ(Width(1), 0);
    ListView_ShowColumn(list_, 1, 1);
    EXPECT_EQ(Width(1), 80);
    ListView_IsColumnVisible(list_, 1, &visible);
    EXPECT_EQ(visible, 1);
}

TEST_F(List, HeaderMenuTogglesAColumnButNotTheFirst) {
    Columns({{"Url", 120}, {"Status", 80}, {"Md5", 90}});
    // The handler is set up before the menu opens and acts once the menu is the active popup. It
    // checks the entries and picks one with Return; for a greyed entry it closes the menu with
    // Escape.
    auto choose = [this](int entry) {
        WhenShown([] { return QApplication::activePopupWidget(); },
                  [entry](QWidget *popup) {
                      auto *menu = qobject_cast<QMenu *>(popup);
                      EXPECT_EQ(menu->actions().size(), 3);
                      EXPECT_TRUE(menu->actions()[0]->isChecked());
                      EXPECT_FALSE(menu->actions()[0]->isEnabled()); // it cannot be hidden
                      EXPECT_TRUE(menu->actions()[1]->isEnabled());
                      QAction *action = menu->actions()[entry];
                      if (!action->isEnabled()) { // a greyed entry cannot be chosen
                          QTest::keyClick(popup, Qt::Key_Escape);
                          return;
                      }
                      menu->setActiveAction(action);
                      QTest::keyClick(popup, Qt::Key_Return);
                  });
        ListView_ShowHeaderMenu(list_, 10, 10);
    };
    // Choosing Status hides it. Url's entry is disabled, so trying to choose it changes nothing
    // and its width stays 120.
    choose(1);
    EXPECT_EQ(Width(1), 0);
    choose(0);
    EXPECT_EQ(Width(0), 120);
    int32_t visible = 0;
    ListView_IsColumnVisible(list_, 0, &visible);
    EXPECT_EQ(visible, 1);
}

// The menu lists the columns as they stand on the screen, moved or not.
TEST_F(List, HeaderMenuFollowsTheScreenOrder) {
    Columns({{"Url", 120}, {"Status", 80}, {"Md5", 90}});
    WindowHandle header = nullptr;
    ListView_GetHeader(list_, &header);
    // Moves column 2 to screen position 1, so the menu should list the titles in screen order
    // rather than creation order.
    Column_SetOrder(header, 2, 1); // Url, Md5, Status
    std::vector<std::string> titles;
    WhenShown([] { return QApplication::activePopupWidget(); },
              [&titles](QWidget *popup) {
                  for (QAction *action : qobject_cast<QMenu *>(popup)->actions())
                      titles.push_back(action->text().toStdString());
                  QTest::keyClick(popup, Qt::Key_Escape);
              });
    ListView_ShowHeaderMenu(list_, 10, 10);
    EXPECT_EQ(titles, (std::vector<std::string>{"Url", "Md5", "Status"}));
}

// Collects the data pointer of each row that the delete hook reports, in the order the hook is
// called.
std::vector<void *> deleted;
void RecordDeletion(WindowHandle, void *data) {
    deleted.push_back(data);
}

TEST_F(List, DeleteRemovesTheSelectedRowsAndCtrlAThenDeleteEmpties) {
    Columns({{"Url", 120}});
    int data[5];
    for (int i = 0; i < 5; i++)
        Row({std::to_string(i).c_str()}, &data[i]);
    ListView_SetItemDeleteHook(list_, RecordDeletion);
    deleted.clear();
    for (int row : {1, 2, 4})
        ListView_SelectItem(list_, row, 1);
    list_->setFocus();
    QTest::keyClick(list_, Qt::Key_Delete);
    int32_t count = 0;
    ListView_GetItemCount(list_, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(Text(0, 0), "0");
    EXPECT_EQ(Text(1, 0), "3");
    // The hook runs from the highest selected row down, giving 4, 2, 1.
    EXPECT_EQ(deleted, (std::vector<void *>{&data[4], &data[2], &data[1]}));
    // Ctrl+A selects every remaining row, so the next Delete leaves an empty list.
    QTest::keyClick(list_, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(list_, Qt::Key_Delete);
    ListView_GetItemCount(list_, &count);
    EXPECT_EQ(count, 0);
}

TEST_F(List, LayoutRoundTripAndMismatchedTitles) {
    TempDir config;
    // Points the configuration directory at a temporary one, so the registry writes of this test
    // land there; it is unset at the end.
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    Columns({{"Url", 120}, {"Status", 80}, {"Md5", 90}});
    Column_SetWidth(header_, 0, 150);
    ListView_ShowColumn(list_, 1, 0);
    // Puts Md5 first on screen, giving the order Md5, Url, Status.
    Column_SetOrder(header_, 2, 0);
    RegistryStruct *key = nullptr;
    ASSERT_EQ(Registry_Open(&key, "HKCU", u"Software\\Tovask", 1), 1);
    ListView_SaveColumns(list_, key, "List");
    int32_t width = 0, visible = -1, count = 0;
    char title[120];
    Registry_GetInt32(key, "List Header Count", &count);
    Registry_GetInt32(key, "List Header 1 Width", &width);
    Registry_GetInt32(key, "List Header 1 Visible", &visible);
    Registry_GetString(key, "List Header 2 Text", title, sizeof title);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(width, 80); // a hidden column's saved width
    EXPECT_EQ(visible, 0);
    EXPECT_STREQ(title, "Md5");
    // Another list: two matching columns and one with a changed title.
    QTreeView other(&parent_);
    ASSERT_EQ(ListView_Attach(&other), 1);
    for (auto c :
         {std::make_pair("Url", 50), std::make_pair("Status", 60), std::make_pair("Digest", 70)})
        ListView_AppendColumn(&other, c.first, c.second, LISTVIEW_ALIGN_LEFT);
    // Columns are matched by title, so Url and Status take the saved state, while Digest has no
    // saved entry and keeps its own width.
    ListView_LoadColumns(&other, key, "List");
    WindowHandle other_header = nullptr;
    ListView_GetHeader(&other, &other_header);
    int32_t widths[3], orders[3];
    for (int i = 0; i < 3; i++) {
        Column_GetWidth(other_header, i, &widths[i]);
        Column_GetOrder(other_header, i, &orders[i]);
    }
    EXPECT_EQ(widths[0], 150);
    EXPECT_EQ(widths[1], 0);
    EXPECT_EQ(widths[2], 70); // title changed: left as it is
    ListView_IsColumnVisible(&other, 1, &visible);
    EXPECT_EQ(visible, 0);
    // Showing the column again gives it the saved 80 pixels, not the 60 it was created with.
    ListView_ShowColumn(&other, 1, 1);
    Column_GetWidth(other_header, 1, &width);
    EXPECT_EQ(width, 80);
    // The same titles get the stored screen order back.
    QTreeView same(&parent_);
    ASSERT_EQ(ListView_Attach(&same), 1);
    for (auto c :
         {std::make_pair("Url", 50), std::make_pair("Status", 60), std::make_pair("Md5", 70)})
        ListView_AppendColumn(&same, c.first, c.second, LISTVIEW_ALIGN_LEFT);
    ListView_LoadColumns(&same, key, "List");
    WindowHandle same_header = nullptr;
    ListView_GetHeader(&same, &same_header);
    for (int i = 0; i < 3; i++)
        Column_GetOrder(same_header, i, &orders[i]);
    // These are the screen positions per column: Url is at 1, Status at 2 and Md5 at 0, as saved.
    EXPECT_EQ(orders[0], 1);
    EXPECT_EQ(orders[1], 2);
    EXPECT_EQ(orders[2], 0);
    Registry_Close(&key);
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(List, HitTestAndResizableColumnSkipHiddenOnes) {
    // B has zero width, so A's right edge and B's divider both sit at x 100 and C spans 100 to
    // 180. 98 hits A's divider, 102 hits B's hidden divider and 179 hits C's divider.
    Columns({{"A", 100}, {"B", 0}, {"C", 80}});
    int32_t item = -1, resizable = -1;
    uint32_t flags = 0;
    struct Case {
        int x;
        int item;
        uint32_t flags;
    } cases[] = {
        {50, 0, 0},  {98, 0, COLUMN_HIT_ON_DIVIDER},  {102, 1, COLUMN_HIT_ON_HIDDEN_DIVIDER},
        {150, 2, 0}, {179, 2, COLUMN_HIT_ON_DIVIDER},
    };
    for (const Case &c : cases) {
        Column_HitTest(header_, c.x, 5, &item, &flags);
        EXPECT_EQ(item, c.item) << c.x;
        EXPECT_EQ(flags, c.flags) << c.x;
    }
    // For hidden column 1 the resizable column is A, its visible neighbour to the left. Once A is
    // also zero wide there is none, and the call returns 0 with -1.
    Column_FindResizable(header_, 1, &resizable);
    EXPECT_EQ(resizable, 0);
    Column_SetWidth(header_, 0, 0);
    EXPECT_EQ(Column_FindResizable(header_, 1, &resizable), 0);
    EXPECT_EQ(resizable, -1);
}

TEST_F(List, DoubleClickOnAHiddenColumnsDividerFitsIt) {
    Columns({{"A", 100}, {"B", 0}, {"C", 80}});
    Row({"a", "a rather long text for the hidden column", "c"});
    // A double-click at 102 lands on hidden B's divider, so B is fitted to its text while A keeps
    // 100.
    QTest::mouseDClick(HeaderViewport(), Qt::LeftButton, Qt::NoModifier, QPoint(102, 5));
    EXPECT_GT(Width(1), 100);
    EXPECT_EQ(Width(0), 100);
}

TEST_F(List, GhostLineDragResizesOnRelease) {
    DragStyle style(false);
    header_->setStyle(&style);
    Columns({{"A", 100}, {"B", 0}, {"C", 80}});
    // A short wait lets the new style and the columns settle before the header is grabbed.
    QTest::qWait(20);
    QWidget *viewport = HeaderViewport();
    QImage before = viewport->grab().toImage();
    // A press right of A's divider is on hidden B's: A is resized.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(102, 5));
    QTest::mouseMove(viewport, QPoint(132, 5));
    EXPECT_EQ(Width(0), 100); // nothing moves until the release
    QImage during = viewport->grab().toImage();
    int y = viewport->height() / 2;
    QColor under = before.pixelColor(130, y);
    // The ghost line is drawn by inverting colours, so under it white becomes black.
    EXPECT_EQ(during.pixelColor(130, y),
              QColor(255 - under.red(), 255 - under.green(), 255 - under.blue()));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(132, 5));
    // A press at 102 and a release at 132 add 30 pixels, so A goes from 100 to 130 and B stays
    // hidden.
    EXPECT_EQ(Width(0), 130);
    EXPECT_EQ(Width(1), 0);
    void *record = nullptr;
    Window_GetUserData(list_, &record);
    // The list's state record is read through the user data to check that the ghost line is gone
    // and no column is tracked.
    EXPECT_EQ(((ListViewStruct *)record)->ghostVisible, 0); // erased at the release
    EXPECT_EQ(((ListViewStruct *)record)->trackColumn, -1);
    // Moving the divider left of the column's start stops at width 0.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(130, 5));
    // Dragging to x -20 would make the width negative; it stops at 0.
    QTest::mouseMove(viewport, QPoint(-20, 5));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(-20, 5));
    EXPECT_EQ(Width(0), 0);
    header_->setStyle(nullptr);
}

TEST_F(List, LiveDragFollowsTheMouseAndACancelRestores) {
    DragStyle style(true);
    header_->setStyle(&style);
    Columns({{"A", 100}, {"C", 80}});
    QWidget *viewport = HeaderViewport();
    // With a live drag, the move from 99 to 139 applies at once: 100 + 40 = 140. Escape puts back
    // 100, and the release that follows changes nothing.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(99, 5));
    QTest::mouseMove(viewport, QPoint(139, 5));
    EXPECT_EQ(Width(0), 140);
    QTest::keyClick(viewport, Qt::Key_Escape);
    EXPECT_EQ(Width(0), 100);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(139, 5));
    EXPECT_EQ(Width(0), 100);
    header_->setStyle(nullptr);
}

class Button : public ::testing::Test {
  protected:
    void SetUp() override {
        parent_.resize(200, 100);
        button_ = new QPushButton("Download", &parent_);
        button_->setGeometry(10, 10, 120, 32);
        ASSERT_EQ(Button_Attach(button_), 1);
        parent_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent_));
    }
    // Counts pixels that match the colour exactly, so anti-aliased edges do not count.
    int Count(const QImage &image, const QColor &colour) {
        int count = 0;
        for (int y = 0; y < image.height(); y++)
            for (int x = 0; x < image.width(); x++)
                count += image.pixelColor(x, y) == colour;
        return count;
    }
    QWidget parent_;
    QPushButton *button_ = nullptr;
};

TEST_F(Button, CaptionLightsWhileHoveredAndGreysWhenDisabled) {
    QColor caption = System(PLATFORM_COLOR_ACTIVE_CAPTION);
    QColor grey = System(PLATFORM_COLOR_GRAY_TEXT);
    EXPECT_EQ(Count(button_->grab().toImage(), caption), 0);
    QTest::mouseMove(button_, QPoint(20, 10));
    // Hovering lights the caption in the active caption colour. A Leave event is sent directly, so
    // the test does not have to move the pointer out of the window.
    EXPECT_GT(Count(button_->grab().toImage(), caption), 10);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button_, &leave);
    EXPECT_EQ(Count(button_->grab().toImage(), caption), 0);
    button_->setEnabled(false);
    // Once the button is disabled, hovering no longer lights the caption, and the text is drawn in
    // grey.
    QTest::mouseMove(button_, QPoint(30, 10));
    QImage disabled = button_->grab().toImage();
    EXPECT_EQ(Count(disabled, caption), 0);
    EXPECT_GT(Count(disabled, grey), 10);
}

TEST_F(Button, ClassicFrameWithTheClassicStyle) {
    QStyle *classic = QStyleFactory::create("Windows");
    ASSERT_NE(classic, nullptr);
    button_->setStyle(classic);
    // Removing focus keeps the focus frame from changing the corner pixels that are checked below.
    button_->setFocusPolicy(Qt::NoFocus);
    button_->clearFocus();
    QImage image = button_->grab().toImage();
    int r = image.width() - 1, b = image.height() - 1;
    // A raised frame: highlight at the top left and shadow at the bottom right. Default adds a
    // dark outer line, and pressed puts the shadow inside it.
    EXPECT_EQ(image.pixelColor(0, 0), System(PLATFORM_COLOR_BUTTON_HIGHLIGHT));
    EXPECT_EQ(image.pixelColor(r, b), System(PLATFORM_COLOR_BUTTON_SHADOW));
    button_->setDefault(true);
    image = button_->grab().toImage();
    EXPECT_EQ(image.pixelColor(0, 0), System(PLATFORM_COLOR_DARK_SHADOW));
    EXPECT_EQ(image.pixelColor(1, 1), System(PLATFORM_COLOR_BUTTON_HIGHLIGHT));
    button_->setDown(true);
    image = button_->grab().toImage();
    EXPECT_EQ(image.pixelColor(0, 0), System(PLATFORM_COLOR_DARK_SHADOW));
    EXPECT_EQ(image.pixelColor(1, 1), System(PLATFORM_COLOR_BUTTON_SHADOW));
    // The style is reset before it is deleted, since the button still points to it.
    button_->setStyle(nullptr);
    delete classic;
}

TEST_F(Button, ClickStillReachesTheDialog) {
    int clicks = 0;
    // The attached button still sends clicked, so a mouse click reaches a connected handler once.
    QObject::connect(button_, &QPushButton::clicked, [&clicks] { clicks++; });
    QTest::mouseClick(button_, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

} // namespace
