/*
 * Keeps the registry's values in one text file in the export format: Store_Parse turns text into
 * keys and values, Store_Format turns them back, and Store_Read and Store_Update wrap both with a
 * lock file beside the store. Readers take a shared flock; Store_Update holds an exclusive one
 * across reading, calling change, writing a temporary file and renaming it, so two updating
 * processes never lose each other's changes. Keys and values are matched by name ignoring ASCII
 * case: a repeated section merges into the first, and a repeated value replaces the earlier one.
 */
#include "registry/store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static const char HEADER[] = "Windows Registry Editor Version 5.00";

StoreKey *Store_FindKey(Store &store, const std::string &name) {
    for (StoreKey &key : store.keys)
        if (strcasecmp(key.name.c_str(), name.c_str()) == 0)
            return &key;
    return nullptr;
}

StoreValue *Store_FindValue(StoreKey &key, const std::string &name) {
    for (StoreValue &value : key.values)
        if (strcasecmp(value.name.c_str(), name.c_str()) == 0)
            return &value;
    return nullptr;
}

// ---- Text form -------------------------------------------------------------

static void Quote(std::string &out, const std::string &text) {
    out.push_back('"');
    for (unsigned char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Other control bytes and DEL are written as a two-digit hex escape, so a byte 0x01
            // becomes "\x01"; Unquote reads it back, so any text survives the round trip.
            if (c < 0x20 || c == 0x7F) {
                char escape[8];
                snprintf(escape, sizeof escape, "\\x%02x", c);
                out += escape;
            } else {
                out.push_back((char)c);
            }
        }
    }
    out.push_back('"');
}

std::string Store_Format(const Store &store) {
    std::string text = std::string(HEADER) + "\n";
    for (const StoreKey &key : store.keys) {
        text += "\n[" + key.name + "]\n";
        for (const StoreValue &value : key.values) {
            Quote(text, value.name);
            text.push_back('=');
            if (value.is_dword) {
                uint32_t number = 0;
                // A dword's bytes are copied whole into a number and printed as exactly eight hex
                // digits, so 1 is written "dword:00000001", the only form ParseValue accepts.
                memcpy(&number, value.bytes.data(), 4);
                char digits[16];
                snprintf(digits, sizeof digits, "dword:%08x", number);
                text += digits;
            } else {
                // The stored bytes end with the terminator that ParseValue adds; the file holds
                // the text without it.
                Quote(text, value.bytes.substr(0, value.bytes.size() - 1));
            }
            text.push_back('\n');
        }
    }
    return text;
}

// Reads a quoted text at line[at]; at moves past its closing quote.
static bool Unquote(const std::string &line, size_t &at, std::string &out) {
    if (at >= line.size() || line[at] != '"')
        return false;
    for (at++; at < line.size(); at++) {
        char c = line[at];
        if (c == '"') {
            at++;
            return true;
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++at >= line.size())
            return false;
        switch (line[at]) {
        case '\\':
            out.push_back('\\');
            break;
        case '"':
            out.push_back('"');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'x': {
            unsigned value;
            // Both hex digits must lie inside the line; at then rests on the second digit and the
            // loop's at++ steps past it.
            if (at + 2 >= line.size() || sscanf(line.substr(at + 1, 2).c_str(), "%2x", &value) != 1)
                return false;
            out.push_back((char)value);
            at += 2;
            break;
        }
        default:
            return false;
        }
    }
    // The line ended before a closing quote.
    return false;
}

