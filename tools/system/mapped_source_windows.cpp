// MappedFileSource's system part on Windows: a file-mapping object and copy-on-write views
// (FILE_MAP_COPY), which the 32-bit build maps a window at a time like any other.
#include <cerrno>
#include <new>

#include "platform/win32_files.h"
#include "tools/system/mapped_source.h"

namespace tenvora::tools {

namespace {

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

bool MappedFileSource::OpenFile(const std::string& path, uint64_t* fileSize) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  LONGLONG length = 0;
  if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK ||
      !GetFileSizeEx(file, &length)) {
    code = file == INVALID_HANDLE_VALUE ? ENOENT : EINVAL;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return false;
  }
  // An empty file cannot be mapped, and needs no mapping.
  HANDLE map =
      length == 0 ? nullptr : CreateFileMappingA(file, nullptr, PAGE_WRITECOPY, 0, 0, nullptr);
  if (length != 0 && map == nullptr) {
    code = EIO;
    CloseHandle(file);
    return false;
  }
  handle = reinterpret_cast<intptr_t>(file);
  mapping = reinterpret_cast<intptr_t>(map);
  *fileSize = uint64_t(length);
  return true;
}

void MappedFileSource::CloseFile() {
  if (mapping != -1 && mapping != 0) CloseHandle(AsHandle(mapping));
  if (handle != -1) CloseHandle(AsHandle(handle));
  mapping = handle = -1;
}

MappedView* MappedFileSource::MapView(uint64_t offset, size_t length) {
  auto* view = new (std::nothrow) MappedView;
  void* base = view == nullptr ? nullptr
                               : MapViewOfFile(AsHandle(mapping), FILE_MAP_COPY,
                                               DWORD(offset >> 32), DWORD(offset), length);
  if (base == nullptr) {
    code = view == nullptr ? ENOMEM : EIO;
    delete view;
    return nullptr;
  }
  view->base = static_cast<const uint8_t*>(base);
  view->offset = offset;
  view->length = length;
  return view;
}

void UnmapView(MappedView* view) {
  UnmapViewOfFile(view->base);
  delete view;
}

}  // namespace tenvora::tools

namespace tenvora::tools {

// A mapped file cannot be shortened on Windows: no page is ever lost.
// Windows fills a mapped view's pages as they are read, in runs of its own.
bool MappedFileSource::Populate(MappedView* view, size_t end) {
  view->populated = end;
  return true;
}

bool MappedFileSource::PagesLost() const { return false; }

bool MappedFileSource::Changed() const {
  LONGLONG length = 0;
  return handle != -1 && (!GetFileSizeEx(AsHandle(handle), &length) || uint64_t(length) != size);
}

}  // namespace tenvora::tools
