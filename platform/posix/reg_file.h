// The text of a registry export file ("Windows Registry Editor Version 5.00" or
// REGEDIT4), parsed into its keys and values. Pure text processing: the caller reads
// the file and reports the lines that could not be read.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

struct reg_value_t {
  std::wstring name;  // empty for the default value ("@")
  uint32_t type;
  std::vector<uint8_t> data;  // as the registry holds it: strings in UTF-16LE with terminator
};

struct reg_key_t {
  std::wstring path;  // as written between the brackets, e.g. HKEY_CURRENT_USER\SOFTWARE\x
  std::vector<reg_value_t> values;

  const reg_value_t* find(const std::wstring& name) const;
};

struct reg_file_t {
  std::vector<reg_key_t> keys;
  std::vector<uint32_t> bad_lines;  // 1-based numbers of the lines that were ignored

  // Parses a whole file: UTF-16LE (as regedit writes it, with or without its byte order
  // mark) or UTF-8/ASCII, with LF or CRLF line ends. Later sections and values of the
  // same name add to and replace earlier ones; "[-key]" and "name"=- delete.
  void parse(const uint8_t* bytes, size_t n);
  // The key written under exactly this path, or null.
  const reg_key_t* find_key(const std::wstring& path) const;
  // True when the key exists: written itself, or a parent of a written key.
  bool has_key(const std::wstring& path) const;
};

// Key and value names compare without regard to case, like the registry's.
bool reg_names_equal(const std::wstring& a, const std::wstring& b);
