// The shop folder on the disks a shop meets: a USB disk that comes back under another device name
// (an ext4 image attached through one loop device, then another), and a FAT stick, which keeps no
// owners and no modes (Debian's fusefat). Each test makes its disk and skips, saying why, where
// loop devices or FUSE are not to be had.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "commands/commands_test_support.h"
#include "commands/held_import.h"

namespace gemmora::testing {
namespace {

bool quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// A disk image attached through loop devices and mounted at `mount_point`, one device at a time.
class LoopDisk {
 public:
  explicit LoopDisk(const TempDir& dir)
      : mount_point(dir / "disk"), image_(dir / "disk.img"), spare_(dir / "spare.img") {
    fs::create_directory(mount_point);
    usable_ = quietly("truncate -s 16M " + quoted(image_)) &&
              quietly("mkfs.ext4 -q -F -b 1024 -I 256 " + quoted(image_)) &&
              quietly("truncate -s 1M " + quoted(spare_));
  }
  ~LoopDisk() {
    (void)quietly("umount " + quoted(mount_point));
    for (const std::string& device : devices_) (void)quietly("losetup -d " + device);
  }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  // Attaches the image through a free loop device and mounts it; false where that cannot be.
  bool attach_and_mount() { return usable_ && attach(image_) && mount(devices_.back()); }
  // Unmounts it and attaches it again through another device: the first one is kept busy with a
  // spare image meanwhile, so that the number cannot come back.
  bool attach_again() {
    if (!quietly("umount " + quoted(mount_point))) return false;
    return attach(spare_) && attach(image_) && mount(devices_.back());
  }

  const fs::path mount_point;

 private:
  bool attach(const fs::path& image) {
    const std::string device =
        shell_output("losetup --find --show " + quoted(image) + " 2>/dev/null");
    if (device.empty()) return false;
    devices_.push_back(device.substr(0, device.find('\n')));
    return true;
  }
  bool mount(const std::string& device) {
    return quietly("mount -t ext4 " + device + " " + quoted(mount_point));
  }

  fs::path image_;
  fs::path spare_;
  std::vector<std::string> devices_;
  bool usable_ = false;
};

std::uint64_t device_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

class OddDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach and mount a disk image";
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  }
  TempDir dir;
};

// An import killed half-way on a disk that comes back under another device name is put back: the
// journal names its file by inode and birth time, which the disk keeps. A copy of the stock file
// with its journal beside it is another file, and the journal stays unapplied there.
TEST_F(OddDisk, AJournalIsPutBackOnTheDiskAttachedAgainUnderAnotherDevice) {
  LoopDisk disk(dir);
  if (!disk.attach_and_mount()) GTEST_SKIP() << "no loop device or ext4 mount here";
  const fs::path shop = disk.mount_point / "shop";
  fs::create_directory(shop);
  write_file(shop / "stf.dat", numbered_records_bytes(3));
  const std::string before = read_file(shop / "stf.dat");
  {
    HeldImport import(shop, dir.path(), CommandOptions{});
    ASSERT_TRUE(import.give_and_wait(kHeader + rows_csv(1000, 12000), before.size()));
    import.kill_it();
  }
  ASSERT_TRUE(fs::exists(shop / "stf.dat-journal"));
  const std::uint64_t first_device = device_of(shop / "stf.dat");
  ASSERT_EQ(shell("cp -a " + quoted(shop) + " " + quoted(disk.mount_point / "copy")), "");

  ASSERT_TRUE(disk.attach_again()) << "the image could not be attached again";
  ASSERT_NE(device_of(shop / "stf.dat"), first_device) << "the same device number came back";
  const CommandRun checked = run_command(kProgram, shop, {"check"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.err.find("stf.dat: undid an import that was interrupted"), std::string::npos)
      << checked.err;
  EXPECT_EQ(read_file(shop / "stf.dat"), before);
  EXPECT_FALSE(fs::exists(shop / "stf.dat-journal"));

  const fs::path copy = disk.mount_point / "copy";
  const std::string copied = read_file(copy / "stf.dat");
  const CommandRun refused = run_command(kProgram, copy, {"check"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("it was written for another file than stf.dat"), std::string::npos)
      << refused.err;
  EXPECT_EQ(read_file(copy / "stf.dat"), copied);
}

// A FAT stick through fusefat, which keeps no owners and no modes (fchmod and fchown fail with
// ENOSYS): the login is set and changed, the stock imported, checked and exported, and each run
// leaves only the shop's own files.
TEST_F(OddDisk, AFatFolderIsUsedAsTheFolderAllows) {
  if (!fs::exists("/dev/fuse") || !quietly("command -v fusefat")) {
    GTEST_SKIP() << "no FUSE device or no fusefat here";
  }
  const fs::path image = dir / "fat.img";
  const fs::path shop = dir / "fat";
  fs::create_directory(shop);
  ASSERT_TRUE(quietly("truncate -s 16M " + quoted(image) + " && mkfs.fat " + quoted(image)));
  if (!quietly("fusefat -o rw+ " + quoted(image) + " " + quoted(shop))) {
    GTEST_SKIP() << "fusefat could not mount a FAT image here";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { (void)quietly("fusermount -u " + quoted(at)); }
  } unmount{shop};
  write_file(dir / "in.csv", kHeader + rows_csv(1, 3));
  CommandOptions first;
  first.input = "first1\n";
  CommandOptions change;
  change.input = "first1\nnext22\n";
  const std::vector<std::pair<std::vector<std::string>, CommandOptions>> runs = {
      {{"--set-password"}, first},
      {{"--set-password"}, change},
      {{"import", (dir / "in.csv").string()}, {}},
      {{"check"}, {}},
      {{"export", "out.csv"}, {}},
      {{"export", "out.csv"}, {}},
  };
  for (const auto& [arguments, options] : runs) {
    SCOPED_TRACE(arguments.front());
    const CommandRun run = run_command(kProgram, shop, arguments, options);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const auto& entry : fs::directory_iterator(shop)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "login.hash" || name == "stf.dat-lock" || name == "stf.dat" ||
                  name == "out.csv")
          << "left behind: " << name;
    }
  }
  EXPECT_EQ(fs::file_size(shop / "stf.dat"), 3 * stock::kRecordSize);
  EXPECT_EQ(read_file(shop / "out.csv"), kHeader + rows_csv(1, 3));
}

}  // namespace
}  // namespace gemmora::testing
