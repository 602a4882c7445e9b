/*
 * Turns a text record of file calls into operations on numbered inodes, replays them on a folder
 * in memory, and moves such folders from and to the disk. A snapshot() gives parse_recording() its
 * starting names; split_into_sectors() cuts the resulting writes, apply() replays one operation at
 * a time, and materialize() puts an image on the disk. The inode numbers are the image's own, not
 * the file system's. Operations carry them instead of descriptors, so one can be applied even when
 * those before it were left out.
 */
#include "power_cuts/folder_image.h"

#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"

namespace gemmora::testing::power {

namespace {

constexpr int kFolderFd = -1;  // what a descriptor on the folder itself maps to

// Takes lower-case digits only, two to a byte: "4a" gives 4 << 4 | 10, which is 74. An empty
// string gives no bytes; an odd length or another character throws.
std::string from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) throw std::runtime_error("odd hex length in the record");
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::runtime_error("bad hex digit in the record");
  };
  std::string bytes(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(digit(hex[2 * i]) << 4 | digit(hex[2 * i + 1]));
  }
  return bytes;
}

// Follows the names and descriptors of the recorded run, so that every operation is tied to the
// inode it touched then, whatever a crash state keeps of the operations before it.
class Parser {
 public:
  explicit Parser(const FolderImage& start) : names_(start.names) {
    // New files are numbered above every inode of the start, so with 1 to 3 taken the first one
    // created is 4 and cannot be mixed up with an older file.
    for (const auto& [inode, bytes] : start.inodes) next_inode_ = std::max(next_inode_, inode + 1);
  }

  void line(const std::string& text) {
    std::istringstream in(text);
    std::string call;
    in >> call;
    if (call == "open") {
      open(in);
    } else if (call == "write") {
      int fd = 0;
      std::int64_t offset = 0;
      std::string hex;
      in >> fd >> offset >> hex;
      push(make_op(FileOp::Kind::write, inode_of(fd), {}, {}, offset, from_hex(hex)));
    } else if (call == "ftruncate") {
      int fd = 0;
      std::int64_t length = 0;
      in >> fd >> length;
      push(make_op(FileOp::Kind::truncate, inode_of(fd), {}, {}, length));
    } else if (call == "fsync" || call == "fdatasync") {
      int fd = 0;
      in >> fd;
      // A sync of the folder's own descriptor makes names durable and a sync of a file its data,
      // so the two become different operations.
      const int inode = inode_of(fd);
      push(inode == kFolderFd ? make_op(FileOp::Kind::sync_folder)
                              : make_op(FileOp::Kind::sync_file, inode));
    } else if (call == "close") {
      int fd = 0;
      in >> fd;
      // The system hands out closed descriptor numbers again; a later use without a new open
      // throws instead of reaching the old file.
      fds_.erase(fd);
    } else if (call == "rename") {
      std::string from, to;
      in >> from >> to;
      // The inode is looked up before the names change. A file that "to" named before loses its
      // name here, but descriptors open on it still lead to its inode.
      const int inode = named(from);
      names_.erase(from);
      names_[to] = inode;
      push(make_op(FileOp::Kind::rename, inode, to, from));
    } else if (call == "unlink") {
      std::string name;
      in >> name;
      push(make_op(FileOp::Kind::unlink, named(name), name));
      names_.erase(name);
    } else if (call == "mark") {
      push(make_op(FileOp::Kind::success_shown));
    } else {
      throw std::runtime_error("unknown call in the record: " + text);
    }
  }

  std::vector<FileOp> take() { return std::move(ops_); }

 private:
  void open(std::istringstream& in) {
    int fd = 0, flags = 0, created = 0;
    std::string name, mode;
    in >> fd >> name >> flags >> mode >> created;
    // The folder gets a descriptor but no operation, as opening it changes nothing on the disk.
    if (name == ".") {
      fds_[fd] = kFolderFd;
      return;
    }
    if (created != 0) {
      const int inode = next_inode_++;
      names_[name] = inode;
      push(make_op(FileOp::Kind::create, inode, name));
    } else if ((flags & O_TRUNC) != 0) {
      // The offset is left at 0, which as a truncate's length empties the file. A file just
      // created is empty already and needs none.
      push(make_op(FileOp::Kind::truncate, named(name)));
    }
    // Throws for a file that was neither in the start image nor made by the record.
    fds_[fd] = named(name);
  }

  int named(const std::string& name) const {
    const auto it = names_.find(name);
    if (it == names_.end()) throw std::runtime_error("the record names a missing file: " + name);
    return it->second;
  }
  int inode_of(int fd) const {
    const auto it = fds_.find(fd);
    if (it == fds_.end()) throw std::runtime_error("the record uses an unknown descriptor");
    return it->second;
  }
  void push(FileOp op) { ops_.push_back(std::move(op)); }

  std::map<std::string, int> names_;
  std::map<int, int> fds_;
  int next_inode_ = 1;
  std::vector<FileOp> ops_;
};

}  // namespace

