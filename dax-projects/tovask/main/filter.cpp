// The filter box: only the rows whose address, file name, status or state
// ("running", "queued", "done", "failed", "stopped", as the status line
// counts them) hold its text, in any letter case, are shown.
#include "main/gui.h"

#include <QLineEdit>
#include <QWidget>
#include <cctype>
#include <string>

namespace {

WindowHandle ListOf(WindowHandle window) {
    WindowHandle list = nullptr;
    // list stays null when the window has no IDC_LIST item.
    Window_GetItem(window, IDC_LIST, &list);
    return list;
}

std::string Lower(const char *text) {
    std::string lower;
    for (; *text; text++)
        lower.push_back((char)tolower((unsigned char)*text));
    return lower;
}

const char *StateWord(int32_t state) {
    switch (state) {
    case ROW_STATE_ACTIVE:
        return "running";
    case ROW_STATE_QUEUED:
        return "queued";
    case ROW_STATE_COMPLETE:
        return "done";
    case ROW_STATE_FAILED:
        return "failed";
    case ROW_STATE_STOPPED:
        return "stopped";
    }
    // An unknown state gives "", which holds no non-empty filter.
    return "";
}

bool Matches(WindowHandle list, int32_t row, const std::string &filter) {
    char text[ROW_TEXT_SIZE];
    // The columns are searched in this order, and the first hit ends the search. text[0] is
    // cleared so that a cell which cannot be read counts as empty.
    for (int32_t column : {0, ROW_FILE_COLUMN, 1}) {
        text[0] = 0;
        ListView_GetItemText(list, row, column, text, (int32_t)sizeof text);
        if (Lower(text).find(filter) != std::string::npos)
            return true;
    }
    int32_t state = 0;
    ListView_GetItemImage(list, row, &state);
    // The item's image number is the row's state, so "done" finds a complete row whatever its
    // texts say.
    return std::string(StateWord(state)).find(filter) != std::string::npos;
}

} // namespace

void TovaskGui_SetFilter(WindowHandle window, const char *text) {
    TovaskGuiStruct *gui = nullptr;
    if (!TovaskGui_GetRecord(window, &gui))
        return;
    if (!gui->filter)
        gui->filter = new std::string();
    *gui->filter = Lower(text);
    WindowHandle list = ListOf(window);
    int32_t count = 0;
    ListView_GetItemCount(list, &count);
    for (int32_t row = 0; row < count; row++)
        TovaskGui_FilterRow(window, row);
}

void TovaskGui_FilterRow(WindowHandle window, int32_t row) {
    TovaskGuiStruct *gui = nullptr;
    if (!TovaskGui_GetRecord(window, &gui) || !gui->filter)
        return;
    WindowHandle list = ListOf(window);
    // An empty filter unhides the row. The filter is already lower case, so only the cells are
    // lowered on each check.
    ListView_SetItemHidden(list, row, !gui->filter->empty() && !Matches(list, row, *gui->filter));
}
