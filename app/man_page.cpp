// Writes the manual page swipehost(1) from the flags' table of the usage text, so the two
// cannot list different flags. Run at build time: man_page VERSION OUTPUT.
#include <stdio.h>
#include <string.h>
#include <string>
#include "app/usage.h"

namespace {

// Text as roff: backslashes and hyphens escaped, a leading dot or quote made harmless.
std::string roff(const char* s) {
  std::string out;
  if (*s == '.' || *s == '\'') out += "\\&";
  for (; *s; s++) {
    if (*s == '\\')
      out += "\\e";
    else if (*s == '-')
      out += "\\-";
    else
      out += *s;
  }
  return out;
}

const char description[] =
    ".SH DESCRIPTION\n"
    ".B swipehost\n"
    "lets a phone, or any browser, act as the mouse and keyboard of this desktop.\n"
    "It listens on one TCP port for WebSocket connections, plain and TLS on the same port,\n"
    "serves its own touchpad page there, and turns the short commands the page sends\n"
    "(button presses, cursor motion, wheel scrolling, zoom, keys) into real input.\n"
    "After every batch of messages it has executed it answers\n"
    ".BR OK .\n"
    ".PP\n"
    "At start it prints the page's address for every network address of the desktop,\n"
    "and its\n"
    ".I hostname\\fB.local\\fR\n"
    "address when the system resolves that name (an mDNS responder such as Avahi),\n"
    "followed by a QR code of the address to open on the phone.\n"
    ".PP\n"
    "Esc or q in its terminal ends it, and so do Ctrl+C, SIGTERM and SIGHUP.\n"
    "Without a terminal (as a service) it runs until it gets one of those signals.\n";

const char settings[] =
    ".SH SETTINGS FILE\n"
    "At start the program reads the file\n"
    ".RS\n"
    ".I \\%${XDG_CONFIG_HOME:\\-\\(ti/.config}/swipehost/swipehost.conf\n"
    ".RE\n"
    "when it is there.\n"
    "Each line holds one setting,\n"
    ".IB key \" = \" value\\fR,\n"
    "where the key is a flag's name without the leading\n"
    ".B \\-\\-\n"
    "and the value is written as on the command line.\n"
    "Blank lines and lines starting with\n"
    ".B #\n"
    "or\n"
    ".B ;\n"
    "are skipped.\n"
    "A switch stands alone or takes\n"
    ".BR yes \", \" no \", \" true \", \" false \", \" on \", \" off \", \" 1 \" or \" 0 .\n"
    "A relative\n"
    ".B cert\n"
    "file name is taken from the folder of the settings file.\n"
    "A later line for the same key wins, as a later flag does; a flag given on the command\n"
    "line wins over the file (origins given there replace the file's).\n"
    "A line that cannot be used is named in one warning with the file and line number and\n"
    "skipped; the other lines are used.\n"
    ".PP\n"
    "The keys are:\n";

const char settings_example[] =
    ".PP\n"
    "For example:\n"
    ".PP\n"
    ".RS\n"
    ".nf\n"
    "# ~/.config/swipehost/swipehost.conf\n"
    "port = 8081\n"
    "secret = auto\n"
    "cert = swipehost.pem\n"
    "quiet\n"
    ".fi\n"
    ".RE\n";

const char rest[] =
    ".SH FILES\n"
    ".TP\n"
    ".I \\(ti/.config/swipehost/swipehost.conf\n"
    "The settings file described above.\n"
    ".TP\n"
    ".I \\(ti/.config/swipehost/HKEY_CURRENT_USER.reg\n"
    "The one persistent value\n"
    ".B use_mickeys\n"
    "(1: cursor motion is injected as absolute moves, the default; 0: the cursor is placed\n"
    "directly), in the format the Windows registry editor exports, under the key\n"
    ".BR HKEY_CURRENT_USER\\eSOFTWARE\\equillon\\etiledeck\\epen .\n"
    ".TP\n"
    ".IR swipehost.pem \", \" server.pem\n"
    "Certificate chain and private key in one PEM file each, read from the current\n"
    "directory unless\n"
    ".B \\-\\-cert\n"
    "names the file; with one loaded the port also serves TLS.\n"
    ".TP\n"
    ".I /usr/lib/systemd/user/swipehost.service\n"
    "The systemd user unit: started with the graphical session by\n"
    ".BR \"systemctl \\-\\-user enable \\-\\-now swipehost\" ;\n"
    "it takes its flags from the settings file and writes to the journal.\n"
    ".TP\n"
    ".I /usr/lib/udev/rules.d/70\\-swipehost\\-uinput.rules\n"
    "Lets the user at the seat open\n"
    ".I /dev/uinput\n"
    "for the uinput input backend, where it is built in.\n"
    ".SH ENVIRONMENT\n"
    ".TP\n"
    ".B XDG_CONFIG_HOME\n"
    "Where the settings folder is; without it\n"
    ".IR \\(ti/.config .\n"
    ".TP\n"
    ".BR DISPLAY \", \" WAYLAND_DISPLAY\n"
    "The desktop that input goes to.\n"
    ".SH EXIT STATUS\n"
    "0 when ended by a key or a signal, or after\n"
    ".BR \\-\\-help \" and \" \\-\\-version ;\n"
    "1 when the port cannot be opened or it cannot start serving;\n"
    "2 for a bad flag or value, an input backend that cannot be used, or a\n"
    ".B \\-\\-cert\n"
    "file that cannot serve.\n"
    ".SH SEE ALSO\n"
    ".BR systemctl (1),\n"
    ".BR journalctl (1)\n";

void flag_item(std::string* out, const usage_flag_t& f) {
  if (f.value)
    *out += ".TP\n.BI \"" + roff(f.name) + " \" \"" + roff(f.value) + "\"\n";
  else
    *out += ".TP\n.B " + roff(f.name) + "\n";
  *out += roff(f.text) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: man_page VERSION OUTPUT\n");
    return 2;
  }
  std::string page;
  page += ".TH SWIPEHOST 1 \"\" \"swipehost " + roff(argv[1]) + "\" \"User Commands\"\n";
  page += ".SH NAME\nswipehost \\- use a phone as the mouse and keyboard of the desktop\n";
  page += ".SH SYNOPSIS\n.B swipehost\n.RI [ options ]\n";
  page += description;
  page += ".SH OPTIONS\n";
  for (size_t i = 0; i < usage_flag_count; i++) flag_item(&page, usage_flags[i]);
  page += settings;
  page += ".PP\n.RS\n";
  bool first = true;
  for (size_t i = 0; i < usage_flag_count; i++) {
    if (!usage_flags[i].setting) continue;
    page += first ? "" : ",\n";
    page += "\\%\\fB" + roff(usage_flags[i].name + 2) + "\\fR";  // \\%: never hyphenated
    first = false;
  }
  page += "\n.RE\n";
  page += settings_example;
  page += rest;

  FILE* f = fopen(argv[2], "wb");
  if (!f) {
    perror(argv[2]);
    return 1;
  }
  bool ok = fwrite(page.data(), 1, page.size(), f) == page.size();
  ok = fclose(f) == 0 && ok;
  if (!ok) {
    perror(argv[2]);
    return 1;
  }
  return 0;
}
