#include "input/commands.h"
#include <string.h>
#include "input/held_input.h"
#include "input/input_ops.h"
#include "input/mul_div.h"
#include "input/profiles.h"
#include "input/text_decode.h"
#include "platform/output.h"

bool use_mickeys = true;

// The reader takes its task's input state for each message; only the release at exit
// competes for it, and that holds it for a moment.
static const uint32_t HOLD_WAIT_MS = 2000;

namespace {

enum command_id {
  CMD_DOWN,
  CMD_KEY,
  CMD_KEYDOWN,
  CMD_KEYUP,
  CMD_SCROLL,
  CMD_TEXT,
  CMD_TOUCHMOVE,
  CMD_UP,
  CMD_ZOOM,
  CMD_NONE
};

struct command_word_t {
  const char* word;
  command_id id;
};

// Kept in byte order for the halving search.
const command_word_t command_table[] = {
    {"down", CMD_DOWN},     {"key", CMD_KEY},   {"keydown", CMD_KEYDOWN},
    {"keyup", CMD_KEYUP},   {"scroll", CMD_SCROLL}, {"text", CMD_TEXT},
    {"touchmove", CMD_TOUCHMOVE}, {"up", CMD_UP}, {"zoom", CMD_ZOOM},
};

command_id find_command(const char* word) {
  size_t lo = 0, hi = sizeof command_table / sizeof command_table[0];
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int c = strcmp(word, command_table[mid].word);
    if (c == 0) return command_table[mid].id;
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return CMD_NONE;
}

bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

uint32_t button_flag(char letter, bool down) {
  switch (letter) {
    case 'L': return down ? MOUSE_LEFT_DOWN : MOUSE_LEFT_UP;
    case 'M': return down ? MOUSE_MIDDLE_DOWN : MOUSE_MIDDLE_UP;
    case 'R': return down ? MOUSE_RIGHT_DOWN : MOUSE_RIGHT_UP;
    case 'X': return down ? MOUSE_X_DOWN : MOUSE_X_UP;
    default: return 0;
  }
}

// One coordinate of relative motion: more than 100 pixels past an edge wraps to the
// opposite edge; inside that margin the value stands and the desktop clamps it.
// Sums are taken in 64 bits so that a huge distance cannot wrap around.
int32_t wrap_coordinate(int32_t pos, int32_t delta, int32_t low, int32_t size) {
  int64_t high = (int64_t)low + size;
  int64_t n = (int64_t)pos + delta;
  if (n < (int64_t)low - 100) n = high;
  if (n > high + 100) n = low;
  if (n > INT32_MAX) n = INT32_MAX;
  if (n < INT32_MIN) n = INT32_MIN;
  return (int32_t)n;
}

void touchmove(input_state_t* st, int32_t dx, int32_t dy) {
  const input_ops_t* in = input_backend;
  if (in->unanswered & INPUT_QUERY_CURSOR) {
    // The cursor cannot be read: the motion goes as it came, and the desktop keeps
    // the cursor on its screens.
    in->mouse_event(st, MOUSE_MOVE, dx, dy, 0);
    return;
  }
  int32_t left = in->get_system_metrics(st, METRIC_VIRTUAL_LEFT);
  int32_t top = in->get_system_metrics(st, METRIC_VIRTUAL_TOP);
  int32_t width = in->get_system_metrics(st, METRIC_VIRTUAL_WIDTH);
  int32_t height = in->get_system_metrics(st, METRIC_VIRTUAL_HEIGHT);
  input_point_t pt;
  if (in->get_cursor_pos(st, &pt) != 0) pt = {0, 0};
  int32_t nx = wrap_coordinate(pt.x, dx, left, width);
  int32_t ny = wrap_coordinate(pt.y, dy, top, height);
  if (use_mickeys) {
    int32_t wp = in->get_system_metrics(st, METRIC_PRIMARY_WIDTH);
    int32_t hp = in->get_system_metrics(st, METRIC_PRIMARY_HEIGHT);
    in->mouse_event(st, MOUSE_MOVE | MOUSE_ABSOLUTE, mul_div(65536, nx, wp), mul_div(65536, ny, hp), 0);
  } else {
    in->set_cursor_pos(st, nx, ny);
    in->mouse_event(st, MOUSE_MOVE, 0, 0, 0);
  }
}

void zoom(input_state_t* st, int32_t n) {
  const input_ops_t* in = input_backend;
  track_window(st);
  in->key_event(st, st->vk_zoom, 0);
  in->mouse_event(st, MOUSE_WHEEL, 0, 0, n);
  in->mouse_event(st, MOUSE_WHEEL, 0, 0, 0);
  in->key_event(st, st->vk_zoom, KEY_UP);
}

// The argument of a word that takes the rest of its command: up to the next separator
// (a line feed, or a comma followed by a space, a line feed or the message end), a NUL
// or the message end.
char* argument_end(char* arg, char* end) {
  char* p = arg;
  while (p < end && *p && *p != '\n') {
    if (*p == ',' && (p + 1 >= end || p[1] == ' ' || p[1] == '\n')) break;
    p++;
  }
  return p;
}

// The keys of "ctrl+shift+Escape" in order; 0 when a name is unknown or there are too many.
size_t read_combination(const char* name, const char* name_end, key_id_t* keys, size_t cap) {
  size_t n = 0;
  for (const char* part = name;;) {
    const char* plus = part;
    while (plus < name_end && *plus != '+') plus++;
    key_id_t key = key_by_name(part, (size_t)(plus - part));
    if (key == KEYID_NONE || n == cap) return 0;
    keys[n++] = key;
    if (plus == name_end) return n;
    part = plus + 1;
  }
}

// Trailing spaces and carriage returns are not part of a key name.
char* trim_name_end(char* name, char* name_end) {
  while (name_end > name && (name_end[-1] == ' ' || name_end[-1] == '\r')) name_end--;
  return name_end;
}

// Modifiers and keys pressed in order, released in reverse order. A key the connection
// holds by "keydown" is already down and stays so.
void key_combination(input_state_t* st, char* name, char* name_end) {
  enum { COMBINATION_MAX = 8 };
  key_id_t keys[COMBINATION_MAX];
  size_t n = read_combination(name, trim_name_end(name, name_end), keys, COMBINATION_MAX);
  bool pressed[COMBINATION_MAX] = {};
  const input_ops_t* in = input_backend;
  for (size_t i = 0; i < n; i++) {
    bool again = held_key(st, keys[i]);
    for (size_t k = 0; k < i; k++) again = again || keys[k] == keys[i];
    if (again) continue;
    in->named_key_event(st, keys[i], 0);
    pressed[i] = true;
  }
  for (size_t i = n; i-- > 0;)
    if (pressed[i]) in->named_key_event(st, keys[i], KEY_UP);
}

void key_hold(input_state_t* st, char* name, char* name_end, bool down) {
  key_id_t key = key_by_name(name, (size_t)(trim_name_end(name, name_end) - name));
  if (key == KEYID_NONE) return;
  if (down) {
    // A key already held is pressed again, as a held key repeats; one the record
    // cannot take is not pressed at all, so that nothing is held unrecorded.
    if (!held_key_add(st, key)) return;
    input_backend->named_key_event(st, key, 0);
  } else if (held_key(st, key)) {
    input_backend->named_key_event(st, key, KEY_UP);
    held_key_remove(st, key);
  }
}

void tap(input_state_t* st, key_id_t key) {
  input_backend->named_key_event(st, key, 0);
  input_backend->named_key_event(st, key, KEY_UP);
}

// Types the decoded text; *left counts down the characters the message may still type.
void type_text(input_state_t* st, char* text, char* text_end, uint32_t* left) {
  size_t n = percent_decode(text, (size_t)(text_end - text));
  const uint8_t* p = (const uint8_t*)text;
  const uint8_t* const end = p + n;
  while (p < end && *left > 0) {
    uint32_t cp;
    p += utf8_next(p, (size_t)(end - p), &cp);
    if (cp == NOT_A_CODE_POINT) continue;
    if (cp == '\n') {
      tap(st, KEYID_ENTER);
    } else if (cp == '\t') {
      tap(st, KEYID_TAB);
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      continue;  // other controls, carriage return included, are not typed
    } else {
      input_backend->type_code_point(st, cp);
    }
    (*left)--;
  }
}

}  // namespace

