// The output file's policy on a real file system, with a fault seam over the system's calls:
// each call can be made to fail, and the calls are recorded in order, so the error paths and
// the order of the commit (bytes, attributes, sync, close, then the rename) are tested
// directly, never by timing.
#include "tools/io/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/forwarding_files.h"
#include "tests/support/scratch_folder.h"
#include "tools/system/stop_signals.h"

namespace {

namespace fs = std::filesystem;
using tenvora::testing_support::ForwardingFiles;
using tenvora::testing_support::ScratchFolderTest;
using tenvora::tools::FileFacts;
using tenvora::tools::FileHandle;
using tenvora::tools::FileSystem;
using tenvora::tools::OutputFile;
using tenvora::tools::SystemFiles;
using Bytes = std::vector<uint8_t>;

// The system's calls, recorded by name, with `failing` made to fail with `code`.
class FaultyFiles final : public ForwardingFiles {
 public:
  std::string failing, failingToo;  // both fail with `code`
  int code = EIO;
  std::vector<std::string> calls;
  std::vector<size_t> writes;            // the length of each Write
  bool namedDurably = false;             // by LinkAs or Replace, the last of them called
  std::function<void()> beforeLinkAs;    // another program at work just before LinkAs
  std::function<void()> beforeReplace;   // and just before Replace
  std::function<void()> afterLink;       // what happens as the temporary file is named
  std::function<void()> afterCopyRange;  // what happens while a copy is under way

  int Write(FileHandle file, const void* bytes, size_t length) override {
    writes.push_back(length);
    return ForwardingFiles::Write(file, bytes, length);
  }
  int Link(FileHandle file, const std::string& folder, std::string* temporary) override {
    const int answer = ForwardingFiles::Link(file, folder, temporary);
    if (afterLink) afterLink();
    return answer;
  }
  int LinkAs(FileHandle file, const std::string& target, bool durable) override {
    if (beforeLinkAs) beforeLinkAs();
    namedDurably = durable;
    return ForwardingFiles::LinkAs(file, target, durable);
  }
  int Close(FileHandle file) override {
    // A failing close still closes: the descriptor is gone either way.
    const int done = real.Close(file);
    const int fault = Before("Close");
    return fault != 0 ? fault : done;
  }
  int CopyRange(FileHandle from, uint64_t offset, FileHandle to, uint64_t length,
                uint64_t* copied) override {
    *copied = 0;
    const int answer = ForwardingFiles::CopyRange(from, offset, to, length, copied);
    if (afterCopyRange) afterCopyRange();
    return answer;
  }
  int Replace(const std::string& temporary, const std::string& target, bool exists,
              bool durable) override {
    if (beforeReplace) beforeReplace();
    namedDurably = durable;
    return ForwardingFiles::Replace(temporary, target, exists, durable);
  }

  // Where `name` was first called; calls.size() when it never was.
  size_t First(const std::string& name) const {
    return size_t(std::find(calls.begin(), calls.end(), name) - calls.begin());
  }
  size_t Last(const std::string& name) const {
    const auto at = std::find(calls.rbegin(), calls.rend(), name);
    return at == calls.rend() ? calls.size() : size_t(calls.rend() - at) - 1;
  }

