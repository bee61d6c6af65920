// The settings file: parsing and writing the export format, with a lock
// file so that readers and writers of several processes never mix.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct StoreValue {
    std::string name;
    bool is_dword = false;
    std::string bytes; // a string's bytes with its terminator, or 4 little-endian bytes
};

struct StoreKey {
    std::string name; // "HKEY_CURRENT_USER\Software\Tovask"
    std::vector<StoreValue> values;
};

struct Store {
    std::vector<StoreKey> keys;
};

// Reads the file under a shared lock; a missing file is an empty store.
// Lines that cannot be read are skipped; unreadable counts them.
bool Store_Read(const std::string &file, Store &store, int *unreadable);
// Re-reads the file under an exclusive lock, applies change, writes a
// temporary file and renames it over the old one.
bool Store_Update(const std::string &file, bool (*change)(Store &, void *), void *context);

// By name, ignoring ASCII case as the registry does; null when none. The
// pointer is valid until the store's keys or the key's values change.
StoreKey *Store_FindKey(Store &store, const std::string &name);
StoreValue *Store_FindValue(StoreKey &key, const std::string &name);
// The store as export-format text, and the store read from such text
// (unreadable counts the lines skipped).
std::string Store_Format(const Store &store);
bool Store_Parse(const std::string &text, Store &store, int *unreadable);
