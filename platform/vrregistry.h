// The registry stand-in: keys and typed values in SQLite, one database file
// per hive ("HKEY_CURRENT_USER.db", "HKEY_LOCAL_MACHINE.db") in the folder
// named by the environment variable VRX_REGISTRY_DIR (default
// $XDG_CONFIG_HOME/vrx/registry, else ~/.config/vrx/registry).
//
// The calls mirror the Win32 registry calls the program makes and answer with
// the same result numbers. Key paths use backslashes and are case-insensitive;
// value names are case-insensitive. Safe between threads and processes (each
// call is one SQLite transaction).
#pragma once

#include <cstdint>

namespace vr {

struct RegKeyRec;
using HKEY = RegKeyRec*;

// Predefined roots (never closed).
HKEY regRoot(uint32_t which);
enum : uint32_t { HKEY_CLASSES_ROOT_ID = 0x80000000u, HKEY_CURRENT_USER_ID = 0x80000001u,
                  HKEY_LOCAL_MACHINE_ID = 0x80000002u, HKEY_USERS_ID = 0x80000003u };
#define HKEY_CURRENT_USER (::vr::regRoot(::vr::HKEY_CURRENT_USER_ID))
#define HKEY_LOCAL_MACHINE (::vr::regRoot(::vr::HKEY_LOCAL_MACHINE_ID))

// Results (Win32 numbers).
enum : long {
  ERROR_SUCCESS = 0, ERROR_FILE_NOT_FOUND = 2, ERROR_ACCESS_DENIED = 5, ERROR_INVALID_HANDLE = 6,
  ERROR_OUTOFMEMORY = 14, ERROR_INVALID_PARAMETER = 87, ERROR_MORE_DATA = 234,
  ERROR_NO_MORE_ITEMS = 259, ERROR_CANTWRITE = 1013, ERROR_BADDB = 1009,
  ERROR_KEY_DELETED = 1018,  // the key behind an open handle was deleted
};

// Value types.
enum : uint32_t { REG_NONE = 0, REG_SZ = 1, REG_EXPAND_SZ = 2, REG_BINARY = 3, REG_DWORD = 4 };

// Access masks. A key opened for reading refuses writes with ERROR_ACCESS_DENIED.
enum : uint32_t { KEY_QUERY_VALUE = 0x0001, KEY_SET_VALUE = 0x0002, KEY_CREATE_SUB_KEY = 0x0004,
                  KEY_ENUMERATE_SUB_KEYS = 0x0008, KEY_READ = 0x20019, KEY_WRITE = 0x20006,
                  KEY_ALL_ACCESS = 0xF003F };

enum : uint32_t { REG_CREATED_NEW_KEY = 1, REG_OPENED_EXISTING_KEY = 2 };

// Creates subKey (and its parents) under key, or opens it when it exists.
long RegCreateKeyEx(HKEY key, const char* subKey, uint32_t access, HKEY* result,
                    uint32_t* disposition = nullptr);
// Opens an existing key; ERROR_FILE_NOT_FOUND when it does not exist.
long RegOpenKeyEx(HKEY key, const char* subKey, uint32_t access, HKEY* result);
long RegCloseKey(HKEY key);
// Reads a value. data may be null to ask for the size. When size is too small
// for the value: ERROR_MORE_DATA with *size set to the size needed. Values
// come back exactly as written: a string carries its terminating NUL (counted
// in *size) only when it was written with one.
long RegQueryValueEx(HKEY key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size);
// Writes a value (name null or "" is the key's default value).
long RegSetValueEx(HKEY key, const char* name, uint32_t type, const uint8_t* data, uint32_t size);
long RegDeleteValue(HKEY key, const char* name);
// Deletes subKey; refused with ERROR_ACCESS_DENIED while it has sub-keys and
// when key was opened without write access.
long RegDeleteKey(HKEY key, const char* subKey);
// Counts of direct sub-keys and values; either pointer may be null.
long RegQueryInfoKey(HKEY key, uint32_t* subKeys, uint32_t* values);
// The index-th value's name (NUL-terminated into name, *nameSize in/out
// without the NUL) and type; ERROR_NO_MORE_ITEMS past the end.
long RegEnumValue(HKEY key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* type);
// The index-th direct sub-key's name; ERROR_NO_MORE_ITEMS past the end.
long RegEnumKeyEx(HKEY key, uint32_t index, char* name, uint32_t* nameSize);

}  // namespace vr
