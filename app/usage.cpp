#include "app/usage.h"
#include <string.h>
#include "input/input_choose.h"
#include "platform/output.h"

const char usage_line[] = "usage: swipehost [options]";

const char usage_summary[] =
    "Serves WebSocket connections (plain and TLS on one port) and injects the commands they "
    "send as mouse and keyboard input. Esc or Q in the terminal ends it.";

const char usage_exit_codes[] =
    "Exit codes: 0 after Esc, Q or a stop signal; 1 when the port cannot be opened or the program "
    "cannot start serving; 2 for a bad option or an --input or --cert that cannot be used.";

const usage_flag_t usage_flags[] = {
    {"--port", "N", "local TCP port (default 81)", true},
    {"--address", "A.B.C.D", "local IPv4 address to listen on (default: all)", true},
    {"--connections", "N", "connections served at once, 1 to 1024 (default 32)", true},
    {"--cert", "FILE",
     "PEM file with the certificate chain and key (default: swipehost.pem, then server.pem, in the "
     "current directory); a file named here that cannot serve ends the program",
     true},
    {"--input", input_way_choices(),
     "where input goes (default: the Windows desktop; an X display; in a Wayland session wlr, portal, then "
     "uinput; else log)",
     true},
    {"--upgrade-timeout", "S",
     "seconds from the connect in which a new connection must finish its TLS handshake and request "
     "(default 10)",
     true},
    {"--connect", "A.B.C.D:PORT",
     "client mode: connect every task to that server; --port is then the first local port "
     "(default: chosen by the system)",
     true},
    {"--secret", "TOKEN|auto",
     "upgrades must carry this pairing token of 8 to 128 characters (auto: a random one, shown in "
     "the page address printed at start)",
     true},
    {"--origin", "URL", "upgrades must come from this page origin, like http://192.168.1.5:81 (repeatable)",
     true},
    {"--quiet", nullptr, "no connection status lines or per-message marks", true},
    {"--install-autostart", nullptr,
     "Windows: start at log-on with the other flags given here (the current user's Run key), then end",
     false},
    {"--remove-autostart", nullptr, "Windows: undo --install-autostart, then end", false},
    {"--help", nullptr, "this text", false},
    {"--version", nullptr, "the program's version", false},
};

const size_t usage_flag_count = sizeof usage_flags / sizeof usage_flags[0];

const usage_flag_t* usage_setting(const char* key) {
  for (size_t i = 0; i < usage_flag_count; i++)
    if (usage_flags[i].setting && !strcmp(usage_flags[i].name + 2, key)) return &usage_flags[i];
  return nullptr;
}

namespace {

const size_t text_column = 24;
const size_t line_width = 86;

// Prints text from the current column col, wrapped at word boundaries, with later lines
// starting at indent.
void print_wrapped(const char* text, size_t col, size_t indent) {
  const char* p = text;
  while (*p) {
    while (*p == ' ') p++;
    size_t word = strcspn(p, " ");
    if (col > indent && col + 1 + word > line_width) {
      out_printf("\n%*s", (int)indent, "");
      col = indent;
    }
    if (col > indent) {
      out_printf(" ");
      col++;
    }
    out_printf("%.*s", (int)word, p);
    col += word;
    p += word;
  }
  out_printf("\n");
}

}  // namespace

void print_usage() {
  out_printf("%s\n", usage_line);
  print_wrapped(usage_summary, 0, 0);
  out_printf("\n");
  for (size_t i = 0; i < usage_flag_count; i++) {
    const usage_flag_t& f = usage_flags[i];
    char head[64];
    int n = out_snprintf(head, sizeof head, "  %s%s%s", f.name, f.value ? " " : "", f.value ? f.value : "");
    if (n < 0) continue;
    if ((size_t)n + 1 > text_column) {
      out_printf("%s\n%*s", head, (int)text_column - 1, "");
    } else {
      out_printf("%-*s", (int)text_column - 1, head);
    }
    print_wrapped(f.text, text_column - 1, text_column - 1);
  }
  out_printf("\n");
  print_wrapped(usage_exit_codes, 0, 0);
}
