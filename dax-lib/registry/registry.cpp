// The settings store: keys by path under a root, string and 32-bit values by
// name, in the user's settings file. Every read and write takes the file as
// it is on disk, so programs that share it never lose each other's values.
#include "registry/registry.h"
#include "registry/store.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>

const char REGISTRY_TYPE[] = "RegistryStruct (registry.cpp)";

static std::mutex application_lock;
// This is the default application name. StoreDirectory reads it under application_lock, and
// Registry_SetApplication may change it from another thread.
static std::string application = "tovask";

int Registry_SetApplication(const char *name) {
    DEBUG_ASSERT_POINTER(name);
    std::lock_guard<std::mutex> guard(application_lock);
    application = name;
    return 1;
}

static std::string StoreDirectory(void) {
    const char *config = getenv("XDG_CONFIG_HOME");
    std::string base;
    // XDG_CONFIG_HOME is used only when it is absolute. Otherwise $HOME/.config is used. Example:
    // HOME=/home/u gives /home/u/.config/tovask. An unset HOME gives /.config.
    if (config && config[0] == '/')
        base = config;
    else
        base = std::string(getenv("HOME") ? getenv("HOME") : "") + "/.config";
    std::lock_guard<std::mutex> guard(application_lock);
    return base + "/" + application;
}

int Registry_GetStoreFile(char *buffer, int32_t size) {
    DEBUG_ASSERT_POINTER(buffer);
    return String_CopyN(buffer, (StoreDirectory() + "/registry.reg").c_str(), size);
}

static std::string StoreFile(void) {
    return StoreDirectory() + "/registry.reg";
}

static std::string KeyName(const RegistryStruct *registry) {
    // The array is indexed by the root's value, so its order must match the REGISTRY_ROOT
    // constants.
    static const char *const roots[] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                        "HKEY_CLASSES_ROOT"};
    // The buffer leaves three UTF-8 bytes for each unit of the path.
    char path[REGISTRY_PATH_SIZE * 3];
    String_WideToUtf8(path, registry->path, sizeof path);
    // Example: HKLM with the path Software\App becomes HKEY_LOCAL_MACHINE\Software\App.
    return std::string(roots[registry->root]) + "\\" + path;
}

static void MakeDirectories(const std::string &directory) {
    // mkdir is called on each prefix that ends before a slash, then on the whole path. Existing
    // directories simply fail. Starting at 1 skips the root "/" on its own.
    for (size_t at = 1; at <= directory.size(); at++) {
        if (at == directory.size() || directory[at] == '/')
            mkdir(directory.substr(0, at).c_str(), 0700);
    }
}

// Reads the store, reporting once when lines of it could not be read.
static bool ReadStore(Store &store) {
    int unreadable = 0;
    std::string file = StoreFile();
    bool ok = Store_Read(file, store, &unreadable);
    if (unreadable > 0) {
        DEBUG_ERROR("Skipped %d unreadable lines of the settings file [%s]\n", unreadable,
                    file.c_str());
    }
    return ok;
}

// ---- Open and close --------------------------------------------------------

static bool AddKey(Store &store, void *name) {
    // Another program may have added the key since the caller's read, so the key is looked up
    // again in the store as now read.
    if (!Store_FindKey(store, *(std::string *)name))
        store.keys.push_back(StoreKey{*(std::string *)name, {}});
    return true;
}

int Registry_Open(RegistryStruct **registry, const char *root_name, const char16_t *path,
                  int32_t create) {
    DEBUG_ASSERT_POINTER(registry);
    DEBUG_ASSERT_POINTER(root_name);
    DEBUG_ASSERT_POINTER(path);
    *registry = nullptr;
    RegistryStruct probe = {};
    // Any name other than HKCR or HKLM, including an unknown one, opens a key under the current
    // user.
    probe.root = String_Equals(root_name, "HKCR")   ? REGISTRY_ROOT_CLASSES
                 : String_Equals(root_name, "HKLM") ? REGISTRY_ROOT_LOCAL_MACHINE
                                                    : REGISTRY_ROOT_CURRENT_USER;
    String_CopyWide(probe.path, path, REGISTRY_PATH_SIZE);
    std::string name = KeyName(&probe);
    Store store;
    // The result is not checked. Whether the key exists is judged by whatever the store holds.
    ReadStore(store);
    if (!Store_FindKey(store, name)) {
        // Only a create of exactly 1 adds a missing key. Any other value opens existing keys only.
        if (create != 1)
            return 0;
        MakeDirectories(StoreDirectory());
        if (!Store_Update(StoreFile(), AddKey, &name)) {
            DEBUG_ERROR("Cannot open/create registry path [%!s]\n", path);
            return 0;
        }
    }
    RegistryStruct *record = (RegistryStruct *)MEMORY_ALLOC(sizeof(RegistryStruct));
    if (!record)
        return 0;
    *record = probe;
    // The record takes root and path from probe, then gets its type tag and open flag.
    record->type = REGISTRY_TYPE;
    record->open = 1;
    *registry = record;
    return 1;
}

int Registry_Close(RegistryStruct **registry) {
    DEBUG_ASSERT_POINTER(registry);
    DEBUG_ASSERT_TYPE(*registry, REGISTRY_TYPE);
    (*registry)->open = 0;
    return MEMORY_FREE(registry, sizeof(RegistryStruct));
}

