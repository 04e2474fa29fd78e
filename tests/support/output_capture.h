// Collects everything printed through the output layer while it is in scope, by stream.
#pragma once
#include <mutex>
#include <string>
#include "platform/output.h"

struct output_capture {
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::string& out() {
    static std::string s;
    return s;
  }
  static std::string& err() {
    static std::string s;
    return s;
  }
  static void sink(int stream, const char* b, size_t n) {
    std::lock_guard<std::mutex> g(mu());
    (stream == OUT_STDERR ? err() : out()).append(b, n);
  }
  output_capture() {
    out().clear();
    err().clear();
    out_set_sink(sink);
  }
  ~output_capture() { out_set_sink(nullptr); }
  std::string stdout_text() {
    std::lock_guard<std::mutex> g(mu());
    return out();
  }
  std::string stderr_text() {
    std::lock_guard<std::mutex> g(mu());
    return err();
  }
};
