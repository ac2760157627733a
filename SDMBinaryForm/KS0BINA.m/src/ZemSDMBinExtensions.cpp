// The file object's compressed and checked output, and the checking of records while reading.

#include "ZemSDMBinExtensions.h"

#include <cstring>

#include "ZemSDMBinaryFormat.h"

// ---- writing

ZemSDMBinOutputLayers::ZemSDMBinOutputLayers(std::ostream& out, int compressionLevel, bool trailer)
    : out_(out), top_(&out) {
  if (compressionLevel > 0) {
    compressing_.emplace(out_, compressionLevel);
    top_ = &compressed_.emplace(&*compressing_);
  }
  if (trailer) {
    hashing_.emplace(top_->rdbuf());
    top_ = &hashed_.emplace(&*hashing_);
  }
}

void ZemSDMBinOutputLayers::EndOfPiece() {
  if (!hashing_.has_value()) return;
  const ZemSDMBinTrailer::Record piece = hashing_->Cut();
  if (!headerEnded_) {
    trailer_.generalHeaderHash = piece.hash;
    headerEnded_ = true;
  } else {
    trailer_.records.push_back(piece);
  }
}

bool ZemSDMBinOutputLayers::Finish(std::string& reason) {
  if (hashing_.has_value()) {
    const std::string bytes = trailer_.Bytes();
    std::ostream& below = compressed_.has_value() ? *compressed_ : out_;
    below.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!*top_ || !below) {
      reason = "the trailer could not be written";
      return false;
    }
  }
  if (compressing_.has_value() && !compressing_->Finish()) {
    reason = compressing_->Message();
    return false;
  }
  return true;
}

// ---- reading

void ZemSDMBinIntegrity::LookAtTheEnd() {
  const std::int64_t size = hashing_.SourceSize();
  if (size < static_cast<std::int64_t>(ZemSDMBinTrailer::kFixedLength)) return;
  std::string tail;
  if (!hashing_.ReadAt(size - static_cast<std::int64_t>(ZemSDMBinTrailer::kTailLength), ZemSDMBinTrailer::kTailLength,
                       tail)) {
    return;
  }
  const std::uint64_t length = ZemSDMBinTrailer::LengthFromTail(
      {reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size()});
  if (length == 0) return;
  // An end that says trailer, with a trailer that does not agree, is a damaged trailer.
  std::string bytes;
  state_ = Trailer::kDamaged;
  if (length > static_cast<std::uint64_t>(size) ||
      !hashing_.ReadAt(size - static_cast<std::int64_t>(length), static_cast<std::size_t>(length), bytes)) {
    return;
  }
  if (trailer_.Parse({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}) !=
      ZemSDMBinTrailer::Parsed::kTrailer) {
    return;
  }
  // A sound trailer whose records do not end where it starts belongs to another file of the same stream (a file
  // written after this one): it is not this file's, which is then checked as if its input could not be positioned.
  std::uint64_t end = static_cast<std::uint64_t>(hashing_.Offset()) + 16;
  for (const ZemSDMBinTrailer::Record& record : trailer_.records) {
    end += record.length;
    if (end > static_cast<std::uint64_t>(size)) break;
  }
  if (end != static_cast<std::uint64_t>(size) - length || !RecordsLieAsTold(hashing_.Offset())) {
    trailer_ = ZemSDMBinTrailer();
    state_ = Trailer::kNone;
    return;
  }
  state_ = Trailer::kFound;
}

// A model record's header tells its byte length (its total length). Where the trailer's lengths put the records,
// a sound model record header that tells another length than the trailer's shows a trailer of other records: the
// tail of a longer file that this one was written over. A header that is not sound is left to the reading, which
// refuses it.
bool ZemSDMBinIntegrity::RecordsLieAsTold(std::int64_t start) const {
  std::string bytes;
  if (!hashing_.ReadAt(start, 4, bytes)) return true;
  std::int32_t byteOrder = 0;
  std::memcpy(&byteOrder, bytes.data(), 4);
  const bool reversed = byteOrder != ZemSDMBinaryFormat::HostByteOrder();
  std::int64_t offset = start + ZemSDMBinaryFormat::kGeneralHeaderLength;
  for (const ZemSDMBinTrailer::Record& record : trailer_.records) {
    if (!hashing_.ReadAt(offset, ZemSDMBinaryFormat::kRecordHeaderLength, bytes)) return true;
    std::int32_t words[10];
    std::memcpy(words, bytes.data(), sizeof words);
    if (reversed) {
      for (std::int32_t& word : words) {
        word = static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(word)));
      }
    }
    const bool sound = words[2] == ZemSDMBinaryFormat::kMarker && words[4] >= 0 && words[7] > 0 &&
                       static_cast<std::uint32_t>(words[0]) ==
                           static_cast<std::uint32_t>(words[1]) + static_cast<std::uint32_t>(words[7]);
    if (sound && static_cast<std::uint64_t>(static_cast<std::uint32_t>(words[0])) != record.length) return false;
    offset += static_cast<std::int64_t>(record.length);
  }
  return true;
}

