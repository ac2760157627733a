// The integrity trailer, its hash and the hashing stream buffers.

#include "ZemSDMBinTrailer.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

namespace {

// Shifting instead of copying memory keeps the order the same on every host: 0x0102 at width 4
// becomes 02 01 00 00. Bits of the value above the width are dropped without notice, so the caller
// picks a width that holds it.
void PutLittle(std::string& bytes, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Works from the highest byte down, so each step moves what was read so far up by one byte. The
// caller must have checked that `width` bytes exist at `at`.
std::uint64_t GetLittle(const std::uint8_t* at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// The ceiling of the read-ahead and, through capacity_, the size from which xsgetn bypasses the
// buffer. Doubling from 512 gets here after seven refills (512 * 2^7 = 65536).
constexpr std::size_t kInputBlock = 64 * 1024;
// What is read ahead after a move: a record header and its names mostly fit. Reading on without moving doubles it
// up to a whole block, so that walking the headers of a file whose payloads are passed over copies little more
// than the headers, while reading a file through costs a block at a time.
constexpr std::size_t kFirstReadAhead = 512;

}  // namespace

// ---- the trailer

std::string ZemSDMBinTrailer::Bytes() const {
  // The magics are character arrays without a closing null, so their size has to be passed along.
  std::string bytes(kStartMagic, sizeof kStartMagic);
  PutLittle(bytes, kFormatNumber, 4);
  PutLittle(bytes, records.size(), 4);
  PutLittle(bytes, generalHeaderHash, 8);
  for (const Record& record : records) {
    PutLittle(bytes, record.length, 8);
    PutLittle(bytes, record.hash, 8);
  }
  // The hash is computed before its own bytes are appended, so it covers exactly the head and the
  // record entries. With two records that is 24 + 32 = 56 bytes, and the whole trailer comes to
  // 80.
  PutLittle(bytes, ZemSDMBinHash::Of({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}), 8);
  PutLittle(bytes, LengthFor(records.size()), 8);
  bytes.append(kEndMagic, sizeof kEndMagic);
  return bytes;
}

// Sixteen bytes reach just past the count. Neither the format number nor the size of the count is
// judged here, so a caller must bound the count before sizing anything by it, as Parse does.
bool ZemSDMBinTrailer::CountFromHead(std::span<const std::uint8_t> head, std::uint32_t& count) {
  if (head.size() < 16 || std::memcmp(head.data(), kStartMagic, sizeof kStartMagic) != 0) return false;
  count = static_cast<std::uint32_t>(GetLittle(head.data() + 12, 4));
  return true;
}

std::uint64_t ZemSDMBinTrailer::LengthFromTail(std::span<const std::uint8_t> tail) {
  if (tail.size() != kTailLength || std::memcmp(tail.data() + 8, kEndMagic, sizeof kEndMagic) != 0) return 0;
  const std::uint64_t length = GetLittle(tail.data(), 8);
  // The lower bound is tested first because the unsigned subtraction would wrap for a length under
  // 48. A length of 80 leaves 32, which is two entries; 72 leaves 24, not a multiple of 16, and is
  // refused. No real trailer has length 0, so 0 can stand for a refusal.
  if (length < kFixedLength || (length - kFixedLength) % kRecordLength != 0 ||
      (length - kFixedLength) / kRecordLength > kMaxRecords) {
    return 0;
  }
  return length;
}

ZemSDMBinTrailer::Parsed ZemSDMBinTrailer::Parse(std::span<const std::uint8_t> bytes) {
  generalHeaderHash = 0;
  records.clear();
  std::uint32_t count = 0;
  if (!CountFromHead(bytes, count)) return Parsed::kNotATrailer;
  const std::uint8_t* at = bytes.data();
  // The order of these tests matters: the count is bounded and the size matched against it before
  // an offset built from the count is read. For two records the hash is read at 56, the length at
  // 64 and the end magic at 72.
  const bool agrees = GetLittle(at + 8, 4) == kFormatNumber && count <= kMaxRecords &&
                      bytes.size() == LengthFor(count) &&
                      GetLittle(at + 24 + kRecordLength * count, 8) ==
                          ZemSDMBinHash::Of(bytes.first(24 + kRecordLength * count)) &&
                      GetLittle(at + 32 + kRecordLength * count, 8) == bytes.size() &&
                      std::memcmp(at + 40 + kRecordLength * count, kEndMagic, sizeof kEndMagic) == 0;
  if (!agrees) return Parsed::kDamaged;
  // The fields are filled only after everything agreed, so a damaged trailer leaves the empty
  // state set at the top.
  generalHeaderHash = GetLittle(at + 16, 8);
  records.resize(count);
  for (std::uint32_t k = 0; k < count; ++k) {
    records[k].length = GetLittle(at + 24 + kRecordLength * k, 8);
    records[k].hash = GetLittle(at + 32 + kRecordLength * k, 8);
  }
  return Parsed::kTrailer;
}

// ---- the hash

ZemSDMBinHash::ZemSDMBinHash() : state_(XXH3_createState()) { XXH3_64bits_reset(state_); }

ZemSDMBinHash::~ZemSDMBinHash() { XXH3_freeState(state_); }

// The length grows together with the hash state, so the pair that Cut returns describes the same
// bytes. An empty piece returns before its pointer is used.
void ZemSDMBinHash::Update(const void* bytes, std::size_t length) {
  if (length == 0) return;
  XXH3_64bits_update(state_, bytes, length);
  length_ += length;
}

// Taking the digest does not clear the state, so the reset is what keeps this piece out of the
// next one. A cut with nothing taken gives length 0 and the hash of empty input.
ZemSDMBinTrailer::Record ZemSDMBinHash::Cut() {
  const ZemSDMBinTrailer::Record piece{length_, XXH3_64bits_digest(state_)};
  XXH3_64bits_reset(state_);
  length_ = 0;
  return piece;
}

// The one-shot form gives the same value as the running hash over the same bytes, so results of Of
// and Cut can be compared.
std::uint64_t ZemSDMBinHash::Of(std::span<const std::uint8_t> bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

// ---- hashing output

ZemSDMBinHashingOutputBuffer::int_type ZemSDMBinHashingOutputBuffer::overflow(int_type character) {
  // An end-of-file argument carries no character: success is reported and nothing is written or
  // hashed. This buffer sets up no put area, so single characters arrive here one by one and Cut
  // has nothing to flush first.
  if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
  const char byte = traits_type::to_char_type(character);
  if (traits_type::eq_int_type(target_->sputc(byte), traits_type::eof())) return traits_type::eof();
  hash_.Update(&byte, 1);
  return character;
}

std::streamsize ZemSDMBinHashingOutputBuffer::xsputn(const char* bytes, std::streamsize count) {
  // After a short write only the bytes that the target accepted are hashed, which keeps the hash
  // equal to what was really written.
  const std::streamsize written = target_->sputn(bytes, count);
  if (written > 0) hash_.Update(bytes, static_cast<std::size_t>(written));
  return written;
}

// ---- hashing input

ZemSDMBinHashingInputBuffer::ZemSDMBinHashingInputBuffer(std::streambuf* source, bool readAhead)
    : source_(source), capacity_(kInputBlock), readAhead_(kFirstReadAhead) {
  setg(nullptr, nullptr, nullptr);
  hashedUpTo_ = nullptr;
  exact_ = !readAhead;
  // Finds out whether the source can be positioned by asking where it stands, going to its end and
  // coming back. If a step fails, sourceEnd_ stays -1, which the other methods take as "cannot be
  // positioned".
  const pos_type here = source_->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (here == pos_type(off_type(-1))) return;
  const pos_type end = source_->pubseekoff(0, std::ios_base::end, std::ios_base::in);
  if (end == pos_type(off_type(-1)) || source_->pubseekpos(here, std::ios_base::in) != here) return;
  sourcePosition_ = static_cast<std::int64_t>(here);
  sourceEnd_ = static_cast<std::int64_t>(end);
  // Reading ahead is allowed here even if the caller declined it, since the destructor can put the
  // source back.
  exact_ = false;
}

ZemSDMBinHashingInputBuffer::~ZemSDMBinHashingInputBuffer() {
  // With the source at 512 and 500 buffered bytes unread, it is put back to 12. A move still
  // pending is carried out here as well.
  if (sourceEnd_ >= 0) (void)source_->pubseekpos(Position(), std::ios_base::in);
}

// Must run before the get pointers are moved or the block is refilled; otherwise bytes already
// taken would be missing from the hash.
void ZemSDMBinHashingInputBuffer::Settle() {
  if (gptr() > hashedUpTo_) hash_.Update(hashedUpTo_, static_cast<std::size_t>(gptr() - hashedUpTo_));
  hashedUpTo_ = gptr();
}

// Settling first brings bytes taken from the buffer but not yet hashed into this piece. The flag
// is cleared so that a gap in one piece does not spoil the next.
bool ZemSDMBinHashingInputBuffer::Cut(ZemSDMBinTrailer::Record& piece) {
  Settle();
  piece = hash_.Cut();
  const bool whole = !passedOver_;
  passedOver_ = false;
  return whole;
}

std::int64_t ZemSDMBinHashingInputBuffer::Position() const {
  // While a move is pending the get pointer no longer tells the position, so the requested one is
  // the answer. For a source that cannot be positioned, the count starts at 0 where this buffer
  // began.
  if (pending_ >= 0) return pending_;
  return sourcePosition_ - (egptr() - gptr());
}

bool ZemSDMBinHashingInputBuffer::ApplyPending() {
  if (pending_ < 0) return true;
  const std::int64_t target = pending_;
  pending_ = -1;
  // The bytes between the old position and the target never reach the hash, so the current piece
  // is marked. The buffer is emptied before the source moves, so old bytes cannot be served as if
  // they came from the target.
  passedOver_ = true;
  setg(buffer_.get(), buffer_.get(), buffer_.get());
  hashedUpTo_ = buffer_.get();
  readAhead_ = kFirstReadAhead;
  if (source_->pubseekpos(target, std::ios_base::in) != pos_type(target)) return false;
  sourcePosition_ = target;
  return true;
}

ZemSDMBinHashingInputBuffer::int_type ZemSDMBinHashingInputBuffer::underflow() {
  if (pending_ < 0 && gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (pending_ >= 0) {
    if (!ApplyPending()) return traits_type::eof();
  } else {
    Settle();
    // The very first refill and the first one after a move ask for 512 bytes; later ones ask for
    // 1024, 2048 and so on.
    if (buffer_ != nullptr) readAhead_ = std::min(readAhead_ * 2, capacity_);
  }
  // The block is made at its full size once reading runs on; until then a small one serves.
  if (allocated_ < readAhead_) {
    // Nothing is copied over from the old block: its bytes were hashed by Settle or dropped by the
    // move.
    buffer_.reset(new char[readAhead_]);
    allocated_ = readAhead_;
  }
  const std::streamsize got = source_->sgetn(buffer_.get(), exact_ ? 1 : static_cast<std::streamsize>(readAhead_));
  const std::size_t held = got > 0 ? static_cast<std::size_t>(got) : 0;
  sourcePosition_ += static_cast<std::int64_t>(held);
  setg(buffer_.get(), buffer_.get(), buffer_.get() + held);
  hashedUpTo_ = buffer_.get();
  return held > 0 ? traits_type::to_int_type(*gptr()) : traits_type::eof();
}

// A large read goes straight from the source into the caller's memory, hashed there.
std::streamsize ZemSDMBinHashingInputBuffer::xsgetn(char* bytes, std::streamsize count) {
  std::streamsize taken = 0;
  while (taken < count) {
    if (pending_ < 0 && gptr() < egptr()) {
      const std::streamsize chunk = std::min<std::streamsize>(count - taken, egptr() - gptr());
      std::memcpy(bytes + taken, gptr(), static_cast<std::size_t>(chunk));
      gbump(static_cast<int>(chunk));
      taken += chunk;
      continue;
    }
    // In exact mode even small reads skip the buffer: asking the source for just the wanted length
    // takes nothing beyond it, and avoids going byte by byte.
    if (!exact_ && count - taken < static_cast<std::streamsize>(capacity_)) {
      if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
      continue;
    }
    if (pending_ >= 0) {
      // The source still stands behind the old buffer, so the pending move has to happen before it
      // is read directly.
      if (!ApplyPending()) break;
    } else {
      Settle();
    }
    const std::streamsize got = source_->sgetn(bytes + taken, count - taken);
    if (got <= 0) break;
    hash_.Update(bytes + taken, static_cast<std::size_t>(got));
    sourcePosition_ += got;
    // The bytes went around the buffer, so its old content no longer lies just before the source
    // position. Emptying it keeps Position right.
    setg(buffer_.get(), buffer_.get(), buffer_.get());
    hashedUpTo_ = buffer_.get();
    taken += got;
  }
  return taken;
}

ZemSDMBinHashingInputBuffer::pos_type ZemSDMBinHashingInputBuffer::seekoff(off_type offset,
                                                                           std::ios_base::seekdir direction,
                                                                           std::ios_base::openmode which) {
  const pos_type refused = pos_type(off_type(-1));
  if ((which & std::ios_base::in) == 0) return refused;
  // Asking for the current position is answered even when the source cannot be positioned.
  if (direction == std::ios_base::cur && offset == 0) return pos_type(Position());
  if (sourceEnd_ < 0) return refused;
  std::int64_t target = offset;
  if (direction == std::ios_base::cur) target += Position();
  if (direction == std::ios_base::end) target += sourceEnd_;
  if (target < 0 || target > sourceEnd_) return refused;
  Settle();
  const std::int64_t bufferStart = sourcePosition_ - (egptr() - eback());
  // Where reading stands: the last position read up to, whatever was asked for since.
  const std::int64_t here = pending_ >= 0 ? settledPosition_ : sourcePosition_ - (egptr() - gptr());
  // With 1000 to 1512 buffered and reading at 1100, a move to 1200 hashes 100 bytes and a move to
  // 1050 marks the piece. Coming back to 1100 after asking for the end does neither, because
  // `here` is then the settled position.
  if (target >= bufferStart && target <= sourcePosition_) {
    // Inside the buffer: forward, the bytes passed over are hashed; backward, they would be hashed twice.
    pending_ = -1;
    char* from = eback() + (here - bufferStart);
    char* at = eback() + (target - bufferStart);
    if (target > here) {
      hash_.Update(from, static_cast<std::size_t>(target - here));
    } else if (target < here) {
      passedOver_ = true;
    }
    setg(eback(), at, egptr());
    hashedUpTo_ = at;
    return pos_type(target);
  }
  // Elsewhere: reached only if reading goes on from there; the buffer is kept for a move back into it.
  if (pending_ < 0) settledPosition_ = here;
  pending_ = target;
  // An empty get area sends the next read to underflow, which carries out the move, while eback
  // still marks the start of the kept bytes. settledPosition_ is not overwritten by a second move
  // in a row.
  setg(eback(), egptr(), egptr());
  hashedUpTo_ = egptr();
  return pos_type(target);
}

ZemSDMBinHashingInputBuffer::pos_type ZemSDMBinHashingInputBuffer::seekpos(pos_type position,
                                                                           std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

bool ZemSDMBinHashingInputBuffer::ReadAt(std::int64_t offset, std::size_t length, std::string& bytes) {
  bytes.clear();
  // Subtracting from the end instead of adding offset and length avoids overflow. In a source of
  // 1000 bytes, 16 bytes at 984 just fit.
  if (sourceEnd_ < 0 || offset < 0 || offset > sourceEnd_ ||
      static_cast<std::uint64_t>(sourceEnd_ - offset) < length) {
    return false;
  }
  bytes.resize(length);
  const bool read = source_->pubseekpos(offset, std::ios_base::in) == pos_type(offset) &&
                    source_->sgetn(bytes.data(), static_cast<std::streamsize>(length)) ==
                        static_cast<std::streamsize>(length);
  // The buffer counts on the source standing just after its bytes, so it is put back even when the
  // read failed. Get pointers, hash and a pending move are left alone.
  const bool back = source_->pubseekpos(sourcePosition_, std::ios_base::in) == pos_type(sourcePosition_);
  if (!read) bytes.clear();
  return read && back;
}
