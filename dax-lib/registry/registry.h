// Settings under a key path of a root, as named string and 32-bit values.
// The store is one text file per user in the registry's export format:
// ${XDG_CONFIG_HOME:-~/.config}/<application>/registry.reg.
// Builds on dax-core, dax-str and the platform layer (file locks).
#pragma once

#include <cstdint>

#define REGISTRY_PATH_SIZE 260

#define REGISTRY_ROOT_CURRENT_USER 0
#define REGISTRY_ROOT_LOCAL_MACHINE 1
#define REGISTRY_ROOT_CLASSES 2

typedef struct RegistryStruct {
    const char *type;
    int32_t root;
    int32_t open; // 1 while the key is open
    char16_t path[REGISTRY_PATH_SIZE];
    int32_t report; // 1: failed reads and writes are logged
} RegistryStruct;

extern const char REGISTRY_TYPE[];

// The folder name under the user's configuration directory ("tovask" unless set).
int Registry_SetApplication(const char *name);
// The full path of the store file.
int Registry_GetStoreFile(char *buffer, int32_t size);

// Every call reads the file afresh (under a shared lock) and every write
// replaces it whole (under an exclusive lock, through a temporary file), so
// processes see each other's values and a crash never leaves half a file.
// A key open in one process stays valid when another writes.

// root_name "HKLM" or "HKCR" names those roots, anything else the current
// user's. The key must exist unless create is 1 (the store's folder is then
// made, 0700); *registry is null, and 0, when it does not or cannot be made.
int Registry_Open(RegistryStruct **registry, const char *root_name, const char16_t *path,
                  int32_t create);
int Registry_Close(RegistryStruct **registry);
// The stored bytes with their terminator must fit in size; 0 when the value
// is missing or does not fit (the buffer is then as it was).
int Registry_GetString(RegistryStruct *registry, const char *name, char *buffer, int32_t size);
// The stored length, terminator included; 0 when missing.
int Registry_GetStringLength(RegistryStruct *registry, const char *name, int32_t *length);
int Registry_SetString(RegistryStruct *registry, const char *name, const char *text);
// 0, *value as it was, when missing or longer than 4 bytes.
int Registry_GetInt32(RegistryStruct *registry, const char *name, int32_t *value);
int Registry_SetInt32(RegistryStruct *registry, const char *name, int32_t value);
// on 1: each failed read or write also prints an "Error: Unable to ..." line
// (missing values are a normal case for first runs, so it is off by default).
int Registry_SetReportErrors(RegistryStruct *registry, int32_t on);