int32_t read_number(const char* p) {
  while (is_white(*p)) p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    if (v <= (int64_t)INT32_MAX + 1) v = v * 10 + (*p - '0');
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return (int32_t)v;
}

int32_t run_commands(input_state_t* st, bool* print, bool print_once, char* msg, int64_t len) {
  if (*print) {
    if (print_once) *print = false;
    if (len > 64) out_wprintf(L"... (truncated)\n");
  }
  input_hold_t hold(st, HOLD_WAIT_MS);
  if (!hold.taken || input_stopped()) return 0;
  const input_ops_t* in = input_backend;
  uint32_t text_left = TEXT_MAX_PER_MESSAGE;
  char* const end = msg + len;  // the terminating NUL
  char* pos = msg;
  for (;;) {
    char* space = pos;
    while (*space && *space != ' ') space++;
    if (*space != ' ') return -1;
    *space = 0;
    command_id id = find_command(pos);
    char* arg = space + 1;
    if (arg >= end) return 0;

    char* scan = arg + 1;
    switch (id) {
      case CMD_DOWN:
      case CMD_UP: {
        uint32_t flag = button_flag(*arg, id == CMD_DOWN);
        if (!flag) break;
        in->mouse_event(st, flag, 0, 0, 0);
        if (id == CMD_DOWN)
          held_button_pressed(st, flag);
        else
          held_button_released(st, flag);
        break;
      }
      case CMD_KEY:
      case CMD_KEYDOWN:
      case CMD_KEYUP:
      case CMD_TEXT: {
        char* arg_end = argument_end(arg, end);
        if (id == CMD_KEY)
          key_combination(st, arg, arg_end);
        else if (id == CMD_TEXT)
          type_text(st, arg, arg_end, &text_left);
        else
          key_hold(st, arg, arg_end, id == CMD_KEYDOWN);
        scan = arg_end;
        break;
      }
      case CMD_ZOOM:
        zoom(st, read_number(arg));
        break;
      case CMD_SCROLL:
      case CMD_TOUCHMOVE: {
        char* comma = arg + 1;
        while (comma < end && *comma != ',') comma++;
        if (comma >= end) return 0;
        char* second = comma + 1;
        if (second >= end) return 0;
        int32_t a = read_number(arg);
        int32_t b = read_number(second);
        if (id == CMD_SCROLL)
          scroll(st, a, b);
        else
          touchmove(st, a, b);
        scan = second + 1;
        break;
      }
      case CMD_NONE:
        break;
    }

    // The next command follows a line feed, or a comma with a space or line feed after it.
    while (scan < end) {
      if (*scan == '\n') break;
      if (*scan == ',') {
        if (scan + 1 >= end) {
          scan = end;
          break;
        }
        if (scan[1] == ' ' || scan[1] == '\n') {
          scan++;
          break;
        }
        scan += 2;
        continue;
      }
      scan++;
    }
    if (scan >= end) return 0;
    scan++;
    while (scan < end && *scan == ' ') scan++;
    if (scan >= end || *scan == 0) return 0;
    pos = scan;
  }
}
