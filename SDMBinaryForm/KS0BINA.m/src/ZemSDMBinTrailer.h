#pragma once
// The integrity trailer of a binary model file, an extension of our own written after the last model record on
// request. Readers of the base format never read it: they stop at the last counted model record. Internal to the
// library.
//
// Layout (every number little-endian, whatever the writer's byte order; N records):
//   0        8  start magic "ZSDMSUMS"
//   8        4  format number 1
//   12       4  N, the number of records of the file, schema records included, in file order
//   16       8  XXH3-64 of the general header (its 16 bytes)
//   24    16 N  per record: its length in bytes (8), then the XXH3-64 of those bytes (8): the record header, the
//               names and the content, from the record's first byte to the next record's (or the trailer's)
//   24+16N   8  XXH3-64 of the trailer's bytes 0 .. 24+16N-1
//   32+16N   8  the trailer's length, 48 + 16 N
//   40+16N   8  end magic "ZSDMSUME"
// A reader that can position its input finds the trailer from the end of the input (its last 16 bytes give the
// length and the end magic) and checks each record before using it; one that cannot checks the records when it
// reaches the trailer, right after the last record. A trailer whose own hash, length or magics do not agree is
// damaged: it is reported, and none of its hashes is trusted.
//
// Hashing: ZemSDMBinHash is one running XXH3-64; the two stream buffers below pass bytes through unchanged and hash
// them on the way, cut into pieces at record boundaries (Cut).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

struct XXH3_state_s;

class ZemSDMBinTrailer {
 public:
  static constexpr char kStartMagic[8] = {'Z', 'S', 'D', 'M', 'S', 'U', 'M', 'S'};
  static constexpr char kEndMagic[8] = {'Z', 'S', 'D', 'M', 'S', 'U', 'M', 'E'};
  static constexpr std::uint32_t kFormatNumber = 1;
  static constexpr std::size_t kFixedLength = 48;
  static constexpr std::size_t kRecordLength = 16;
  // The last bytes of a trailer: its length and its end magic.
  static constexpr std::size_t kTailLength = 16;
  // Records are counted with 32 bits, and a trailer of that many must still be a length a file can have.
  static constexpr std::uint32_t kMaxRecords = 1u << 27;

  struct Record {
    std::uint64_t length = 0;
    std::uint64_t hash = 0;
    friend bool operator==(const Record&, const Record&) = default;
  };

  enum class Parsed { kTrailer, kNotATrailer, kDamaged };

  std::uint64_t generalHeaderHash = 0;
  std::vector<Record> records;

  // The bytes of the trailer.
  std::string Bytes() const;
  // Parses the whole trailer `bytes`: kNotATrailer when they do not open with the start magic, kDamaged when
  // anything else does not agree (the trailer is then left empty).
  Parsed Parse(std::span<const std::uint8_t> bytes);
  // The length of the trailer whose last 16 bytes are `tail`, or 0 when they are not the end of a trailer.
  static std::uint64_t LengthFromTail(std::span<const std::uint8_t> tail);
  // The length of a trailer of `count` records.
  static std::uint64_t LengthFor(std::uint64_t count) { return kFixedLength + kRecordLength * count; }
  // The record count of a trailer, read from its first 16 bytes; false when they do not open a trailer.
  static bool CountFromHead(std::span<const std::uint8_t> head, std::uint32_t& count);
};

// One running XXH3-64.
class ZemSDMBinHash {
 public:
  ZemSDMBinHash();
  ~ZemSDMBinHash();
  ZemSDMBinHash(const ZemSDMBinHash&) = delete;
  ZemSDMBinHash& operator=(const ZemSDMBinHash&) = delete;
  void Update(const void* bytes, std::size_t length);
  // The hash of the bytes since the last Cut and their number, and starts afresh.
  ZemSDMBinTrailer::Record Cut();
  // The number of bytes since the last Cut.
  std::uint64_t Length() const { return length_; }
  static std::uint64_t Of(std::span<const std::uint8_t> bytes);

 private:
  XXH3_state_s* state_ = nullptr;
  std::uint64_t length_ = 0;
};

// A write-only stream buffer that hands every byte to `target` unchanged and hashes it.
class ZemSDMBinHashingOutputBuffer : public std::streambuf {
 public:
  explicit ZemSDMBinHashingOutputBuffer(std::streambuf* target) : target_(target) {}
  ZemSDMBinTrailer::Record Cut() { return hash_.Cut(); }

 protected:
  int_type overflow(int_type character) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int sync() override { return target_->pubsync(); }

 private:
  std::streambuf* target_;
  ZemSDMBinHash hash_;
};

// A read-only stream buffer over `source` that hashes the bytes as they are taken. It can be positioned when the
// source can: a position that is asked for and left again before anything is read (how a reader learns the size
// of its input) changes nothing; bytes that a move forward passes over inside its buffer are hashed; any other
// move that reading then follows leaves the current piece unhashed (Cut says so).
//
// What the buffer took from the source beyond what was read from it is given back when the buffer ends: a source
// that can be positioned is put back where reading stopped, and one that cannot (a caller's pipe) is never read
// ahead when `readAhead` is false, so that what follows the bytes read stays in it.
class ZemSDMBinHashingInputBuffer : public std::streambuf {
 public:
  explicit ZemSDMBinHashingInputBuffer(std::streambuf* source, bool readAhead = true);
  ~ZemSDMBinHashingInputBuffer() override;
  ZemSDMBinHashingInputBuffer(const ZemSDMBinHashingInputBuffer&) = delete;
  ZemSDMBinHashingInputBuffer& operator=(const ZemSDMBinHashingInputBuffer&) = delete;
  // The hash and length of the bytes taken since the last cut; false when part of them was passed over by moving.
  bool Cut(ZemSDMBinTrailer::Record& piece);
  // The number of bytes taken since the last cut.
  std::uint64_t TakenInPiece() const {
    return hash_.Length() + static_cast<std::uint64_t>(gptr() > hashedUpTo_ ? gptr() - hashedUpTo_ : 0);
  }
  // The bytes of the source from `offset` to its end, read and put back in place (for finding a trailer from the
  // end); false when the source cannot be positioned.
  bool ReadAt(std::int64_t offset, std::size_t length, std::string& bytes);
  // The size of the source, or -1 when it cannot be positioned.
  std::int64_t SourceSize() const { return sourceEnd_; }
  // Where reading stands in the source.
  std::int64_t Offset() const { return Position(); }

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* bytes, std::streamsize count) override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  // Hashes what was taken from the buffer since the last time.
  void Settle();
  // Moves the source to a position asked for while nothing was read.
  bool ApplyPending();
  std::int64_t Position() const;
  std::streambuf* source_;
  std::unique_ptr<char[]> buffer_;
  std::size_t allocated_ = 0;
  // Reads at least this long go straight into the caller's memory.
  std::size_t capacity_ = 0;
  // How much the next refill asks of the source.
  std::size_t readAhead_ = 0;
  // Where the source stands: just after the buffered bytes.
  std::int64_t sourcePosition_ = 0;
  std::int64_t sourceEnd_ = -1;
  // Whether the source is read one byte at a time, beside reads of a known length.
  bool exact_ = false;
  // Bytes of the buffer from here to the get pointer are taken but not hashed yet.
  char* hashedUpTo_ = nullptr;
  // A position asked for outside the buffer, reached only when reading goes on (-1: none).
  std::int64_t pending_ = -1;
  // Where reading stood when a position outside the buffer was asked for.
  std::int64_t settledPosition_ = 0;
  bool passedOver_ = false;
  ZemSDMBinHash hash_;
};