 private:
  int Before(const char* name) override {
    calls.push_back(name);
    return failing == name || failingToo == name ? code : 0;
  }
};

class OutputFileTest : public ScratchFolderTest {
 protected:
  // Writes `text` to `name` through an OutputFile on `files`; the commit's answer.
  bool WriteThrough(FileSystem& files, const std::string& name, const std::string& text,
                    bool force = false, std::string* error = nullptr) const {
    OutputFile file(files);
    const bool done =
        file.Open(Path(name), force) && file.Write(text.data(), text.size()) && file.Commit();
    if (error != nullptr) *error = file.Error();
    return done;
  }
  // Runs `body` in a child process, which keeps what it changes of the process; its exit
  // status.
  static int InAChild(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }
  // Runs `body` in a child process as the user and group `nobody` (65534); its exit status.
  static int AsNobody(const std::function<int()>& body) {
    return InAChild([&] { return ::setgid(65534) != 0 || ::setuid(65534) != 0 ? 77 : body(); });
  }
};

TEST_F(OutputFileTest, EveryFailingStepOfTheCommitLeavesOutAsItWasAndNothingBehind) {
  for (const char* step : {"Write", "KeepAttributes", "Sync", "Link", "Close", "Replace"}) {
    SCOPED_TRACE(step);
    Put("out.wav", "old");
    FaultyFiles files;
    files.failing = step;
    files.code = EIO;
    std::string error;
    EXPECT_FALSE(WriteThrough(files, "out.wav", "new bytes", false, &error));
    if (files.First(step) == files.calls.size()) continue;  // never called here (no O_TMPFILE)
    EXPECT_EQ(error, std::strerror(EIO));
    EXPECT_EQ(Text("out.wav"), "old");
    EXPECT_EQ(Listing(), std::vector<std::string>{"out.wav"}) << "no temporary file left";
    EXPECT_EQ(files.First("Replace") == files.calls.size(), std::string(step) != "Replace")
        << "nothing replaces OUT after a failed step";
  }
  // A new OUT: a failure before or while it is named, or of the close after, leaves no file.
  for (const char* step : {"Write", "KeepAttributes", "Sync", "LinkAs", "Close"}) {
    SCOPED_TRACE(std::string("new OUT, ") + step);
    fs::remove(Path("out.wav"));
    FaultyFiles files;
    files.failing = step;
    OutputFile file(files);
    ASSERT_TRUE(file.Open(Path("out.wav")));
    file.SyncAlways();  // so that Sync is one of the steps
    EXPECT_FALSE(file.Write("new bytes", 9) && file.Commit());
    file.Abandon();
    ASSERT_LT(files.First(step), files.calls.size());
    EXPECT_EQ(file.Error(), std::strerror(EIO));
    EXPECT_EQ(Listing(), std::vector<std::string>{}) << "nothing left, not even a name";
  }
}

// A new OUT is named in one step, with no temporary name and no rename; where another program
// makes OUT in the meantime, that file is replaced as any existing OUT is, synced first.
TEST_F(OutputFileTest, ANewOutputTakesItsNameInOneStepUnlessAnotherFileTookIt) {
  {
    FaultyFiles files;
    ASSERT_TRUE(WriteThrough(files, "out.wav", "new"));
    EXPECT_EQ(Text("out.wav"), "new");
    EXPECT_LT(files.First("LinkAs"), files.calls.size());
    EXPECT_EQ(files.First("Link"), files.calls.size());
    EXPECT_EQ(files.First("Replace"), files.calls.size());
    EXPECT_EQ(files.First("Sync"), files.calls.size());
    // Resolve found nothing there and LinkAs takes only a free name: no other look at it,
    // which many files made in one folder at once would each wait on.
    EXPECT_EQ(files.First("Inspect"), files.calls.size());
    struct stat status;
    ASSERT_EQ(::stat(Path("out.wav").c_str(), &status), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask) << "a new file's permissions";
  }
  fs::remove(Path("out.wav"));
  FaultyFiles files;
  files.beforeLinkAs = [&] { Put("out.wav", "theirs"); };
  ASSERT_TRUE(WriteThrough(files, "out.wav", "new"));
  EXPECT_EQ(Text("out.wav"), "new");
  EXPECT_EQ(Listing(), std::vector<std::string>{"out.wav"});
  const size_t replace = files.First("Replace");
  ASSERT_LT(replace, files.calls.size());
  EXPECT_LT(files.Last("Sync"), replace);
  EXPECT_GT(files.Last("Sync"), files.First("LinkAs"));
}

TEST_F(OutputFileTest, TheRenameComesOnlyAfterTheAttributesTheSyncAndTheClose) {
  Put("out.wav", "old");
  FaultyFiles files;
  ASSERT_TRUE(WriteThrough(files, "out.wav", "new"));
  EXPECT_EQ(Text("out.wav"), "new");
  const size_t replace = files.First("Replace");
  ASSERT_LT(replace, files.calls.size());
  for (const char* before : {"Write", "KeepAttributes", "Sync", "Close"}) {
    SCOPED_TRACE(before);
    EXPECT_LT(files.Last(before), replace);
  }
  EXPECT_LT(files.Last("Write"), files.First("Sync"));
  EXPECT_EQ(Listing(), std::vector<std::string>{"out.wav"});
}

// A crash before the rename can lose only a file that is replaced: a new OUT (its input still
// there) is not synced unless asked for, a replaced one always is, before its rename. The name
// is forced to the disk only when asked for: without it a crash leaves the old file, whole.
TEST_F(OutputFileTest, OnlyAReplacedFileOrOneAskedForIsForcedToTheDisk) {
  struct Case {
    const char* name;
    bool exists, syncAlways, synced, nameForced;
  } cases[] = {
      {"new OUT", false, false, false, false},
      {"new OUT, --sync", false, true, true, true},
      {"replacing OUT", true, false, true, false},
      {"replacing OUT, --sync", true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Path("out.wav"));
    if (c.exists) Put("out.wav", "old");
    FaultyFiles files;
    OutputFile file(files);
    ASSERT_TRUE(file.Open(Path("out.wav")));
    if (c.syncAlways) file.SyncAlways();
    ASSERT_TRUE(file.Write("new", 3));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(Text("out.wav"), "new");
    const size_t sync = files.First("Sync");
    EXPECT_EQ(sync < files.calls.size(), c.synced);
    const size_t named = std::min(files.First("Replace"), files.First("LinkAs"));
    ASSERT_LT(named, files.calls.size());
    if (c.synced) {
      EXPECT_LT(sync, named);
    }
    EXPECT_EQ(files.namedDurably, c.nameForced) << "the new name forced to the disk";
  }
}

TEST_F(OutputFileTest, ALargeDirectWriteFollowsTheBufferedBytesBeforeIt) {
  FaultyFiles files;
  OutputFile file(files);
  ASSERT_TRUE(file.Open(Path("out.wav")));
  const std::string header(44, 'h'), audio(500000, 'a'), tail(8, 't');
  ASSERT_TRUE(file.Write(header.data(), header.size()));
  ASSERT_TRUE(file.Write(audio.data(), audio.size()));
  ASSERT_TRUE(file.Write(tail.data(), tail.size()));
  ASSERT_TRUE(file.Rewrite(4, "SIZE", 4));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(files.writes, (std::vector<size_t>{44, 500000, 8}));
  std::string expected = header + audio + tail;
  expected.replace(4, 4, "SIZE");
  EXPECT_EQ(Text("out.wav"), expected);
}

TEST_F(OutputFileTest, TheResultHasNoNameUntilItIsCommitted) {
  OutputFile file;
  ASSERT_TRUE(file.Open(Path("out.wav")));
  ASSERT_TRUE(file.Write("x", 1));
  // A process killed now leaves nothing (a named temporary is the fallback on file systems
  // that refuse unnamed ones; the test's own folder is not one of them).
  EXPECT_EQ(Listing(), std::vector<std::string>{});
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Listing(), std::vector<std::string>{"out.wav"});
}

