// The list's order: a click on a column's title sorts the rows by it (again:
// the other way), an arrow in the title says so, and the choice is kept.
#include "main/gui.h"
#include "main/rows_internal.h"

#include "dax-str/dax-str.h"

#include <QWidget>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

WindowHandle ListOf(WindowHandle window) {
    WindowHandle list = nullptr;
    Window_GetItem(window, IDC_LIST, &list);
    return list;
}

// What a cell sorts by: the sum of its numbers, each times its unit
// ("1.50MB", "24.92KBps", "1m 5s", "45.00%"), or, when it holds none, its
// text without regard to letter case.
struct Key {
    bool number = false;
    double value = 0;
    std::string text;
    bool Empty() const { return !number && text.empty(); }
};

double UnitOf(const std::string &unit) {
    static const struct {
        const char *name;
        double factor;
    } units[] = {{"b", 1},
                 {"bps", 1},
                 {"kb", 1024},
                 {"kbps", 1024},
                 {"mb", 1048576.0},
                 {"mbps", 1048576.0},
                 {"gb", 1073741824.0},
                 {"gbps", 1073741824.0},
                 {"tb", 1099511627776.0},
                 {"d", 86400},
                 {"h", 3600},
                 {"m", 60},
                 {"s", 1},
                 {"ms", 0.001},
                 {"%", 1},
                 {"", 1}};
    for (const auto &known : units)
        if (unit == known.name)
            return known.factor;
    return -1;
}

Key KeyOf(const char *text) {
    Key key;
    double sum = 0;
    bool all = *text != 0;
    for (const char *at = text; *at && all;) {
        while (*at == ' ')
            at++;
        if (!*at)
            break;
        char *end = nullptr;
        double number = strtod(at, &end);
        if (end == at) {
            all = false;
            break;
        }
        std::string unit;
        for (at = end; *at && *at != ' ' && !isdigit((unsigned char)*at); at++)
            unit.push_back((char)tolower((unsigned char)*at));
        double factor = UnitOf(unit);
        if (factor < 0)
            all = false;
        sum += number * factor;
    }
    key.number = all;
    key.value = sum;
    if (!all)
        for (const char *at = text; *at; at++)
            key.text.push_back((char)tolower((unsigned char)*at));
    return key;
}

// Numbers before texts, and an empty cell after both (a row without a size
// or a speed is at the end whichever way).
bool Before(const Key &a, const Key &b) {
    if (a.Empty() != b.Empty())
        return b.Empty();
    if (a.number != b.number)
        return a.number;
    return a.number ? a.value < b.value : a.text < b.text;
}

void ShowOrder(WindowHandle window, TovaskGuiStruct *gui) {
    ListView_SetSortIndicator(ListOf(window), gui->sortColumn, gui->sortDescending);
}

void OnTitleClicked(WindowHandle list, int32_t column) {
    WindowHandle window = list->window();
    TovaskGuiStruct *gui = nullptr;
    if (!TovaskGui_GetRecord(window, &gui) || column == ROW_GRAPH_COLUMN || column < 0 ||
        column >= ROW_COLUMNS)
        return;
    gui->sortDescending = column == gui->sortColumn ? !gui->sortDescending : 0;
    gui->sortColumn = column;
    ShowOrder(window, gui);
    TovaskGui_SortRows(window);
}

} // namespace

void TovaskGui_SetUpSorting(WindowHandle window, int32_t column, int32_t descending) {
    TovaskGuiStruct *gui = nullptr;
    if (!TovaskGui_GetRecord(window, &gui))
        return;
    bool usable = column >= 0 && column < ROW_COLUMNS && column != ROW_GRAPH_COLUMN;
    gui->sortColumn = usable ? column : -1;
    gui->sortDescending = usable && descending ? 1 : 0;
    ListView_SetColumnClickHook(ListOf(window), OnTitleClicked);
    ShowOrder(window, gui);
}

void TovaskGui_SortRows(WindowHandle window) {
    TovaskGuiStruct *gui = nullptr;
    if (!TovaskGui_GetRecord(window, &gui) || gui->sortColumn < 0)
        return;
    WindowHandle list = ListOf(window);
    int32_t count = 0;
    ListView_GetItemCount(list, &count);
    std::vector<Key> keys((size_t)count);
    char text[ROW_TEXT_SIZE];
    for (int32_t row = 0; row < count; row++) {
        text[0] = 0;
        ListView_GetItemText(list, row, gui->sortColumn, text, (int32_t)sizeof text);
        keys[(size_t)row] = KeyOf(text);
    }
    std::vector<int32_t> order((size_t)count);
    for (int32_t row = 0; row < count; row++)
        order[(size_t)row] = row;
    bool descending = gui->sortDescending != 0;
    // Stable: rows that sort alike keep the order they had.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        const Key &first = keys[(size_t)a], &second = keys[(size_t)b];
        // (Empty cells stay last the other way too.)
        bool reversed = descending && first.Empty() == second.Empty();
        return reversed ? Before(second, first) : Before(first, second);
    });
    ListView_ReorderItems(list, order.data(), count);
}
