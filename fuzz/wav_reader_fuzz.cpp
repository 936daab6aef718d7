// The tool's WAV reader on arbitrary bytes: a clear error or a reading, never a crash.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tools/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  std::FILE* file = fmemopen(const_cast<uint8_t*>(input), size, "rb");
  if (file == nullptr) return 0;
  tenvora::tools::WavReader reader(file);
  tenvora::tools::WavError error;
  if (reader.ReadHeader(&error)) {
    std::vector<uint8_t> buffer(4096);
    while (reader.ReadAudio(buffer.data(), buffer.size()) > 0) {
    }
    reader.ReadTrailer(&error);
    if (reader.Format().channels != 1 && reader.Format().channels != 2) __builtin_trap();
  } else if (error.message.empty()) {
    __builtin_trap();  // a refusal always says why
  }
  std::fclose(file);
  return 0;
}