FileOp make_op(FileOp::Kind kind, int inode, std::string name, std::string from,
               std::int64_t offset, std::string bytes) {
  FileOp op;
  op.kind = kind;
  op.inode = inode;
  op.name = std::move(name);
  op.from = std::move(from);
  op.offset = offset;
  op.bytes = std::move(bytes);
  return op;
}

std::string FolderImage::file(std::string_view name) const {
  const auto it = names.find(std::string(name));
  return it == names.end() ? std::string() : inodes.at(it->second);
}

// Inodes without a name are left out. A name whose inode has no entry would make at() throw, so
// apply() makes the entry whenever it sets a name.
std::map<std::string, std::string> FolderImage::files() const {
  std::map<std::string, std::string> out;
  for (const auto& [name, inode] : names) out[name] = inodes.at(inode);
  return out;
}

FolderImage snapshot(const std::filesystem::path& folder) {
  FolderImage image;
  int inode = 1;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    image.names[entry.path().filename().string()] = inode;
    image.inodes[inode++] = read_file(entry.path());
  }
  return image;
}

void materialize(const FolderImage& image, const std::filesystem::path& folder,
                 const std::filesystem::path& kept) {
  const std::map<std::string, std::string> files = image.files();
  // First pass: removes whatever the image lacks, and any file whose inode is not the kept one,
  // such as one that a rename put in place. What stays can be written over.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const bool keeps_its_inode = files.contains(name) && std::filesystem::exists(kept / name) &&
                                 std::filesystem::equivalent(kept / name, entry.path());
    if (!keeps_its_inode) std::filesystem::remove_all(entry.path());
  }
  for (const auto& [name, bytes] : files) {
    // A file removed above, or by the last start, comes back through its kept link. Writing to it
    // changes the kept file too: that folder preserves inodes, not contents.
    if (std::filesystem::exists(kept / name) && !std::filesystem::exists(folder / name)) {
      std::filesystem::create_hard_link(kept / name, folder / name);
    }
    write_file(folder / name, bytes);  // in place: the inode stays
  }
}

Recording parse_recording(std::string_view log, const FolderImage& start) {
  Parser parser(start);
  Recording recording;
  std::istringstream lines{std::string(log)};
  for (std::string line; std::getline(lines, line);) {
    // Blank lines are not counted as calls, while a close is counted though it yields no
    // operation.
    if (line.empty()) continue;
    parser.line(line);
    ++recording.calls;
  }
  recording.ops = parser.take();
  return recording;
}

std::vector<FileOp> split_into_sectors(const std::vector<FileOp>& ops) {
  std::vector<FileOp> out;
  for (const FileOp& op : ops) {
    if (op.kind != FileOp::Kind::write) {
      out.push_back(op);
      continue;
    }
    const std::int64_t end = op.offset + static_cast<std::int64_t>(op.bytes.size());
    for (std::int64_t at = op.offset; at < end;) {
      // Sectors are counted from the start of the file, not of the write: 108 bytes at 972 become
      // 52 bytes up to 1024 and 56 from there to 1080. A write of no bytes yields no piece.
      const std::int64_t piece_end = std::min(end, (at / kSector + 1) * kSector);
      FileOp piece = op;
      piece.offset = at;
      piece.bytes = op.bytes.substr(static_cast<std::size_t>(at - op.offset),
                                    static_cast<std::size_t>(piece_end - at));
      out.push_back(std::move(piece));
      at = piece_end;
    }
  }
  return out;
}

void apply(FolderImage& image, const FileOp& op) {
  switch (op.kind) {
    case FileOp::Kind::create:
      image.names[op.name] = op.inode;
      image.inodes[op.inode];  // empty unless its writes came first, which order forbids
      break;
    case FileOp::Kind::write: {
      // Makes an empty inode if its create was left out; the bytes then exist without a name, and
      // files() does not show them.
      std::string& bytes = image.inodes[op.inode];
      const auto end = static_cast<std::size_t>(op.offset) + op.bytes.size();
      if (bytes.size() < end) bytes.resize(end, '\0');  // a hole reads as zero bytes
      std::copy(op.bytes.begin(), op.bytes.end(),
                bytes.begin() + static_cast<std::ptrdiff_t>(op.offset));
      break;
    }
    case FileOp::Kind::truncate:
      image.inodes[op.inode].resize(static_cast<std::size_t>(op.offset), '\0');
      break;
    case FileOp::Kind::rename: {
      image.inodes[op.inode];
      image.names[op.name] = op.inode;
      const auto old = image.names.find(op.from);
      // The old name goes only if it still names this inode; another file may hold it by now.
      if (old != image.names.end() && old->second == op.inode) image.names.erase(old);
      break;
    }
    case FileOp::Kind::unlink: {
      const auto it = image.names.find(op.name);
      // If the rename that gave this inode the name was left out, the name still belongs to the
      // older file, which must stay. The bytes are kept either way, as an open descriptor could
      // still reach them.
      if (it != image.names.end() && it->second == op.inode) image.names.erase(it);
      break;
    }
    // These bear on which operations a crash may lose, not on what the files hold, so replaying
    // them changes nothing.
    case FileOp::Kind::sync_file:
    case FileOp::Kind::sync_folder:
    case FileOp::Kind::success_shown:
      break;
  }
}

}  // namespace gemmora::testing::power