TEST_F(OutputFileTest, WhereUnnamedFilesAreRefusedANamedOneServesAndIsCleanedUp) {
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "abandoned");
    Put("out.wav", "old");
    FaultyFiles files;
    files.failing = "CreateUnnamed";
    files.code = EOPNOTSUPP;  // as a file system without O_TMPFILE answers
    {
      OutputFile file(files);
      ASSERT_TRUE(file.Open(Path("out.wav")));
      ASSERT_TRUE(file.Write("new", 3));
      const auto names = Listing();
      ASSERT_EQ(names.size(), 2u);
      EXPECT_EQ(names[0].rfind(".tenvora-", 0), 0u) << names[0];
      if (commit) {
        ASSERT_TRUE(file.Commit());
      }
    }
    EXPECT_EQ(Text("out.wav"), commit ? "new" : "old");
    EXPECT_EQ(Listing(), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(files.First("Link"), files.calls.size()) << "a named file needs no link";
  }
  // Any other failure of the folder is the answer, not a reason to try again.
  FaultyFiles files;
  files.failing = "CreateUnnamed";
  files.code = EACCES;
  std::string error;
  EXPECT_FALSE(WriteThrough(files, "out.wav", "new", false, &error));
  EXPECT_EQ(error, "cannot create a file in " + dir.string() + ": " + std::strerror(EACCES));
  EXPECT_EQ(files.First("CreateNamed"), files.calls.size());
}

TEST_F(OutputFileTest, ALongValidNameIsWritten) {
  const std::string name = std::string(251, 'n') + ".wav";  // 255 bytes: the longest name
  std::string error;
  EXPECT_TRUE(WriteThrough(SystemFiles(), name, "sound", false, &error)) << error;
  EXPECT_EQ(Text(name), "sound");
}

