#pragma once
// The file object's extensions of our own, beside the base format: its output with compression and an integrity
// trailer, and the checking of records against a trailer while reading. Internal to the library.
//
// Writing: the records go through (from the top) the trailer's hashing buffer, then the zstd buffer, then the
// output; the trailer follows the last record inside the compressed stream. Without either option the records go
// straight to the output, so a default file is the base format byte for byte.
//
// Reading: every input is read through a hashing buffer (over a zstd buffer when the input starts like a frame),
// and each record is hashed as it is read. A trailer found from the end of an input that can be positioned checks
// each record as soon as it is read, before its content is used; otherwise the trailer is looked for right after
// the last record, and the records are checked there, before their models join the returned set.

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ZemSDMBinTrailer.h"
#include "ZemSDMBinZstd.h"

class ZemSDMBinOutputLayers {
 public:
  // `compressionLevel` 0 writes without compression.
  ZemSDMBinOutputLayers(std::ostream& out, int compressionLevel, bool trailer);
  // Where the general header and the records are written.
  std::ostream& Stream() { return *top_; }
  // Ends the general header or a record: what was written since is one piece of the trailer.
  void EndOfPiece();
  // Writes the trailer and ends the compressed stream. False, with `reason`, when that failed.
  bool Finish(std::string& reason);

 private:
  std::ostream& out_;
  std::optional<ZemSDMBinZstdOutputBuffer> compressing_;
  std::optional<std::ostream> compressed_;
  std::optional<ZemSDMBinHashingOutputBuffer> hashing_;
  std::optional<std::ostream> hashed_;
  std::ostream* top_;
  bool headerEnded_ = false;
  ZemSDMBinTrailer trailer_;
};

// Reads what is left of `in`, at most `bound` bytes, in small pieces: for a compressed input, so that the frame's
// end and its checksum are reached.
void ZemSDMBinDrain(std::istream& in, std::size_t bound = 1 << 20);

class ZemSDMBinIntegrity {
 public:
  enum class Verdict { kAgrees, kDiffers, kUnknown };
  enum class Trailer { kNone, kFound, kDamaged };

  explicit ZemSDMBinIntegrity(ZemSDMBinHashingInputBuffer& hashing) : hashing_(hashing) {}
  // Looks for a trailer at the end of an input that can be positioned.
  void LookAtTheEnd();
  // After the general header.
  Verdict GeneralHeaderEnded();
  // While a record is read: the length of the content left to read that the trailer found at the end gives it
  // (its length less what was read of it so far), or -1 when no trailer tells.
  std::int64_t ExpectedContentLength() const;
  // After a record, `passedOver` when its content was passed over on purpose (it is not checked then).
  Verdict RecordEnded(bool passedOver);
  // After the last record: the trailer that follows, when none was found at the end.
  void ReadFollowingTrailer(std::istream& in);
  // The verdicts once the read has ended.
  Verdict GeneralHeader() const;
  Verdict Record(std::size_t index) const;
  Trailer State() const { return state_; }
  std::size_t RecordsRead() const { return pieces_.size(); }

 private:
  Verdict Judge(std::size_t index) const;
  // Whether the model records of the file that starts at `start` have the lengths that the trailer gives them.
  bool RecordsLieAsTold(std::int64_t start) const;
  ZemSDMBinHashingInputBuffer& hashing_;
  Trailer state_ = Trailer::kNone;
  ZemSDMBinTrailer trailer_;
  ZemSDMBinTrailer::Record headerPiece_;
  struct Piece {
    ZemSDMBinTrailer::Record record;
    bool whole = false;
  };
  std::vector<Piece> pieces_;
};