static bool ParseValue(const std::string &line, StoreValue &value) {
    size_t at = 0;
    if (!Unquote(line, at, value.name) || at >= line.size() || line[at] != '=')
        return false;
    at++;
    if (line.compare(at, 6, "dword:") == 0) {
        std::string digits = line.substr(at + 6);
        // Exactly eight hex digits and nothing after them, so "dword:1" or a trailing blank makes
        // the line unreadable.
        if (digits.size() != 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        uint32_t number = (uint32_t)strtoul(digits.c_str(), nullptr, 16);
        value.is_dword = true;
        value.bytes.assign((const char *)&number, 4);
        return true;
    }
    std::string text;
    // Nothing may follow a string value's closing quote.
    if (!Unquote(line, at, text) || at != line.size())
        return false;
    // The terminator is kept in the bytes, which is why a stored length counts it.
    value.bytes = text + std::string(1, '\0');
    return true;
}

bool Store_Parse(const std::string &text, Store &store, int *unreadable) {
    StoreKey *key = nullptr;
    size_t start = 0;
    *unreadable = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Files with CRLF line ends read the same as LF ones.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line == HEADER)
            continue;
        // "[]" is not a key name: it falls through to the value parser and is counted as
        // unreadable.
        if (line.front() == '[' && line.back() == ']' && line.size() > 2) {
            std::string name = line.substr(1, line.size() - 2);
            key = Store_FindKey(store, name);
            if (!key) {
                store.keys.push_back(StoreKey{name, {}});
                // back() is taken again after each push_back, so a pointer from before a
                // reallocation is never used.
                key = &store.keys.back();
            }
            continue;
        }
        StoreValue value;
        // Value lines before any section, like malformed ones, are skipped and counted; they are
        // dropped by the next update, which writes only what was parsed.
        if (!key || !ParseValue(line, value)) {
            (*unreadable)++;
            continue;
        }
        StoreValue *existing = Store_FindValue(*key, value.name);
        if (existing)
            *existing = value;
        else
            key->values.push_back(value);
    }
    // Parsing itself never fails; problems show only in the unreadable count.
    return true;
}

// ---- File ------------------------------------------------------------------

static int LockFile(const std::string &file, int operation) {
    std::string name = file + ".lock";
    // The lock lives in its own file because the store is replaced by rename: a lock on the store
    // itself would stay on the old inode. O_NOFOLLOW refuses a symbolic link at the lock's path.
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    while (flock(fd, operation) != 0) {
        if (errno != EINTR) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

static void Unlock(int fd) {
    if (fd >= 0)
        close(fd); // closing releases the lock
}

static bool ReadText(const std::string &file, std::string &text) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    char chunk[65536];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, (size_t)got);
    close(fd);
    // The loop ends at end of file (0) or on an error (-1), and only the first is success.
    return got == 0;
}

bool Store_Read(const std::string &file, Store &store, int *unreadable) {
    *unreadable = 0;
    int lock = LockFile(file, LOCK_SH);
    std::string text;
    bool ok = ReadText(file, text);
    // Unlock ignores -1, so a read whose lock could not be taken still goes ahead without it.
    Unlock(lock);
    // Store_Parse adds to what store already holds rather than clearing it.
    return ok && Store_Parse(text, store, unreadable);
}

static bool WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes is taken as failure so the loop cannot spin.
        if (wrote <= 0)
            return false;
        done += (size_t)wrote;
    }
    return true;
}

bool Store_Update(const std::string &file, bool (*change)(Store &, void *), void *context) {
    int lock = LockFile(file, LOCK_EX);
    // Unlike a read, an update never runs without the lock.
    if (lock < 0)
        return false;
    Store store;
    std::string text;
    int unreadable = 0;
    // A change that returns false leaves the file untouched.
    bool ok =
        ReadText(file, text) && Store_Parse(text, store, &unreadable) && change(store, context);
    if (ok) {
        // A reader sees the old file or the new one, never a part of either.
        std::string temporary = file + ".tmp." + std::to_string((long)getpid());
        int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // fsync comes before rename so that after a crash the store's name never points at bytes
        // not yet on disk.
        ok = fd >= 0 && WriteAll(fd, Store_Format(store)) && fsync(fd) == 0;
        if (fd >= 0)
            close(fd);
        ok = ok && rename(temporary.c_str(), file.c_str()) == 0;
        if (!ok)
            unlink(temporary.c_str());
    }
    Unlock(lock);
    return ok;
}
