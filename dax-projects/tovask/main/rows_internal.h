// What the row module's files share: the texts of a row's cells, made from
// its job (row_texts.cpp), and the row record's checks. Not for the rest of
// the window, which uses gui.h.
#pragma once

#include "main/gui.h"

#define LOCK(mutex) Mutex_Lock((mutex), WAIT_NO_LIMIT, __FILE__, __LINE__)
#define UNLOCK(mutex) Mutex_Unlock((mutex), __FILE__, __LINE__)

inline TovaskGuiRowStruct *RowOf(void *data) {
    auto *row = (TovaskGuiRowStruct *)data;
    return row && row->type == TOVASK_GUI_ROW_TYPE ? row : nullptr;
}

// What a row knows of its file's digest: the chosen one in hex (the
// window's choice when the job began) and what it was verified against.
struct DigestFacts {
    char hex[130] = "";
    char check[ROW_TEXT_SIZE] = "";
};

// A speed as the cells show it ("1.50MBps").
void RowTexts_Speed(double bytes_per_second, char *text);
// The Status cell: the phase in words, why and when between attempts,
// "Complete", or why it failed; outside text shown escaped.
void RowTexts_Status(DownloadStruct *job, TovaskStruct *transfer, int32_t phase, char *text);
// The digest cell (a tick when verified, a cross for a mismatch) and what
// Copy and the tooltip take of it.
void RowTexts_Digest(DownloadStruct *job, TovaskStruct *transfer, int32_t outcome, char *text,
                     DigestFacts *facts);
// The texts of sub-items 1 to 8 from the job's present state, its state for
// the list, its phase and its speed now.
void RowTexts_Cells(DownloadStruct *job, char texts[ROW_COLUMNS][ROW_TEXT_SIZE], int32_t *state,
                    int32_t *phase, double *current, DigestFacts *digest);