void ZemSDMBinDrain(std::istream& in, std::size_t bound) {
  char scratch[4096];
  for (std::size_t read = 0; in && read < bound; read += sizeof scratch) in.read(scratch, sizeof scratch);
}

std::int64_t ZemSDMBinIntegrity::ExpectedContentLength() const {
  const std::size_t index = pieces_.size();
  if (state_ != Trailer::kFound || index >= trailer_.records.size()) return -1;
  const std::uint64_t expected = trailer_.records[index].length;
  const std::uint64_t taken = hashing_.TakenInPiece();
  return expected >= taken && expected - taken <= static_cast<std::uint64_t>(INT32_MAX)
             ? static_cast<std::int64_t>(expected - taken)
             : -1;
}

ZemSDMBinIntegrity::Verdict ZemSDMBinIntegrity::GeneralHeaderEnded() {
  (void)hashing_.Cut(headerPiece_);
  return GeneralHeader();
}

ZemSDMBinIntegrity::Verdict ZemSDMBinIntegrity::RecordEnded(bool passedOver) {
  Piece piece;
  piece.whole = hashing_.Cut(piece.record) && !passedOver;
  pieces_.push_back(piece);
  return Judge(pieces_.size() - 1);
}

void ZemSDMBinIntegrity::ReadFollowingTrailer(std::istream& in) {
  if (state_ != Trailer::kNone) return;
  // What follows the last record of a file without a trailer is not the file's: only its first bytes are looked at.
  std::uint8_t head[16];
  in.read(reinterpret_cast<char*>(head), sizeof head);
  std::uint32_t count = 0;
  if (in.gcount() != static_cast<std::streamsize>(sizeof head) || !ZemSDMBinTrailer::CountFromHead(head, count)) {
    return;
  }
  state_ = Trailer::kDamaged;
  // A trailer of another number of records than were read is damaged, whatever its length: nothing more is read.
  if (count != pieces_.size()) return;
  std::string bytes(reinterpret_cast<const char*>(head), sizeof head);
  bytes.resize(static_cast<std::size_t>(ZemSDMBinTrailer::LengthFor(count)));
  in.read(bytes.data() + sizeof head, static_cast<std::streamsize>(bytes.size() - sizeof head));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size() - sizeof head)) return;
  if (trailer_.Parse({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}) ==
      ZemSDMBinTrailer::Parsed::kTrailer) {
    state_ = Trailer::kFound;
  }
}

ZemSDMBinIntegrity::Verdict ZemSDMBinIntegrity::GeneralHeader() const {
  if (state_ != Trailer::kFound) return Verdict::kUnknown;
  return headerPiece_.hash == trailer_.generalHeaderHash && headerPiece_.length == 16 ? Verdict::kAgrees
                                                                                       : Verdict::kDiffers;
}

ZemSDMBinIntegrity::Verdict ZemSDMBinIntegrity::Record(std::size_t index) const { return Judge(index); }

ZemSDMBinIntegrity::Verdict ZemSDMBinIntegrity::Judge(std::size_t index) const {
  if (state_ != Trailer::kFound || index >= pieces_.size()) return Verdict::kUnknown;
  // More records than the trailer holds: the file was changed.
  if (index >= trailer_.records.size()) return Verdict::kDiffers;
  if (!pieces_[index].whole) return Verdict::kUnknown;
  return pieces_[index].record == trailer_.records[index] ? Verdict::kAgrees : Verdict::kDiffers;
}
