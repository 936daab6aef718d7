/*
 * A table keyed by buffer address and checked against the audio position links each delivered
 * buffer to its original bytes; the lookup tries the address first, then searches by position
 * alone.
 */
#include "tools/graph/original_audio.h"

#include <algorithm>

namespace tenvora::tools {

OriginalAudio::~OriginalAudio() {
  for (auto& entry : entries) ReleaseView(entry.second.view);
}

void OriginalAudio::Put(const void* buffer, uint64_t position, const uint8_t* bytes, size_t length,
                        MappedView* view) {
  std::lock_guard<std::mutex> guard(lock);
  Entry& entry = entries[buffer];
  ReleaseView(entry.view);
  entry.position = position;
  entry.length = length;
  entry.view = view;
  if (view != nullptr) {
    entry.data = bytes;
  } else {
    entry.bytes.assign(bytes, bytes + length);
    // Set after the assign, which may move the vector's storage and leave an earlier pointer
    // stale.
    entry.data = entry.bytes.data();
  }
}

bool OriginalAudio::Find(const void* buffer, uint64_t position, const uint8_t** bytes,
                         size_t* length, std::vector<uint8_t>* copy) {
  std::lock_guard<std::mutex> guard(lock);
  auto found = entries.find(buffer);
  // Buffer addresses are reused, so a match on the address alone could give the bytes of another
  // position.
  if (found != entries.end() && found->second.position == position) {
    *bytes = found->second.data;
    *length = found->second.length;
    return true;
  }
  // A filter that copied the buffer: found by its place in the audio, and copied, since the
  // source may fill its buffer again meanwhile.
  found = std::find_if(entries.begin(), entries.end(),
                       [&](const auto& entry) { return entry.second.position == position; });
  if (found == entries.end()) return false;
  copy->assign(found->second.data, found->second.data + found->second.length);
  *bytes = copy->data();
  *length = copy->size();
  return true;
}

}  // namespace tenvora::tools