TEST_F(OutputFileTest, AReadOnlyOutputIsRefusedUnlessForced) {
  Put("out.wav", "old");
  fs::permissions(Path("out.wav"), fs::perms::owner_read | fs::perms::group_read);
  std::string error;
  EXPECT_FALSE(WriteThrough(SystemFiles(), "out.wav", "new", false, &error));
  EXPECT_EQ(error, "the file is read-only (--force replaces it)");
  EXPECT_EQ(Text("out.wav"), "old");
  EXPECT_EQ(Listing(), std::vector<std::string>{"out.wav"});
  EXPECT_TRUE(WriteThrough(SystemFiles(), "out.wav", "new", true, &error)) << error;
  EXPECT_EQ(Text("out.wav"), "new");
  EXPECT_EQ(fs::status(Path("out.wav")).permissions(),
            fs::perms::owner_read | fs::perms::group_read)
      << "still read-only";
}

TEST_F(OutputFileTest, ADanglingLinkGetsItsTargetCreated) {
  fs::create_directory(Path("takes"));
  fs::create_symlink("takes/new.wav", Path("link.wav"));
  ASSERT_TRUE(WriteThrough(SystemFiles(), "link.wav", "new"));
  EXPECT_TRUE(fs::is_symlink(Path("link.wav")));
  EXPECT_EQ(Text("takes/new.wav"), "new");
}

