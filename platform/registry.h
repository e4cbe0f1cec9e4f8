// registry.h - the registry, as a text file we can point anywhere.
//
// The store is one UTF-8 file in the style of a .reg export, named by the
// environment variable KMV_REGISTRY (else ~/.kmv_registry):
//
//   ; a comment
//   [HKEY_CURRENT_USER\SOFTWARE\Vendor\Product]
//   "Name"="text"              REG_SZ; inside quotes \\ \" \0 \n \r are escapes
//   "Name"=expand:"text"       REG_EXPAND_SZ
//   "Name"=dword:0000002a      REG_DWORD (hexadecimal)
//
// Keys are full paths from their root; keys and value names compare without
// regard to ASCII case, as the registry's do. A file that does not parse is
// refused as a whole (registry_error() names its line), and never rewritten.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_DWORD = 4;

// Path of the store file; empty when neither KMV_REGISTRY nor HOME is set.
std::wstring registry_file();

// Opens a key, creating it when it is missing (the file gains an empty section).
// A store file that does not exist, or cannot be opened, is not made: false.
bool registry_create_key(const std::wstring& key);

// A value of a key: its type and its data (text, NULs included, for the string
// types; the number in decimal for REG_DWORD). False when the key or value is
// missing or the file cannot be read.
bool registry_query_value(const std::wstring& key, const std::wstring& name, uint32_t& type, std::wstring& data);

// Why the last call failed, naming the file and line where there is one.
std::wstring registry_error();

} // namespace platform