int Registry_SetReportErrors(RegistryStruct *registry, int32_t on) {
    DEBUG_ASSERT_TYPE(registry, REGISTRY_TYPE);
    registry->report = on;
    return 1;
}

// ---- Values ----------------------------------------------------------------

static void ReportFailure(RegistryStruct *registry, const char *format, const char *name) {
    if (!registry->report)
        return;
    DEBUG_LOCK();
    Debug_Print(format, name, registry->path);
}

// The stored bytes of a value; 0 when the key or the value is missing.
static int Lookup(RegistryStruct *registry, const char *name, std::string &bytes) {
    // Each lookup reads the whole file again, so values written meanwhile by other programs are
    // seen.
    Store store;
    if (!ReadStore(store))
        return 0;
    StoreKey *key = Store_FindKey(store, KeyName(registry));
    StoreValue *value = key ? Store_FindValue(*key, name) : nullptr;
    if (!value)
        return 0;
    bytes = value->bytes;
    return 1;
}

struct Assignment {
    std::string key;
    StoreValue value;
};

static bool Assign(Store &store, void *context) {
    Assignment *assignment = (Assignment *)context;
    StoreKey *key = Store_FindKey(store, assignment->key);
    if (!key) {
        store.keys.push_back(StoreKey{assignment->key, {}});
        key = &store.keys.back();
    }
    StoreValue *value = Store_FindValue(*key, assignment->value.name);
    // An existing value of that name is replaced whole, type included. A new one is appended to
    // the key.
    if (value)
        *value = assignment->value;
    else
        key->values.push_back(assignment->value);
    return true;
}

static int Store(RegistryStruct *registry, const char *name, bool is_dword, std::string bytes) {
    // The key name is resolved before the update, and Assign adds the key if it is missing.
    Assignment assignment{KeyName(registry), StoreValue{name, is_dword, std::move(bytes)}};
    MakeDirectories(StoreDirectory());
    return Store_Update(StoreFile(), Assign, &assignment) ? 1 : 0;
}

int Registry_GetString(RegistryStruct *registry, const char *name, char *buffer, int32_t size) {
    DEBUG_ASSERT_TYPE(registry, REGISTRY_TYPE);
    DEBUG_ASSERT_POINTER(name);
    DEBUG_ASSERT_POINTER(buffer);
    std::string bytes;
    int found = Lookup(registry, name, bytes);
    // Strings are stored with their terminating zero, so a value that fits exactly copies its own
    // zero. Example: "abc" is stored as 4 bytes and fits size 4. The zero is added only when room
    // is left.
    if (found && (int32_t)bytes.size() <= size) {
        memcpy(buffer, bytes.data(), bytes.size());
        if ((int32_t)bytes.size() < size)
            buffer[bytes.size()] = 0;
        return 1;
    }
    // A buffer that is too small is logged here and also passes through ReportFailure.
    if (found) {
        DEBUG_ERROR("Buffer size is too small to get registry data\n");
    }
    ReportFailure(registry, "Error: Unable to get string [%s:%!s]\n", name);
    return 0;
}

int Registry_GetStringLength(RegistryStruct *registry, const char *name, int32_t *length) {
    DEBUG_ASSERT_TYPE(registry, REGISTRY_TYPE);
    DEBUG_ASSERT_POINTER(name);
    DEBUG_ASSERT_POINTER(length);
    std::string bytes;
    *length = 0;
    // The length is the stored byte count. For a value written by Registry_SetString this includes
    // the zero, so "abc" gives 4.
    if (!Lookup(registry, name, bytes)) {
        ReportFailure(registry, "Error: Unable to get string length [%s:%!s]\n", name);
        return 0;
    }
    *length = (int32_t)bytes.size();
    return 1;
}

int Registry_SetString(RegistryStruct *registry, const char *name, const char *text) {
    DEBUG_ASSERT_TYPE(registry, REGISTRY_TYPE);
    DEBUG_ASSERT_POINTER(name);
    DEBUG_ASSERT_POINTER(text);
    // The + 1 stores the terminating zero with the text.
    if (Store(registry, name, false, std::string(text, (size_t)String_Length(text) + 1)))
        return 1;
    ReportFailure(registry, "Error: Unable to set string [%s:%!s]\n", name);
    return 0;
}

int Registry_GetInt32(RegistryStruct *registry, const char *name, int32_t *value) {
    DEBUG_ASSERT_TYPE(registry, REGISTRY_TYPE);
    DEBUG_ASSERT_POINTER(name);
    DEBUG_ASSERT_POINTER(value);
    std::string bytes;
    // Values longer than 4 bytes are rejected. A shorter value is copied into the first bytes of
    // *value only, and the remaining bytes are left untouched.
    if (!Lookup(registry, name, bytes) || bytes.size() > 4) {
        ReportFailure(registry, "Error: Unable to get int32 [%s:%!s]\n", name);
        return 0;
    }
    memcpy(value, bytes.data(), bytes.size());
    return 1;
}

int Registry_SetInt32(RegistryStruct *registry, const char *name, int32_t value) {
    DEBUG_ASSERT_TYPE(registry, REGISTRY_TYPE);
    DEBUG_ASSERT_POINTER(name);
    // The value is stored as its 4 raw bytes, in the machine's byte order.
    if (Store(registry, name, true, std::string((const char *)&value, 4)))
        return 1;
    ReportFailure(registry, "Error: Unable to set int32 [%s:%!s]\n", name);
    return 0;
}
