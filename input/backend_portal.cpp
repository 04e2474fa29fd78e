// Injects through the RemoteDesktop portal over D-Bus (sd-bus). sd-bus objects belong
// to one thread at a time, so every use of the bus is under one lock. A refused call,
// the session's Closed signal or the portal leaving the bus mark the session dead,
// which is said on one line as soon as it happens (a watching thread reads the bus
// while no call does). The
// next command then starts a new session (at most one try every few seconds), so the
// program keeps serving across a revoked session or a restarted portal.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>
#include <poll.h>
#include <mutex>
#include <string>
#include <thread>
#include "input/backend_portal.h"
#include "input/backend_portal_calls.h"
#include "input/stub_ops.h"
#include "platform/output.h"

namespace {

const char* const PORTAL = "org.freedesktop.portal.Desktop";
const char* const PORTAL_PATH = "/org/freedesktop/portal/desktop";
const char* const REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop";
const uint32_t DEVICE_KEYBOARD = 1, DEVICE_POINTER = 2;
const uint32_t PERSIST_UNTIL_REVOKED = 2;
const uint64_t CALL_WAIT_US = 10 * 1000000ull;     // CreateSession, SelectDevices
const uint64_t START_WAIT_US = 300 * 1000000ull;   // Start: the user may be reading the dialog
const uint64_t RETRY_PAUSE_US = 5 * 1000000ull;

std::mutex lock;
sd_bus* bus = nullptr;
std::string session;  // the session's object path; empty: none
bool session_dead = false;
uint64_t next_try_us = 0;
sd_bus_slot* closed_slot = nullptr;
sd_bus_slot* owner_slot = nullptr;
unsigned token_serial = 0;
uint32_t portal_version = 1;  // restore tokens came with version 2

uint64_t now_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000ull + (uint64_t)ts.tv_nsec / 1000;
}

// --- the restore token, kept beside the settings file -------------------------------

std::string settings_folder() {
  const char* config = getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config && *config == '/') {
    base = config;
  } else {
    const char* home = getenv("HOME");
    if (!home || !*home) return "";
    base = std::string(home) + "/.config";
  }
  return base + "/swipehost";
}

std::string read_token() {
  std::string folder = settings_folder();
  if (folder.empty()) return "";
  FILE* f = fopen((folder + "/portal-restore-token").c_str(), "r");
  if (!f) return "";
  char buf[512] = "";
  if (!fgets(buf, sizeof buf, f)) buf[0] = 0;
  fclose(f);
  buf[strcspn(buf, "\r\n")] = 0;
  return buf;
}

// Written whole to a new file, then renamed over the old one; readable by the user only.
void write_token(const std::string& token) {
  std::string folder = settings_folder();
  if (folder.empty() || token.empty()) return;
  std::string parent = folder.substr(0, folder.rfind('/'));
  mkdir(parent.c_str(), 0700);
  mkdir(folder.c_str(), 0700);
  std::string path = folder + "/portal-restore-token", temp = path + ".new";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line = token + "\n";
  bool whole = write(fd, line.data(), line.size()) == (ssize_t)line.size();
  whole = fsync(fd) == 0 && whole;
  close(fd);
  if (!whole || rename(temp.c_str(), path.c_str()) != 0) unlink(temp.c_str());
}

// --- requests and their Response signals --------------------------------------------

struct response_t {
  bool arrived = false;
  uint32_t code = 2;
  std::string session_handle, restore_token;
  uint32_t devices = 0;
};

// Reads the a{sv} results of a Response: the few keys the backend uses.
int read_results(sd_bus_message* m, response_t* r) {
  int rc = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (rc < 0) return rc;
  while ((rc = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((rc = sd_bus_message_read(m, "s", &key)) < 0) return rc;
    const char* contents = nullptr;
    char type = 0;
    if ((rc = sd_bus_message_peek_type(m, &type, &contents)) < 0) return rc;
    const char* text = nullptr;
    if ((!strcmp(key, "session_handle") || !strcmp(key, "restore_token")) && contents && !strcmp(contents, "s")) {
      if ((rc = sd_bus_message_read(m, "v", "s", &text)) < 0) return rc;
      (!strcmp(key, "session_handle") ? r->session_handle : r->restore_token) = text;
    } else if (!strcmp(key, "devices") && contents && !strcmp(contents, "u")) {
      if ((rc = sd_bus_message_read(m, "v", "u", &r->devices)) < 0) return rc;
    } else if ((rc = sd_bus_message_skip(m, "v")) < 0) {
      return rc;
    }
    if ((rc = sd_bus_message_exit_container(m)) < 0) return rc;
  }
  if (rc < 0) return rc;
  return sd_bus_message_exit_container(m);
}

int on_response(sd_bus_message* m, void* userdata, sd_bus_error*) {
  response_t* r = (response_t*)userdata;
  r->arrived = true;
  if (sd_bus_message_read(m, "u", &r->code) < 0 || read_results(m, r) < 0) r->code = 2;
  return 0;
}

// The request object's path the portal will answer on, from our unique name and the
// handle token: /org/freedesktop/portal/desktop/request/SENDER/TOKEN.
std::string request_path(const std::string& token) {
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(bus, &unique) < 0 || !unique) return "";
  std::string sender = unique[0] == ':' ? unique + 1 : unique;
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;
}

