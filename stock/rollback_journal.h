// A write into the stock file made atomic across a power cut, as a rollback journal does it:
// before the bytes go in, what they cover and the file's length are written to a small journal
// beside the file and made durable; once the file is durable, the journal goes. A journal found
// at a start belongs to a write that may have reached the disk in part: putting its bytes back
// gives the file as it was before that write. Nothing but this file reads the journal.
//
// The journal of "stf.dat" is "stf.dat-journal": a header, the offset and length, the bytes put
// back, and a CRC-32 of all of it, so that a journal that was itself cut short by the power cut
// is known as one (the write it stood for had not begun; it is simply removed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "stock/record_stream.h"

namespace gemmora::stock {

inline constexpr char kJournalSuffix[] = "-journal";
std::filesystem::path journal_of(const std::filesystem::path& file);

// What a write is about to change: the bytes at `offset` that it covers, and the file's length.
struct Overwritten {
  std::int64_t offset = 0;
  std::int64_t file_length = 0;
  std::span<const char> bytes;  // at most one record
};

// Writes the journal of `file` and makes it durable, its name included.
IoStatus begin_journal(const std::filesystem::path& file, const Overwritten& what);
// Removes the journal once the write is durable: from then on the write stays.
IoStatus end_journal(const std::filesystem::path& file);
// Puts back what the journal of `file` holds, makes that durable, and removes the journal.
// Nothing to do when there is no journal; a journal that is not whole is only removed.
IoStatus roll_back_journal(const std::filesystem::path& file);

}  // namespace gemmora::stock
