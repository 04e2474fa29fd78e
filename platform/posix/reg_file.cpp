#include "reg_file.h"
#include "platform/registry.h"

namespace {

const wchar_t REPLACEMENT = 0xFFFD;

// Upper case for the scripts key names are written in (Latin, Greek, Cyrillic).
wchar_t fold(wchar_t c) {
  if (c >= L'a' && c <= L'z') return c - 0x20;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

std::wstring decode_utf16le(const uint8_t* b, size_t n) {
  std::wstring s;
  s.reserve(n / 2);
  for (size_t i = 0; i + 1 < n; i += 2) {
    uint32_t u = b[i] | (uint32_t)b[i + 1] << 8;
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
      uint32_t v = b[i + 2] | (uint32_t)b[i + 3] << 8;
      if (v >= 0xDC00 && v <= 0xDFFF) {
        s.push_back((wchar_t)(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00)));
        i += 2;
        continue;
      }
    }
    s.push_back(u >= 0xD800 && u <= 0xDFFF ? REPLACEMENT : (wchar_t)u);
  }
  return s;
}

// UTF-8; a byte that does not start a valid sequence stands for itself (Latin-1), which
// keeps the ANSI text of older files readable.
std::wstring decode_utf8(const uint8_t* b, size_t n) {
  std::wstring s;
  s.reserve(n);
  size_t i = 0;
  while (i < n) {
    uint8_t c = b[i];
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; k++) {
      if ((b[i + k] & 0xC0) != 0x80) ok = false;
      cp = cp << 6 | (b[i + k] & 0x3F);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      s.push_back((wchar_t)c);
      i++;
      continue;
    }
    s.push_back((wchar_t)cp);
    i += len;
  }
  return s;
}

std::wstring decode(const uint8_t* b, size_t n) {
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) return decode_utf16le(b + 2, n - 2);
  if (n >= 2 && b[0] != 0 && b[1] == 0) return decode_utf16le(b, n);
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return decode_utf8(b + 3, n - 3);
  return decode_utf8(b, n);
}

bool blank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring trim(const std::wstring& s) {
  size_t a = 0, z = s.size();
  while (a < z && blank(s[a])) a++;
  while (z > a && blank(s[z - 1])) z--;
  return s.substr(a, z - a);
}

bool starts_with_nocase(const std::wstring& s, size_t at, const wchar_t* prefix) {
  for (size_t k = 0; prefix[k]; k++)
    if (at + k >= s.size() || fold(s[at + k]) != fold(prefix[k])) return false;
  return true;
}

int hex_digit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// A number of 1 to `max_digits` hex digits starting at `at`; advances `at`.
bool hex_number(const std::wstring& s, size_t* at, size_t max_digits, uint32_t* out) {
  size_t i = *at;
  uint32_t v = 0;
  while (i < s.size() && hex_digit(s[i]) >= 0) {
    if (i - *at == max_digits) return false;
    v = v << 4 | (uint32_t)hex_digit(s[i]);
    i++;
  }
  if (i == *at) return false;
  *at = i;
  *out = v;
  return true;
}

// A quoted text from the opening quote at `at`, with \" and \\ escaped; advances `at`
// past the closing quote.
bool quoted(const std::wstring& s, size_t* at, std::wstring* out) {
  size_t i = *at + 1;
  out->clear();
  while (i < s.size()) {
    wchar_t c = s[i];
    if (c == L'"') {
      *at = i + 1;
      return true;
    }
    if (c == L'\\') {
      if (i + 1 >= s.size() || (s[i + 1] != L'"' && s[i + 1] != L'\\')) return false;
      c = s[++i];
    }
    out->push_back(c);
    i++;
  }
  return false;
}

bool only_blanks_from(const std::wstring& s, size_t at) {
  for (size_t i = at; i < s.size(); i++)
    if (!blank(s[i])) return false;
  return true;
}

void append_utf16le(std::vector<uint8_t>* out, uint32_t u) {
  out->push_back((uint8_t)u);
  out->push_back((uint8_t)(u >> 8));
}

std::vector<uint8_t> string_data(const std::wstring& text) {
  std::vector<uint8_t> d;
  d.reserve(text.size() * 2 + 2);
  for (wchar_t c : text) {
    uint32_t cp = (uint32_t)c;
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      append_utf16le(&d, 0xD800 + ((cp - 0x10000) >> 10));
      append_utf16le(&d, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      append_utf16le(&d, cp > 0xFFFF ? REPLACEMENT : cp);
    }
  }
  append_utf16le(&d, 0);
  return d;
}

// Comma-separated bytes of one or two hex digits; blanks around items and a trailing
// comma are allowed.
bool hex_list(const std::wstring& s, size_t at, std::vector<uint8_t>* out) {
  out->clear();
  size_t i = at;
  while (i < s.size() && blank(s[i])) i++;
  if (i == s.size()) return true;
  for (;;) {
    uint32_t v;
    if (!hex_number(s, &i, 2, &v)) return false;
    out->push_back((uint8_t)v);
    while (i < s.size() && blank(s[i])) i++;
    if (i == s.size()) return true;
    if (s[i] != L',') return false;
    i++;
    while (i < s.size() && blank(s[i])) i++;
    if (i == s.size()) return true;
  }
}

enum parsed_t { PARSED_VALUE, PARSED_DELETE, PARSED_BAD };