std::string new_token(const char* kind) {
  char b[64];
  snprintf(b, sizeof b, "swipehost_%s_%u_%u", kind, (unsigned)getpid(), ++token_serial);
  return b;
}

// Calls one portal method that answers through a Request, and waits for its Response.
// The match is made before the call so that a fast answer is not missed.
// build appends the method's arguments; the handle token is passed in.
template <typename Build>
int request(const char* method, uint64_t wait_us, response_t* r, Build build, const char** why) {
  std::string token = new_token("req");
  std::string path = request_path(token);
  sd_bus_slot* slot = nullptr;
  if (path.empty() || sd_bus_match_signal(bus, &slot, PORTAL, path.c_str(), "org.freedesktop.portal.Request",
                                          "Response", on_response, r) < 0) {
    *why = "the session bus refused a signal match";
    return -1;
  }
  sd_bus_message* m = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int rc = sd_bus_message_new_method_call(bus, &m, PORTAL, PORTAL_PATH, REMOTE_DESKTOP, method);
  if (rc >= 0) rc = build(m, token.c_str());
  if (rc >= 0) rc = sd_bus_call(bus, m, CALL_WAIT_US, &error, &reply);
  sd_bus_message_unref(m);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  if (rc < 0) {
    sd_bus_slot_unref(slot);
    *why = "the portal refused a RemoteDesktop call";
    return -1;
  }
  uint64_t until = now_us() + wait_us;
  while (!r->arrived) {
    rc = sd_bus_process(bus, nullptr);
    if (rc < 0) break;
    if (rc > 0) continue;
    uint64_t now = now_us();
    if (now >= until) break;
    if (sd_bus_wait(bus, until - now) < 0) break;
  }
  sd_bus_slot_unref(slot);
  if (!r->arrived) {
    *why = "the portal did not answer";
    return -1;
  }
  if (r->code != 0) {
    *why = r->code == 1 ? "the user declined remote control" : "the portal refused the remote desktop session";
    return -1;
  }
  return 0;
}

int on_closed(sd_bus_message*, void*, sd_bus_error*) {
  if (!session_dead && !session.empty())
    out_wprintf(L"!! input: the desktop ended the remote desktop session; a new one is tried with the next "
                L"command\n");
  session_dead = true;
  return 0;
}

int on_owner_changed(sd_bus_message* m, void*, sd_bus_error*) {
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (old_owner && *old_owner && !session_dead && !session.empty()) {
    out_wprintf(L"!! input: the portal left the session bus; a new remote desktop session is tried with the next "
                L"command\n");
    session_dead = true;
  }
  return 0;
}

int call_keysym(void*, int32_t keysym, uint32_t state);

