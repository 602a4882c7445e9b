// A shop folder held in memory (names to inodes to bytes), the file operations recorded while a
// task ran on the real one, and their replay onto the image. The crash states are images built
// from a choice of those operations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace gemmora::testing::power {

struct FolderImage {
  std::map<std::string, int> names;               // file name -> inode
  std::map<int, std::string> inodes;              // inode -> its bytes, named or not
  std::string file(std::string_view name) const;  // "" when there is no such name
  bool has(std::string_view name) const { return names.contains(std::string(name)); }
  // The named files and their bytes: what a crash state is compared by.
  std::map<std::string, std::string> files() const;
};

// Reads every regular file of `folder`; inodes are numbered from 1.
FolderImage snapshot(const std::filesystem::path& folder);
// Makes `folder` hold the image's named files and nothing else. A name that `kept` (a folder on
// the same filesystem) holds a file of is given that very file (its inode), its bytes written in
// place: a journal names the inode of the file it was written for, so the file a start meets
// must be that one.
void materialize(const FolderImage& image, const std::filesystem::path& folder,
                 const std::filesystem::path& kept);

// One operation on the folder, as the disk sees it. A write may be one sector's piece of a
// recorded write (see split_into_sectors).
struct FileOp {
  enum class Kind {
    create,         // `name` now names the new, empty `inode`
    write,          // `bytes` at `offset` of `inode`
    truncate,       // `inode` cut or grown to `offset` bytes
    rename,         // `name` now names `inode`, which `from` named
    unlink,         // `name` no longer names `inode`
    sync_file,      // fsync or fdatasync of `inode`
    sync_folder,    // fsync of the folder
    success_shown,  // the screen told the user the work is done
  };
  Kind kind = Kind::sync_folder;
  int inode = 0;
  std::string name;
  std::string from;
  std::int64_t offset = 0;
  std::string bytes;

  bool changes_names() const {
    return kind == Kind::create || kind == Kind::rename || kind == Kind::unlink;
  }
  bool changes_data() const { return kind == Kind::write || kind == Kind::truncate; }
};

FileOp make_op(FileOp::Kind kind, int inode = 0, std::string name = {}, std::string from = {},
               std::int64_t offset = 0, std::string bytes = {});

struct Recording {
  std::vector<FileOp> ops;
  int calls = 0;  // the lines the library recorded
};

// Turns the call library's record (see tests/faults/calls_library.cpp) into operations on inodes,
// starting from the folder as it was. Throws on a line it cannot place.
Recording parse_recording(std::string_view log, const FolderImage& start);

// The same operations with every write cut at the 512-byte sectors of its file.
std::vector<FileOp> split_into_sectors(const std::vector<FileOp>& ops);
inline constexpr std::int64_t kSector = 512;

void apply(FolderImage& image, const FileOp& op);

}  // namespace gemmora::testing::power
