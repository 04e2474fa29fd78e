// Runs a fuzz target over files, for builds without libFuzzer: every argument that names
// a file is one input, a directory gives each file in it; arguments starting with '-'
// (libFuzzer's flags) are passed over, so one command line serves both builds.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int run_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    fprintf(stderr, "cannot read %s\n", p.c_str());
    return -1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A copy of exactly the input's size, so that a read past its end is caught by a sanitizer.
  std::vector<uint8_t> exact(bytes);
  LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
  return 0;
}

int main(int argc, char** argv) {
  int inputs = 0;
  for (int i = 1; i < argc; i++) {
    if (argv[i][0] == '-') continue;
    std::error_code ec;
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p, ec)) {
      for (const auto& e : std::filesystem::directory_iterator(p, ec)) {
        if (!e.is_regular_file()) continue;
        if (run_file(e.path()) != 0) return 1;
        inputs++;
      }
    } else {
      if (run_file(p) != 0) return 1;
      inputs++;
    }
  }
  printf("%d inputs ran\n", inputs);
  return inputs > 0 ? 0 : 1;
}