// CreateSession, SelectDevices (with the stored restore token), Start.
int start_session(const char** why) {
  response_t created;
  int rc = request("CreateSession", CALL_WAIT_US, &created, [](sd_bus_message* m, const char* token) {
    std::string session_token = new_token("session");
    return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", token, "session_handle_token", "s",
                                 session_token.c_str());
  }, why);
  if (rc != 0) return rc;
  if (created.session_handle.empty()) {
    *why = "the portal made a session without a handle";
    return -1;
  }
  std::string handle = created.session_handle;
  sd_bus_slot_unref(closed_slot);
  closed_slot = nullptr;
  sd_bus_match_signal(bus, &closed_slot, PORTAL, handle.c_str(), "org.freedesktop.portal.Session", "Closed",
                      on_closed, nullptr);

  // A session that did not start is closed again, so that the portal does not keep it.
  struct close_unless_started_t {
    const std::string& handle;
    bool started = false;
    ~close_unless_started_t() {
      if (!started)
        sd_bus_call_method(bus, PORTAL, handle.c_str(), "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                           "");
    }
  } closer{handle};

  std::string restore = read_token();
  response_t selected;
  rc = request("SelectDevices", CALL_WAIT_US, &selected, [&](sd_bus_message* m, const char* token) {
    int r = sd_bus_message_append(m, "o", handle.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "handle_token", "s", token);
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "types", "u", DEVICE_KEYBOARD | DEVICE_POINTER);
    if (r >= 0 && portal_version >= 2) r = sd_bus_message_append(m, "{sv}", "persist_mode", "u", PERSIST_UNTIL_REVOKED);
    if (r >= 0 && portal_version >= 2 && !restore.empty())
      r = sd_bus_message_append(m, "{sv}", "restore_token", "s", restore.c_str());
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }, why);
  if (rc != 0) return rc;

  out_wprintf(L":: input: portal: asking the desktop to allow remote interaction%ls\n",
              restore.empty() ? L" (answer its dialog)" : L"");
  response_t started;
  rc = request("Start", START_WAIT_US, &started, [&](sd_bus_message* m, const char* token) {
    return sd_bus_message_append(m, "osa{sv}", handle.c_str(), "", 1, "handle_token", "s", token);
  }, why);
  if (rc != 0) return rc;
  if (!(started.devices & DEVICE_POINTER)) {
    *why = "the user allowed no pointer";
    return -1;
  }
  closer.started = true;
  write_token(started.restore_token);
  session = handle;
  session_dead = false;
  // Some desktops make the virtual keyboard only with its first key, too late for the
  // focused window to receive that key: a Shift tap makes it now.
  const key_row_t* shift = key_row(KEYID_SHIFT);
  call_keysym(nullptr, (int32_t)shift->keysym, 1);
  call_keysym(nullptr, (int32_t)shift->keysym, 0);
  return 0;
}

// The session for the next call: the current one, or a new one when it died.
bool session_ready() {
  if (!bus) return false;
  while (sd_bus_process(bus, nullptr) > 0) {
  }
  if (!session_dead && !session.empty()) return true;
  uint64_t now = now_us();
  if (now < next_try_us) return false;
  next_try_us = now + RETRY_PAUSE_US;
  session.clear();
  const char* why = "";
  if (start_session(&why) != 0) {
    out_wprintf(L"!! input: no new remote desktop session (" FMT_HS L")\n", why);
    return false;
  }
  out_wprintf(L":: input: portal: a new remote desktop session\n");
  return true;
}

// One Notify* call, waiting for its reply: the portal handles its calls on several
// threads, so a call sent before the last one was answered may overtake it (a key's
// release before its press). A refused call marks the session dead.
int finish_call(int rc, sd_bus_error* error) {
  if (rc < 0 && !session_dead) {
    out_wprintf(L"!! input: the portal refused input (" FMT_HS L"); a new session is tried with the next command\n",
                error->message ? error->message : strerror(-rc));
    session_dead = true;
  }
  sd_bus_error_free(error);
  return rc < 0 ? -rc : 0;
}

template <typename... Args>
int notify(const char* method, const char* types, Args... args) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int rc = sd_bus_call_method(bus, PORTAL, PORTAL_PATH, REMOTE_DESKTOP, method, &error, nullptr, types,
                              session.c_str(), 0, args...);
  return finish_call(rc, &error);
}

int call_motion(void*, double dx, double dy) { return notify("NotifyPointerMotion", "oa{sv}dd", dx, dy); }
int call_button(void*, int32_t button, uint32_t state) {
  return notify("NotifyPointerButton", "oa{sv}iu", button, state);
}
int call_axis(void*, double dx, double dy) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int rc = sd_bus_call_method(bus, PORTAL, PORTAL_PATH, REMOTE_DESKTOP, "NotifyPointerAxis", &error, nullptr,
                              "oa{sv}dd", session.c_str(), 1, "finish", "b", 1, dx, dy);
  return finish_call(rc, &error);
}
int call_axis_discrete(void*, uint32_t axis, int32_t steps) {
  return notify("NotifyPointerAxisDiscrete", "oa{sv}ui", axis, steps);
}
int call_keysym(void*, int32_t keysym, uint32_t state) {
  return notify("NotifyKeyboardKeysym", "oa{sv}iu", keysym, state);
}

const portal_calls_t calls = {nullptr, call_motion, call_button, call_axis, call_axis_discrete, call_keysym};

int mouse_event(input_state_t*, uint32_t flags, int32_t dx, int32_t dy, int32_t data) {
  std::lock_guard<std::mutex> hold(lock);
  if (!session_ready()) return -1;
  return portal_encode_mouse(&calls, flags, dx, dy, data);
}