TEST_F(OutputFileTest, OwnerGroupModeAndAttributesAreKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
  struct Case {
    const char* name;
    mode_t mode;
  } cases[] = {{"plain", 0640}, {"setuid and setgid", 06755}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("own.wav", "old");
    ASSERT_EQ(::chown(Path("own.wav").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(Path("own.wav").c_str(), c.mode), 0);
    const bool attributes = ::setxattr(Path("own.wav").c_str(), "user.take", "7", 1, 0) == 0;
    ASSERT_TRUE(WriteThrough(SystemFiles(), "own.wav", "new"));
    struct stat status;
    ASSERT_EQ(::stat(Path("own.wav").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
    EXPECT_EQ(status.st_mode & 07777, c.mode) << "setuid and setgid stay with their owner";
    if (attributes) {
      char value[8] = {};
      EXPECT_EQ(::getxattr(Path("own.wav").c_str(), "user.take", value, sizeof value), 1);
      EXPECT_EQ(std::string(value), "7");
    }
  }
}

TEST_F(OutputFileTest, AnAccessControlListIsKept) {
  // An ACL that lets user 1234 read and write (the kernel's binary form of it: a version,
  // then entries of tag, permissions and id).
  Bytes acl = {2, 0, 0, 0};
  auto entry = [&](uint16_t tag, uint16_t perms, uint32_t id) {
    const uint8_t bytes[8] = {uint8_t(tag),        uint8_t(tag >> 8), uint8_t(perms),
                              uint8_t(perms >> 8), uint8_t(id),       uint8_t(id >> 8),
                              uint8_t(id >> 16),   uint8_t(id >> 24)};
    acl.insert(acl.end(), bytes, bytes + 8);
  };
  entry(0x01, 6, 0xFFFFFFFF);  // the owner
  entry(0x02, 6, 1234);        // user 1234
  entry(0x04, 4, 0xFFFFFFFF);  // the group
  entry(0x10, 6, 0xFFFFFFFF);  // the mask
  entry(0x20, 0, 0xFFFFFFFF);  // others
  Put("acl.wav", "old");
  if (::setxattr(Path("acl.wav").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) !=
      0) {
    GTEST_SKIP() << "no ACLs on this file system";
  }
  struct stat before;
  ASSERT_EQ(::stat(Path("acl.wav").c_str(), &before), 0);
  ASSERT_TRUE(WriteThrough(SystemFiles(), "acl.wav", "new"));
  Bytes after(256);
  const ssize_t length =
      ::getxattr(Path("acl.wav").c_str(), "system.posix_acl_access", after.data(), after.size());
  ASSERT_GT(length, 0) << "the ACL is gone";
  after.resize(size_t(length));
  EXPECT_EQ(after, acl);
  struct stat status;
  ASSERT_EQ(::stat(Path("acl.wav").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, before.st_mode & 07777);
}

TEST_F(OutputFileTest, AnOwnerThatCannotBeKeptTakesNoSetuidToTheNewOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up a file of another owner";
  // A root-owned setuid file in a folder that nobody may write: nobody replaces it, the
  // result is nobody's, without setuid and setgid.
  Put("suid.wav", "old");
  ASSERT_EQ(::chmod(Path("suid.wav").c_str(), 06777), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  const std::string path = Path("suid.wav");
  const int status = AsNobody([&] {
    OutputFile file;
    return file.Open(path) && file.Write("new", 3) && file.Commit() ? 0 : 1;
  });
  if (status == 77) GTEST_SKIP() << "cannot become nobody here";
  ASSERT_EQ(status, 0);
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(after.st_mode & 07777, 0777u);
  EXPECT_EQ(Text("suid.wav"), "new");
}

TEST_F(OutputFileTest, AFolderThatCannotBeWrittenIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  fs::create_directory(Path("locked"));
  Put("locked/out.wav", "old");
  ASSERT_EQ(::chmod(Path("locked/out.wav").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(Path("locked").c_str(), 0555), 0);
  const std::string path = Path("locked/out.wav");
  const std::string expected =
      "cannot create a file in " + Path("locked") + ": " + std::strerror(EACCES);
  const int status = AsNobody([&] {
    OutputFile file;
    return !file.Open(path) && file.Error() == expected ? 0 : 1;
  });
  if (status == 77) GTEST_SKIP() << "cannot become nobody here";
  EXPECT_EQ(status, 0) << "expected: " << expected;
  EXPECT_EQ(Text("locked/out.wav"), "old");
}

// A second stop of a run over many files ends the process from the main thread, at whatever
// moment the workers are at: one that comes as a worker names its temporary file still finds
// it recorded and removes it. (A stop that could not wait would be done within the moment the
// test allows it, and find the name unrecorded.)
TEST_F(OutputFileTest, AStopOnAnotherThreadAsTheTemporaryFileIsNamedRemovesIt) {
  Put("out.wav", "old");
  const int status = InAChild([&] {  // what the stop removes stays with the child
    std::mutex lock;
    std::condition_variable ended;
    bool stopped = false;
    size_t leftAtTheStop = 0;
    std::thread mainThread;
    FaultyFiles files;
    files.afterLink = [&] {
      mainThread = std::thread([&] {
        tenvora::tools::TakeStop(SIGINT, true, false);
        std::lock_guard<std::mutex> guard(lock);
        for (const std::string& name : Listing()) leftAtTheStop += name != "out.wav";
        stopped = true;
        ended.notify_all();
      });
      std::unique_lock<std::mutex> guard(lock);
      ended.wait_for(guard, std::chrono::milliseconds(200), [&] { return stopped; });
    };
    WriteThrough(files, "out.wav", "new");
    if (!mainThread.joinable()) return 10;
    mainThread.join();
    return leftAtTheStop == 0 ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "the temporary file outlived the stop";
  EXPECT_EQ(Listing().size(), 1u);
}

// A stop of a run over many files does not end the process: a copy inside the system that is
// under way goes on in steps and ends at the first step after the stop, the output failed.
TEST_F(OutputFileTest, AStopOfARunOverManyFilesEndsASystemCopyBetweenItsSteps) {
  constexpr uint64_t length = 256u << 20;
  Put("in.raw", "");
  fs::resize_file(Path("in.raw"), length);  // a hole: no disk needed
  const int status = InAChild([&] {         // the stop stays with the child
    tenvora::tools::DeferStops();
    FaultyFiles files;
    files.afterCopyRange = [&] {
      if (std::count(files.calls.begin(), files.calls.end(), "CopyRange") == 2) {
        tenvora::tools::TakeStop(SIGINT, true, true);
      }
    };
    OutputFile file(files);
    const int in = ::open(Path("in.raw").c_str(), O_RDONLY);
    uint64_t copied = 0;
    if (in < 0 || !file.Open(Path("out.wav"), false)) return 10;
    if (file.CopyIn(in, 0, length, &copied) != OutputFile::Copy::failed) return 1;
    if (std::count(files.calls.begin(), files.calls.end(), "CopyRange") != 2) return 2;
    return copied > 0 && copied < length ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Listing(), std::vector<std::string>{"in.raw"}) << "no output";
}

// In a folder every user may write to and only owners may delete from (sticky, as /tmp),
// another user's entry that comes into being while the run goes on, at whatever moment, is
// refused at the commit as one there before the run is: their file stays theirs and as it was,
// the recording never becomes theirs, and no temporary file is left.
class SharedFolderTest : public OutputFileTest {
 protected:
  void SetUp() override {
    OutputFileTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    fs::create_directory(Path("shared"));
    ASSERT_EQ(::chmod(Path("shared").c_str(), 01777), 0);
  }
  // Makes `name` in the shared folder as user 65534: a file holding "theirs", or a FIFO.
  bool TheirsAppears(const std::string& name, bool fifo) const {
    const std::string path = Path("shared/" + name);
    return AsNobody([&] {
             if (fifo) return ::mkfifo(path.c_str(), 0666) == 0 ? 0 : 1;
             const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
             const bool written = fd >= 0 && ::write(fd, "theirs", 6) == 6;
             return fd >= 0 && ::close(fd) == 0 && written ? 0 : 1;
           }) == 0;
  }
  std::vector<std::string> SharedListing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "shared")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(SharedFolderTest, AnotherUsersEntryMadeDuringTheRunIsNeverReplaced) {
  struct Case {
    const char* name;
    bool fifo;
    bool named;  // a named temporary (a file system without unnamed ones), else unnamed
  } cases[] = {
      {"their file before the link", false, false},
      {"their FIFO before the link", true, false},
      {"their file before the rename", false, true},
      {"their FIFO before the rename", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Path("shared/out.wav"));
    FaultyFiles files;
    bool made = false;
    (c.named ? files.beforeReplace : files.beforeLinkAs) = [&] {
      made = TheirsAppears("out.wav", c.fifo);
    };
    if (c.named) {
      files.failing = "CreateUnnamed";
      files.code = EOPNOTSUPP;
    }
    std::string error;
    EXPECT_FALSE(WriteThrough(files, "shared/out.wav", "ours", false, &error));
    ASSERT_TRUE(made);
    EXPECT_EQ(error, std::strerror(EACCES));
    struct stat status;
    ASSERT_EQ(::lstat(Path("shared/out.wav").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u) << "still theirs";
    EXPECT_EQ(S_ISFIFO(status.st_mode), c.fifo);
    if (!c.fifo) {
      EXPECT_EQ(Text("shared/out.wav"), "theirs");
    }
    EXPECT_EQ(SharedListing(), std::vector<std::string>{"out.wav"}) << "no temporary file left";
  }
}

// User 65534 makes and removes the name over and over while root writes it: whatever moment
// their file comes at, a commit that succeeds leaves root's file with root's bytes, one that
// fails leaves theirs alone, and no temporary file stays.
TEST_F(SharedFolderTest, ACommitRacedByAnotherUserNeverHandsThemTheRecording) {
  const std::string path = Path("shared/race.wav");
  const pid_t racer = ::fork();
  ASSERT_GE(racer, 0);
  if (racer == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(77);
    for (;;) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd >= 0) {
        (void)!::write(fd, "theirs", 6);
        ::close(fd);
        ::sched_yield();
        ::unlink(path.c_str());  // only theirs: the folder keeps root's from them
      }
    }
  }
  size_t committed = 0, refused = 0, handedOver = 0, lost = 0, leftovers = 0;
  for (int run = 0; run < 2000; ++run) {
    ::unlink(path.c_str());
    OutputFile file;
    const bool done = file.Open(path) && file.Write("ours", 4) && file.Commit();
    struct stat status;
    const bool there = ::lstat(path.c_str(), &status) == 0;
    if (done) {
      ++committed;
      if (!there) ++lost;
      if (there && status.st_uid != 0) ++handedOver;
      if (there && status.st_uid == 0 && Text("shared/race.wav") != "ours") ++lost;
    } else {
      ++refused;
    }
    file.Abandon();
    for (const std::string& name : SharedListing()) leftovers += name != "race.wav";
  }
  ::kill(racer, SIGKILL);
  int status = 0;
  ::waitpid(racer, &status, 0);
  EXPECT_EQ(handedOver, 0u) << "commits whose file became the other user's";
  EXPECT_EQ(lost, 0u) << "commits whose bytes are not there";
  EXPECT_EQ(leftovers, 0u) << "temporary files left";
  EXPECT_GT(committed, 0u);
  std::printf("%zu committed, %zu refused\n", committed, refused);
}

// A read-only OUT that --force cannot replace either: the barrier's own reason, no --force
// offered, OUT as it was, with --force as without.
TEST_F(OutputFileTest, WhatForceCannotReplaceSaysWhyAndOffersNoForce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for immutable files, mounts and other users";
  const std::string reasons[] = {
      "the file is immutable or append-only (chattr -i or -a lifts that): it cannot be replaced",
      "the file is on a file system mounted read-only: nothing there can be replaced",
      "the file is read-only, and so is the folder " + Path("locked") +
          " for this user: it cannot be replaced there",
  };
  // Each barrier set up and tried in a child of its own: 0 where both tries give `reason`.
  auto refused = [&](const std::string& path, const std::string& reason) {
    for (const bool force : {false, true}) {
      OutputFile file;
      if (file.Open(path, force) || file.Error() != reason) {
        std::fprintf(stderr, "force %d: %s\n", int(force), file.Error().c_str());
        return 1;
      }
    }
    return std::ifstream(path).peek() == 'o' ? 0 : 1;
  };
  {
    SCOPED_TRACE("immutable");
    Put("fixed.wav", "old");
    const int fd = ::open(Path("fixed.wav").c_str(), O_RDONLY);
    int flags = 0;
    const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (set) {
      EXPECT_EQ(refused(Path("fixed.wav"), reasons[0]), 0);
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  {
    SCOPED_TRACE("read-only mount");
    fs::create_directory(Path("mnt"));
    const std::string mnt = Path("mnt");
    const int status = InAChild([&] {
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, nullptr) != 0)
        return 77;
      std::ofstream(mnt + "/out.wav") << "old";
      if (::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 77;
      return refused(mnt + "/out.wav", reasons[1]);
    });
    if (status != 77) {
      EXPECT_EQ(status, 0);
    }
  }
  {
    SCOPED_TRACE("a folder this user may not write");
    fs::create_directory(Path("locked"));
    Put("locked/out.wav", "old");
    ASSERT_EQ(::chmod(Path("locked/out.wav").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(Path("locked").c_str(), 0555), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const int status = AsNobody([&] { return refused(Path("locked/out.wav"), reasons[2]); });
    if (status != 77) {
      EXPECT_EQ(status, 0);
    }
    ::chmod(Path("locked").c_str(), 0755);
  }
}

// A folder that takes new names but lets none be removed (chattr +a): a temporary file named
// there could never go, so none is; where one is left all the same, the run says where.
class AppendOnlyFolderTest : public OutputFileTest {
 protected:
  void SetUp() override {
    OutputFileTest::SetUp();
    Put("out.wav", "old");
    if (!SetAppendOnly(true)) GTEST_SKIP() << "no append-only folders here (needs root)";
  }
  void TearDown() override {
    SetAppendOnly(false);
    OutputFileTest::TearDown();
  }
  bool SetAppendOnly(bool on) const {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) ::close(fd);
    return done;
  }
};

TEST_F(AppendOnlyFolderTest, NoTemporaryFileIsNamedWhereItCouldNotBeRemoved) {
  struct Case {
    const char* name;
    bool unnamed;  // the file system makes unnamed files
  } cases[] = {{"unnamed until the commit", true}, {"no unnamed files", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyFiles files;
    if (!c.unnamed) {
      files.failing = "CreateUnnamed";
      files.code = EOPNOTSUPP;
    }
    std::string error;
    EXPECT_FALSE(WriteThrough(files, "out.wav", "new", false, &error));
    EXPECT_NE(error, "");
    EXPECT_EQ(Text("out.wav"), "old");
    EXPECT_EQ(Listing(), std::vector<std::string>{"out.wav"}) << "nothing left behind";
  }
  // A new OUT takes its name in one step, which such a folder allows.
  EXPECT_TRUE(WriteThrough(SystemFiles(), "new.wav", "new"));
  EXPECT_EQ(Text("new.wav"), "new");
}

TEST_F(AppendOnlyFolderTest, ATemporaryFileThatCannotBeRemovedIsNamed) {
  SetAppendOnly(false);  // the seam fails the rename and the removal as such a folder would
  FaultyFiles files;
  files.failing = "Replace";
  files.failingToo = "Remove";
  files.code = EPERM;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteThrough(files, "out.wav", "new"));
  const std::string said = testing::internal::GetCapturedStderr();
  std::string left;
  for (const std::string& name : Listing()) {
    if (name != "out.wav") left = name;
  }
  ASSERT_NE(left, "") << "the seam removes nothing";
  EXPECT_EQ(said, "tenvora-gate: cannot remove the temporary file " + Path(left) + ": " +
                      std::strerror(EPERM) + "\n");
  fs::remove(Path(left));
}

}  // namespace
