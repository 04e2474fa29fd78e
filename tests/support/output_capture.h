// Collects everything printed through the output layer while it is in scope: by stream,
// and both streams together in the order they were written.
#pragma once
#include <mutex>
#include <string>
#include "platform/output.h"

struct output_capture {
  struct texts {
    std::mutex mu;
    std::string out, err, all;
  };
  static texts& captured() {
    static texts t;
    return t;
  }
  static void sink(int stream, const char* b, size_t n) {
    texts& t = captured();
    std::lock_guard<std::mutex> g(t.mu);
    (stream == OUT_STDERR ? t.err : t.out).append(b, n);
    t.all.append(b, n);
  }
  output_capture() {
    clear();
    out_set_sink(sink);
  }
  ~output_capture() { out_set_sink(nullptr); }
  output_capture(const output_capture&) = delete;
  output_capture& operator=(const output_capture&) = delete;

  void clear() {
    texts& t = captured();
    std::lock_guard<std::mutex> g(t.mu);
    t.out.clear();
    t.err.clear();
    t.all.clear();
  }
  std::string stdout_text() const { return read(&texts::out); }
  std::string stderr_text() const { return read(&texts::err); }
  std::string text() const { return read(&texts::all); }

 private:
  static std::string read(std::string texts::*which) {
    texts& t = captured();
    std::lock_guard<std::mutex> g(t.mu);
    return t.*which;
  }
};