// The data after '=': a quoted string, dword:, hex:, hex(N): or '-'.
parsed_t value_data(const std::wstring& s, size_t at, reg_value_t* v) {
  if (at < s.size() && s[at] == L'"') {
    std::wstring text;
    if (!quoted(s, &at, &text) || !only_blanks_from(s, at)) return PARSED_BAD;
    v->type = OS_REG_SZ;
    v->data = string_data(text);
    return PARSED_VALUE;
  }
  if (at < s.size() && s[at] == L'-') return only_blanks_from(s, at + 1) ? PARSED_DELETE : PARSED_BAD;
  if (starts_with_nocase(s, at, L"dword:")) {
    at += 6;
    uint32_t d;
    if (!hex_number(s, &at, 8, &d) || !only_blanks_from(s, at)) return PARSED_BAD;
    v->type = OS_REG_DWORD;
    v->data = {(uint8_t)d, (uint8_t)(d >> 8), (uint8_t)(d >> 16), (uint8_t)(d >> 24)};
    return PARSED_VALUE;
  }
  if (starts_with_nocase(s, at, L"hex:")) {
    v->type = OS_REG_BINARY;
    return hex_list(s, at + 4, &v->data) ? PARSED_VALUE : PARSED_BAD;
  }
  if (starts_with_nocase(s, at, L"hex(")) {
    at += 4;
    uint32_t type;
    if (!hex_number(s, &at, 8, &type) || !starts_with_nocase(s, at, L"):")) return PARSED_BAD;
    v->type = type;
    return hex_list(s, at + 2, &v->data) ? PARSED_VALUE : PARSED_BAD;
  }
  return PARSED_BAD;
}

// The name of a value line ("name" or @) and the position after its '='.
bool value_name(const std::wstring& s, std::wstring* name, size_t* after) {
  size_t at = 0;
  if (s[0] == L'@') {
    name->clear();
    at = 1;
  } else if (!quoted(s, &at, name)) {
    return false;
  }
  while (at < s.size() && blank(s[at])) at++;
  if (at >= s.size() || s[at] != L'=') return false;
  at++;
  while (at < s.size() && blank(s[at])) at++;
  *after = at;
  return true;
}

bool is_header(const std::wstring& line) {
  return line == L"Windows Registry Editor Version 5.00" || line == L"REGEDIT4";
}

// True when `path` is `key` or lies below it.
bool within(const std::wstring& path, const std::wstring& key) {
  if (path.size() < key.size()) return false;
  if (!reg_names_equal(path.substr(0, key.size()), key)) return false;
  return path.size() == key.size() || key.empty() || path[key.size()] == L'\\';
}

}  // namespace

bool reg_names_equal(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

const reg_value_t* reg_key_t::find(const std::wstring& name) const {
  for (const reg_value_t& v : values)
    if (reg_names_equal(v.name, name)) return &v;
  return nullptr;
}

const reg_key_t* reg_file_t::find_key(const std::wstring& path) const {
  for (const reg_key_t& k : keys)
    if (reg_names_equal(k.path, path)) return &k;
  return nullptr;
}

bool reg_file_t::has_key(const std::wstring& path) const {
  for (const reg_key_t& k : keys)
    if (within(k.path, path)) return true;
  return false;
}

void reg_file_t::parse(const uint8_t* bytes, size_t n) {
  keys.clear();
  bad_lines.clear();
  std::wstring text = decode(bytes, n);

  std::vector<std::wstring> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }

  reg_key_t* current = nullptr;
  bool first = true;
  for (size_t i = 0; i < lines.size(); i++) {
    uint32_t number = (uint32_t)(i + 1);
    std::wstring line = trim(lines[i]);
    if (line.empty() || line[0] == L';') continue;
    bool header_allowed = first;
    first = false;
    if (header_allowed && is_header(line)) continue;

    if (line[0] == L'[') {
      current = nullptr;
      if (line.size() < 3 || line.back() != L']') {
        bad_lines.push_back(number);
        continue;
      }
      std::wstring path = line.substr(1, line.size() - 2);
      bool remove = path[0] == L'-';
      if (remove) path.erase(0, 1);
      while (!path.empty() && path.back() == L'\\') path.pop_back();
      if (path.empty()) {
        bad_lines.push_back(number);
        continue;
      }
      if (remove) {
        for (size_t k = keys.size(); k-- > 0;)
          if (within(keys[k].path, path)) keys.erase(keys.begin() + (long)k);
        continue;
      }
      for (reg_key_t& k : keys)
        if (reg_names_equal(k.path, path)) current = &k;
      if (!current) {
        keys.push_back(reg_key_t{path, {}});
        current = &keys.back();
      }
      continue;
    }

    reg_value_t v{};
    size_t after = 0;
    bool named = (line[0] == L'"' || line[0] == L'@') && value_name(line, &v.name, &after);
    // Hex lists go on over the following lines while a line ends with a backslash.
    if (named && starts_with_nocase(line, after, L"hex")) {
      while (!line.empty() && line.back() == L'\\' && i + 1 < lines.size()) {
        line.pop_back();
        line += trim(lines[++i]);
      }
      if (!line.empty() && line.back() == L'\\') line.pop_back();
    }
    parsed_t parsed = named ? value_data(line, after, &v) : PARSED_BAD;
    if (parsed == PARSED_BAD || !current) {
      bad_lines.push_back(number);
      continue;
    }
    for (size_t k = 0; k < current->values.size(); k++) {
      if (reg_names_equal(current->values[k].name, v.name)) {
        current->values.erase(current->values.begin() + (long)k);
        break;
      }
    }
    if (parsed == PARSED_VALUE) current->values.push_back(std::move(v));
  }
}
