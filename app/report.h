// Reports a failed platform call: its source text on one line, then
// "   ^ERROR: code, system message".
#pragma once
#include <stdint.h>
#include <wchar.h>

uint32_t report_error(uint32_t code, const wchar_t* text);
uint32_t report_error_stderr(uint32_t code, const wchar_t* text);
