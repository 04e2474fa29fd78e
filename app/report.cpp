#include "app/report.h"
#include "platform/error_text.h"
#include "platform/output.h"

static uint32_t report_to(int stream, uint32_t code, const wchar_t* text) {
  wchar_t buf[512];
  const wchar_t* msg = os_error_text(code, buf, sizeof buf / sizeof buf[0]);
  if (text) out_fwprintf(stream, L"%ls\n", text);
  // Without a system text the line shows "(null)" and stays open, like the runtime's.
  out_fwprintf(stream, L"   ^ERROR: %u, %ls", code, msg ? msg : L"(null)");
  return code;
}

uint32_t report_error(uint32_t code, const wchar_t* text) { return report_to(OUT_STDOUT, code, text); }
uint32_t report_error_stderr(uint32_t code, const wchar_t* text) {
  return report_to(OUT_STDERR, code, text);
}
