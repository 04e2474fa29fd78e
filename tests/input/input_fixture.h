// Tests of the portable input code run against the recording backend.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "app/version_probe.h"
#include "tests/support/backend_record.h"
#include "input/commands.h"
#include "input/input_ops.h"
#include "input/input_state.h"
#include "platform/output.h"

// Console output of the code under test, collected while a test runs.
inline std::string& captured_output() {
  static std::string text;
  return text;
}

inline void capture_sink(int stream, const char* bytes, size_t n) {
  captured_output().append(stream == OUT_STDERR ? "[err]" : "");
  captured_output().append(bytes, n);
}

struct input_test : ::testing::Test {
  input_state_t st;
  input_recorder_t& rec = input_recorder;

  void SetUp() override {
    rec.reset();
    input_backend = &input_ops_record;
    st.init();
    use_mickeys = true;
    windows_6_0_or_later = true;
    windows_6_2_or_later = true;
    captured_output().clear();
    out_set_sink(capture_sink);
  }
  void TearDown() override {
    out_set_sink(nullptr);
    input_backend = &input_ops_log;
  }

  // Runs one message the way the read loop hands it over: writable, NUL after len bytes.
  int32_t run(const std::string& msg, bool print = false, bool print_once = false) {
    std::vector<char> buf(msg.begin(), msg.end());
    buf.push_back(0);
    return run_commands(&st, &print, print_once, buf.data(), (int64_t)msg.size());
  }

  // A top-level window 'top' under the cursor, owned by process 'pid' with image 'path'.
  void window_of(input_window_t top, uint32_t pid, const std::wstring& path) {
    rec.window_at_cursor = top;
    rec.pids[top] = pid;
    rec.paths[pid] = path;
  }
};
