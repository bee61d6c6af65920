// The transfer's lists of records (headers, form fields, cookies, the
// user's headers and fields): singly linked through `next`, each record a
// tracked block. One set of operations serves them all. Builds on dax-core's
// tracked memory and dax-str's comparisons.
#pragma once

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cstdint>

// The first record whose name equals name (letter case aside) and that
// also passes also (a predicate on the record; null: any); null when none.
template <typename Record, typename Test>
Record *Records_Find(Record *first, const char *name, Test also) {
    for (Record *record = first; record; record = record->next)
        if (String_EqualsNoCase(record->name, name) && also(record))
            return record;
    return nullptr;
}

template <typename Record> Record *Records_Find(Record *first, const char *name) {
    return Records_Find(first, name, [](const Record *) { return true; });
}

// Puts the record first (where order does not matter) or last (where it is
// the order the records go out in).
template <typename Record> void Records_AddFirst(Record **list, Record *record) {
    record->next = *list;
    *list = record;
}

template <typename Record> void Records_AddLast(Record **list, Record *record) {
    record->next = nullptr;
    while (*list)
        list = &(*list)->next;
    *list = record;
}

// Frees the records that pass remove (all of them without one), each as
// large as size_of says; the others stay in order.
template <typename Record, typename Size, typename Test>
void Records_Remove(Record **list, Size size_of, Test remove) {
    for (Record **link = list; *link;) {
        Record *record = *link;
        if (!remove(record)) {
            link = &record->next;
            continue;
        }
        *link = record->next;
        MEMORY_FREE(&record, size_of(record));
    }
}

// Frees every record of a list of fixed-size records.
template <typename Record> void Records_FreeAll(Record **list) {
    Records_Remove(
        list, [](const Record *) { return (int32_t)sizeof(Record); },
        [](const Record *) { return true; });
}
