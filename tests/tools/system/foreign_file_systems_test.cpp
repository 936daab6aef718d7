// tenvora-gate on the file systems of memory cards and Windows drives, as Linux mounts them
// through FUSE: FAT (fusefat), exFAT (exfat-fuse) and NTFS (ntfs-3g). They keep no Unix
// permissions, and some refuse to be asked for them (fusefat answers ENOSYS to a chmod), yet a
// recorder's card is where many takes are trimmed. Each run there must give the bytes it gives
// on the test's own folder, and leave nothing of its own behind. Root, /dev/fuse and the
// file system's tools are needed (scripts/setup installs them); a kind that cannot be mounted
// here is skipped with the reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/tool_folder.h"

namespace {

namespace fs = std::filesystem;
using tenvora::testing_support::ToolFolderTest;
using tenvora::testing_support::ToolRun;

struct ForeignKind {
  const char* name;
  const char* tool;   // the program that must be there
  const char* mount;  // makes the image and mounts it at mnt, in the test's folder
};

const ForeignKind kinds[] = {
    {"FAT", "fusefat",
     "truncate -s 64M card.img && mkfs.vfat card.img && fusefat -o rw+ card.img mnt"},
    {"exFAT", "mount.exfat-fuse",
     "truncate -s 64M card.img && mkfs.exfat card.img && losetup -f --show card.img >loop.txt "
     "&& mount.exfat-fuse \"$(cat loop.txt)\" mnt"},
    {"NTFS", "ntfs-3g",
     "truncate -s 64M card.img && mkntfs -F -q -Q card.img && ntfs-3g card.img mnt"},
};

class ForeignFileSystemTest : public ToolFolderTest,
                              public testing::WithParamInterface<ForeignKind> {
 protected:
  void SetUp() override {
    ToolFolderTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "mounting an image needs root";
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse";
    if (Shell(std::string("command -v ") + GetParam().tool + " >/dev/null") != 0) {
      GTEST_SKIP() << "no " << GetParam().tool << " (scripts/setup installs it)";
    }
    fs::create_directories(dir / "mnt");
    if (Shell(std::string("{ ") + GetParam().mount + "; } >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << GetParam().name << " cannot be mounted here";
    }
    mounted = true;
  }
  void TearDown() override {
    if (mounted) Shell("umount mnt; [ ! -f loop.txt ] || losetup -d \"$(cat loop.txt)\"");
    ToolFolderTest::TearDown();
  }

  bool mounted = false;
};

TEST_P(ForeignFileSystemTest, TrimsThereAsOnItsOwnFolder) {
  ASSERT_EQ(Shell("sox -q -n -r 44100 -c 2 -b 16 lead.wav synth 0.5 whitenoise vol 0.002 && "
                  "sox -q -n -r 44100 -c 2 -b 16 tone.wav synth 1 sine 440 vol 0.5 && "
                  "sox -q lead.wav tone.wav take.wav && "
                  "sox -q -n -r 44100 -c 2 -b 16 quiet.wav synth 1 whitenoise vol 0.001"),
            0);
  ToolRun run = Tool("-q take.wav reference.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  const Bytes reference = Read("reference.wav");

  run = Tool("-q take.wav mnt/new.wav");
  EXPECT_EQ(run.status, 0) << "a new OUT: " << run.err;
  EXPECT_EQ(Read("mnt/new.wav"), reference) << "a new OUT";

  Write("mnt/old.wav", Bytes(1000, 7));
  run = Tool("-q take.wav mnt/old.wav");
  EXPECT_EQ(run.status, 0) << "over an OUT: " << run.err;
  EXPECT_EQ(Read("mnt/old.wav"), reference) << "over an OUT";

  Write("mnt/card.wav", Read("take.wav"));
  run = Tool("-q --in-place mnt/card.wav");
  EXPECT_EQ(run.status, 0) << "in place: " << run.err;
  EXPECT_EQ(Read("mnt/card.wav"), reference) << "in place";

  fs::create_directories(dir / "mnt" / "trimmed");
  run = Tool("-q -o mnt/trimmed take.wav");
  EXPECT_EQ(run.status, 0) << "into a folder: " << run.err;
  EXPECT_EQ(Read("mnt/trimmed/take.wav"), reference) << "into a folder";

  // A take with no sound in it is left as it was.
  const Bytes quiet = Read("quiet.wav");
  Write("mnt/quiet.wav", quiet);
  EXPECT_NE(Tool("-q --in-place mnt/quiet.wav").status, 0);
  EXPECT_EQ(Read("mnt/quiet.wav"), quiet);

  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "mnt")) {
    names.push_back(fs::relative(entry.path(), dir / "mnt").string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"card.wav", "new.wav", "old.wav", "quiet.wav",
                                             "trimmed", "trimmed/take.wav"}))
      << "nothing of the tool's own is left";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ForeignFileSystemTest, testing::ValuesIn(kinds),
                         [](const testing::TestParamInfo<ForeignKind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
