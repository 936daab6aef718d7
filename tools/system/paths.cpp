// The path helpers, once for every system: only the separators and the drive mark differ.
#include "tools/system/file_system.h"

namespace tenvora::tools {

namespace {

size_t LastSeparator(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (PathSeparator(path[i - 1])) return i - 1;
  }
  return std::string::npos;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const size_t slash = LastSeparator(path);
  if (slash == std::string::npos) return ".";
  // A root keeps its separator: "/a" gives "/", where a cut at 0 would leave an empty string, and
  // "C:\a" gives "C:\", since "C:" alone means the current folder of that drive.
  const bool root = slash == 0 || (slash == 2 && DriveMark(path[1]));
  return path.substr(0, root ? slash + 1 : slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string PathIn(const std::string& folder, const std::string& name) {
  // Nothing is put after a drive mark: "C:" and "a" join as "C:a", still relative to that drive's
  // current folder.
  const bool separated =
      !folder.empty() && (PathSeparator(folder.back()) || DriveMark(folder.back()));
  return folder + (separated ? std::string() : std::string(1, PreferredSeparator())) + name;
}

}  // namespace tenvora::tools
