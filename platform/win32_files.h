// Win32 file, console and process services tenvora-gate calls on Windows (kernel32): writing
// a file beside its final name, replacing that name, and stopping on a console control event.
// Windows only; runtime/ has no stand-in for them.
#pragma once

#include "platform/win32.h"

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_READ_ATTRIBUTES = 0x80;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_TYPE_DISK = 1;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD STD_INPUT_HANDLE = DWORD(-10);
constexpr DWORD STD_OUTPUT_HANDLE = DWORD(-11);
constexpr DWORD STD_ERROR_HANDLE = DWORD(-12);
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_NOACCESS = 998;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_NO_DATA = 232;

// Mapping a file copy-on-write: the pages are private to the view, and writable.
constexpr DWORD PAGE_WRITECOPY = 0x08;
constexpr DWORD FILE_MAP_COPY = 0x0001;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(LONG_PTR(-1));

using PHANDLER_ROUTINE = BOOL(WINAPI*)(DWORD controlType);

// Block cloning: FSCTL_DUPLICATE_EXTENTS_TO_FILE (CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 209,
// METHOD_BUFFERED, FILE_WRITE_ACCESS)) on a volume whose flags include block refcounting.
constexpr DWORD FSCTL_DUPLICATE_EXTENTS_TO_FILE = 0x00098344;
constexpr DWORD FILE_SUPPORTS_BLOCK_REFCOUNTING = 0x08000000;
constexpr int FileCompressionInfo = 8;  // FILE_INFO_BY_HANDLE_CLASS
struct DUPLICATE_EXTENTS_DATA {
  HANDLE FileHandle;  // the source
  LONGLONG SourceFileOffset;
  LONGLONG TargetFileOffset;
  LONGLONG ByteCount;
};
struct FILE_COMPRESSION_INFO {
  LONGLONG CompressedFileSize;
  uint16_t CompressionFormat;
  uint8_t CompressionUnitShift, ChunkShift, ClusterShift;
  uint8_t Reserved[3];
};
// For reads at an offset: the offset in two halves where the union's pointer would be.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    } position;
    void* Pointer;
  };
  HANDLE hEvent;
};
static_assert(sizeof(DUPLICATE_EXTENTS_DATA) == 32, "the record's layout on both targets");
static_assert(sizeof(FILE_COMPRESSION_INFO) == 16, "the record's layout on both targets");
static_assert(sizeof(OVERLAPPED) == (sizeof(void*) == 8 ? 32 : 20),
              "the record's layout on both targets");

extern "C" {
PLATFORM_IMPORT HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, void* security,
                                          DWORD disposition, DWORD flags, HANDLE templateFile);
PLATFORM_IMPORT BOOL WINAPI WriteFile(HANDLE file, const void* bytes, DWORD length, DWORD* written,
                                      void* overlapped);
// The distance is a LARGE_INTEGER passed by value: 8 bytes, as a LONGLONG.
PLATFORM_IMPORT BOOL WINAPI SetFilePointerEx(HANDLE file, LONGLONG distance, LONGLONG* position,
                                             DWORD method);
PLATFORM_IMPORT BOOL WINAPI GetFileSizeEx(HANDLE file, LONGLONG* size);
PLATFORM_IMPORT BOOL WINAPI FlushFileBuffers(HANDLE file);
// The maximum size and the view's offset are 64-bit values passed as high and low halves.
PLATFORM_IMPORT HANDLE WINAPI CreateFileMappingA(HANDLE file, void* security, DWORD protection,
                                                 DWORD maximumHigh, DWORD maximumLow, LPCSTR name);
PLATFORM_IMPORT void* WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh,
                                           DWORD offsetLow, size_t length);
PLATFORM_IMPORT BOOL WINAPI UnmapViewOfFile(const void* base);
PLATFORM_IMPORT BOOL WINAPI CloseHandle(HANDLE object);
PLATFORM_IMPORT DWORD WINAPI GetFileType(HANDLE file);
PLATFORM_IMPORT DWORD WINAPI GetFileAttributesA(LPCSTR name);
PLATFORM_IMPORT HANDLE WINAPI GetStdHandle(DWORD which);
PLATFORM_IMPORT BOOL WINAPI MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
PLATFORM_IMPORT BOOL WINAPI DeleteFileA(LPCSTR name);
// Puts `replacement` in place of `replaced`, which keeps its owner, ACL and attributes.
PLATFORM_IMPORT BOOL WINAPI ReplaceFileA(LPCSTR replaced, LPCSTR replacement, LPCSTR backup,
                                         DWORD flags, void* exclude, void* reserved);
PLATFORM_IMPORT BOOL WINAPI SetFileAttributesA(LPCSTR name, DWORD attributes);
PLATFORM_IMPORT DWORD WINAPI GetFullPathNameA(LPCSTR name, DWORD capacity, LPSTR buffer,
                                              LPSTR* namePart);
PLATFORM_IMPORT DWORD WINAPI GetCurrentProcessId();
PLATFORM_IMPORT BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);
PLATFORM_IMPORT DWORD WINAPI FormatMessageA(DWORD flags, const void* source, DWORD message,
                                            DWORD language, LPSTR buffer, DWORD capacity,
                                            void* arguments);
[[noreturn]] PLATFORM_IMPORT void WINAPI ExitProcess(UINT code);
PLATFORM_IMPORT BOOL WINAPI ReadFile(HANDLE file, void* bytes, DWORD length, DWORD* read,
                                     OVERLAPPED* overlapped);
PLATFORM_IMPORT BOOL WINAPI SetEndOfFile(HANDLE file);
PLATFORM_IMPORT BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inLength,
                                            void* out, DWORD outLength, DWORD* returned,
                                            OVERLAPPED* overlapped);
PLATFORM_IMPORT BOOL WINAPI GetVolumeInformationByHandleW(HANDLE file, WCHAR* name, DWORD nameSize,
                                                          DWORD* serial, DWORD* componentLength,
                                                          DWORD* flags, WCHAR* systemName,
                                                          DWORD systemNameSize);
PLATFORM_IMPORT BOOL WINAPI GetFileInformationByHandleEx(HANDLE file, int infoClass, void* info,
                                                         DWORD size);
}