int send_keysym(uint32_t keysym, bool down) {
  std::lock_guard<std::mutex> hold(lock);
  if (!keysym || !session_ready()) return -1;
  return call_keysym(nullptr, (int32_t)keysym, down ? 1 : 0);
}

uint32_t keysym_of_vk(uint8_t vk) {
  const key_row_t* row = key_row(key_of_profile_vk(vk));
  return row ? row->keysym : 0;
}

int key_event(input_state_t*, uint8_t vk, uint32_t flags) { return send_keysym(keysym_of_vk(vk), !(flags & KEY_UP)); }

int named_key_event(input_state_t*, key_id_t key, uint32_t flags) {
  const key_row_t* row = key_row(key);
  return send_keysym(row ? row->keysym : 0, !(flags & KEY_UP));
}

int type_code_point(input_state_t*, uint32_t cp) {
  uint32_t sym = (uint32_t)portal_keysym_of(cp);
  int rc = send_keysym(sym, true);
  if (rc == 0) rc = send_keysym(sym, false);
  return rc;
}

uint32_t keyboard_support(input_state_t*) { return KEYBOARD_KEYS | KEYBOARD_TEXT; }

// At exit: the session is closed so that the desktop stops showing it as shared.
void close_backend() {
  std::lock_guard<std::mutex> hold(lock);
  if (!bus) return;
  if (!session.empty() && !session_dead)
    sd_bus_call_method(bus, PORTAL, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr, nullptr, "");
  session.clear();
  sd_bus_flush(bus);
}

// Reads the bus while no call does, so that a closed session is said when it happens,
// not at the next command. The wait itself holds no lock; reading is under it.
void watch_bus() {
  for (;;) {
    int fd;
    short events;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (!bus) return;
      while (sd_bus_process(bus, nullptr) > 0) {
      }
      fd = sd_bus_get_fd(bus);
      int e = sd_bus_get_events(bus);
      if (fd < 0 || e < 0) return;
      events = (short)e;
    }
    pollfd p = {fd, events, 0};
    poll(&p, 1, 1000);
  }
}

}  // namespace

const input_ops_t input_ops_portal = {
    "portal",
    mouse_event,
    key_event,
    INPUT_OPS_BLIND_ROWS,
    named_key_event,
    type_code_point,
    keyboard_support,
    close_backend,
    INPUT_QUERY_CURSOR | INPUT_QUERY_WINDOWS,
};

int input_portal_open(const char** why) {
  std::lock_guard<std::mutex> hold(lock);
  if (bus) return 0;
  sd_bus* b = nullptr;
  if (sd_bus_open_user(&b) < 0) {
    *why = "no D-Bus session bus";
    return -1;
  }
  bus = b;
  uint32_t types = 0;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int rc = sd_bus_get_property_trivial(bus, PORTAL, PORTAL_PATH, REMOTE_DESKTOP, "AvailableDeviceTypes", &error,
                                       'u', &types);
  sd_bus_error_free(&error);
  if (rc < 0 || !(types & DEVICE_POINTER)) {
    *why = rc < 0 ? "the desktop's portal offers no RemoteDesktop (install xdg-desktop-portal and the desktop's "
                    "portal backend)"
                  : "the RemoteDesktop portal offers no pointer";
    sd_bus_flush_close_unref(bus);
    bus = nullptr;
    return -1;
  }
  error = SD_BUS_ERROR_NULL;
  if (sd_bus_get_property_trivial(bus, PORTAL, PORTAL_PATH, REMOTE_DESKTOP, "version", &error, 'u',
                                  &portal_version) < 0)
    portal_version = 1;
  sd_bus_error_free(&error);
  if (portal_version < 2)
    out_wprintf(L":: input: this portal keeps no approval between starts (RemoteDesktop version %u)\n",
                portal_version);
  // Only the portal's own name: other names come and go all the time.
  char rule[256];
  snprintf(rule, sizeof rule,
           "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
           "member='NameOwnerChanged',arg0='%s'",
           PORTAL);
  sd_bus_add_match(bus, &owner_slot, rule, on_owner_changed, nullptr);
  if (start_session(why) != 0) {
    closed_slot = sd_bus_slot_unref(closed_slot);
    owner_slot = sd_bus_slot_unref(owner_slot);
    sd_bus_flush_close_unref(bus);
    bus = nullptr;
    return -1;
  }
  std::thread(watch_bus).detach();
  return 0;
}
