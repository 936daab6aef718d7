// The path helpers, written once over the system's separators and drive mark: what each system
// takes for the folder, the name and a name in a folder, roots and drives included.
#include <gtest/gtest.h>

#include <string>

#include "tools/system/file_system.h"

namespace tenvora::tools {
namespace {

struct PathCase {
  const char* path;
  const char* folder;
  const char* name;
};

#if defined(_WIN32)
constexpr PathCase pathCases[] = {
    {"take.wav", ".", "take.wav"},
    {"in\\take.wav", "in", "take.wav"},
    {"in/take.wav", "in", "take.wav"},
    {"a\\b/take.wav", "a\\b", "take.wav"},
    {"\\take.wav", "\\", "take.wav"},
    {"C:\\take.wav", "C:\\", "take.wav"},
    {"C:/take.wav", "C:/", "take.wav"},
    {"C:\\in\\take.wav", "C:\\in", "take.wav"},
    {"in\\", "in", ""},
};
#else
constexpr PathCase pathCases[] = {
    {"take.wav", ".", "take.wav"},
    {"in/take.wav", "in", "take.wav"},
    {"a/b/take.wav", "a/b", "take.wav"},
    {"/take.wav", "/", "take.wav"},
    {"C:/take.wav", "C:", "take.wav"},      // no drives: a folder named "C:"
    {"in\\take.wav", ".", "in\\take.wav"},  // a backslash is part of a name
    {"in/", "in", ""},
};
#endif

TEST(PathsTest, AFolderAndANameSplitAtTheLastSeparator) {
  for (const PathCase& c : pathCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FolderOf(c.path), c.folder);
    EXPECT_EQ(NameOf(c.path), c.name);
  }
}

TEST(PathsTest, ANameInAFolderGetsOneSeparator) {
  struct Case {
    const char* folder;
    const char* joined;
  } cases[] = {
#if defined(_WIN32)
    {"out", "out\\take.wav"},
    {"out\\", "out\\take.wav"},
    {"out/", "out/take.wav"},
    {"C:", "C:take.wav"},
    {"C:\\", "C:\\take.wav"},
    {"", "\\take.wav"},
#else
    {"out", "out/take.wav"},
    {"out/", "out/take.wav"},
    {"/", "/take.wav"},
    {"C:", "C:/take.wav"},
    {"out\\", "out\\/take.wav"},
    {"", "/take.wav"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(PathIn(c.folder, "take.wav"), c.joined);
  }
}

}  // namespace
}  // namespace tenvora::tools
