// The integrity trailer: its bytes, its parsing (every single-bit change of a trailer is noticed), and the stream
// buffers that hash bytes on their way, cut at record boundaries, through the positioning that readers do.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ZemSDMBinIO.h"
#include "ZemSDMBinTrailer.h"

namespace {

// Checks the integrity trailer of a model file, first its bytes and its parsing, then the hashing
// that supplies its records. The trailer tests start from the bytes of TwoRecords and damage
// copies of them. The hashing tests send seeded random bytes through a plain hash, an output
// buffer or an input buffer, call Cut at the piece boundaries, and compare the records with
// ZemSDMBinHash::Of over the same range. A byte counts towards the piece that the next Cut closes,
// so the order of reads, moves and cuts decides which range is expected.
std::span<const std::uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string Random(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

ZemSDMBinTrailer TwoRecords() {
  ZemSDMBinTrailer trailer;
  trailer.generalHeaderHash = 0x1122334455667788u;
  // The first length is 1057, or 0x0421, so its stored bytes 21 04 show that the low-order byte
  // comes first.
  trailer.records = {{40 + 17 + 1000, 0x0102030405060708u}, {56, 0xF0E0D0C0B0A09080u}};
  return trailer;
}

TEST(BinaryFileTrailer, BytesOfATrailerOfTwoRecords) {
  const std::string bytes = TwoRecords().Bytes();
  ASSERT_EQ(bytes.size(), 80u);
  // Parts with zero bytes are given an explicit length, since a plain literal would end at its
  // first zero.
  const std::string expectedStart = std::string("ZSDMSUMS") + std::string("\x01\0\0\0", 4) + std::string("\x02\0\0\0", 4) +
                                    "\x88\x77\x66\x55\x44\x33\x22\x11" + std::string("\x21\x04\0\0\0\0\0\0", 8) +
                                    "\x08\x07\x06\x05\x04\x03\x02\x01" + std::string("\x38\0\0\0\0\0\0\0", 8) +
                                    "\x80\x90\xA0\xB0\xC0\xD0\xE0\xF0";
  EXPECT_EQ(bytes.substr(0, 56), expectedStart);
  std::uint64_t selfHash = 0;
  // Byte 63 is the highest byte of the hash, so the loop runs downwards; the cast keeps a negative
  // char from setting the upper bits.
  for (int i = 7; i >= 0; --i) selfHash = selfHash << 8 | static_cast<std::uint8_t>(bytes[56 + i]);
  EXPECT_EQ(selfHash, ZemSDMBinHash::Of(AsBytes(bytes).first(56)));
  EXPECT_EQ(bytes.substr(64), std::string("\x50\0\0\0\0\0\0\0", 8) + "ZSDMSUME");

  EXPECT_EQ(ZemSDMBinTrailer::LengthFromTail(AsBytes(bytes).last(16)), 80u);
  std::uint32_t count = 0;
  EXPECT_TRUE(ZemSDMBinTrailer::CountFromHead(AsBytes(bytes), count));
  EXPECT_EQ(count, 2u);
  ZemSDMBinTrailer parsed;
  ASSERT_EQ(parsed.Parse(AsBytes(bytes)), ZemSDMBinTrailer::Parsed::kTrailer);
  EXPECT_EQ(parsed.generalHeaderHash, TwoRecords().generalHeaderHash);
  EXPECT_EQ(parsed.records, TwoRecords().records);

  ZemSDMBinTrailer empty;
  // 48 bytes are the fixed part and a record adds 16, which is how two records make 80.
  EXPECT_EQ(empty.Bytes().size(), 48u);
  // The same object held two records a moment ago, so this also shows that Parse replaces what was
  // there. The temporary string lives until the end of the statement, long enough for the span.
  EXPECT_EQ(parsed.Parse(AsBytes(empty.Bytes())), ZemSDMBinTrailer::Parsed::kTrailer);
  EXPECT_TRUE(parsed.records.empty());
}

TEST(BinaryFileTrailer, EverySingleBitChangeIsNoticed) {
  const std::string bytes = TwoRecords().Bytes();
  for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
    std::string changed = bytes;
    changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (1 << (bit % 8)));
    ZemSDMBinTrailer parsed;
    const ZemSDMBinTrailer::Parsed result = parsed.Parse(AsBytes(changed));
    ASSERT_NE(result, ZemSDMBinTrailer::Parsed::kTrailer) << "bit " << bit;
    // Bits 0 to 63 lie in the 8-byte start mark. Without that mark the bytes are no trailer; a
    // change from bit 64 on has to be told apart from that.
    EXPECT_EQ(result == ZemSDMBinTrailer::Parsed::kNotATrailer, bit < 64) << "bit " << bit;
    EXPECT_TRUE(parsed.records.empty());
  }
}

TEST(BinaryFileTrailer, TailsAndCountsThatNoTrailerHasAreRefused) {
  std::string tail = std::string("\x50\0\0\0\0\0\0\0", 8) + "ZSDMSUME";
  EXPECT_EQ(ZemSDMBinTrailer::LengthFromTail(AsBytes(tail)), 80u);
  // 0 and 47 are below the smallest trailer, 81 is not 48 plus a multiple of 16, and the last has
  // a proper shape but one record too many.
  for (const std::uint64_t length : {std::uint64_t{0}, std::uint64_t{47}, std::uint64_t{81},
                                     ZemSDMBinTrailer::LengthFor(std::uint64_t{ZemSDMBinTrailer::kMaxRecords} + 1)}) {
    SCOPED_TRACE(length);
    // Overwrites the length in the first 8 bytes and leaves the end mark, so a refusal is due to
    // the length alone.
    for (int i = 0; i < 8; ++i) tail[static_cast<std::size_t>(i)] = static_cast<char>(length >> (8 * i));
    EXPECT_EQ(ZemSDMBinTrailer::LengthFromTail(AsBytes(tail)), 0u);
  }
  EXPECT_EQ(ZemSDMBinTrailer::LengthFromTail(AsBytes(std::string(16, '\0'))), 0u);
  // A trailer whose record count does not fit its length.
  std::string bytes = TwoRecords().Bytes();
  // Byte 12 is the low byte of the record count. Three records would need 96 bytes, but the
  // trailer has 80.
  bytes[12] = 3;
  ZemSDMBinTrailer parsed;
  EXPECT_EQ(parsed.Parse(AsBytes(bytes)), ZemSDMBinTrailer::Parsed::kDamaged);
  EXPECT_EQ(parsed.Parse(AsBytes(bytes.substr(0, 20))), ZemSDMBinTrailer::Parsed::kDamaged);
}

TEST(BinaryFileTrailer, TheHashIsXxh3OfThePiecesBetweenCuts) {
  ZemSDMBinHash hash;
  // A cut with no bytes before it still gives a record, with the hash of empty input.
  EXPECT_EQ(hash.Cut().hash, 0x2D06800538D394C2u) << "XXH3-64 of nothing";
  const std::string bytes = Random(300'000, 1);
  // The split into 10 and 299,990 bytes must not show in the result, which is compared with the
  // hash of the whole string in one go.
  hash.Update(bytes.data(), 10);
  hash.Update(bytes.data() + 10, bytes.size() - 10);
  const ZemSDMBinTrailer::Record piece = hash.Cut();
  EXPECT_EQ(piece.length, bytes.size());
  EXPECT_EQ(piece.hash, ZemSDMBinHash::Of(AsBytes(bytes)));
}

TEST(BinaryFileTrailer, WhatIsWrittenPassesThroughAndIsHashedPieceByPiece) {
  std::stringbuf target;
  ZemSDMBinHashingOutputBuffer hashing(&target);
  std::ostream out(&hashing);
  const std::string first = Random(40, 2);
  const std::string second = Random(200'000, 3);
  out.write(first.data(), static_cast<std::streamsize>(first.size()));
  const ZemSDMBinTrailer::Record one = hashing.Cut();
  // put hands over a single character by sputc while write uses sputn, so the second piece covers
  // both ways into the buffer.
  out.put('x');
  out.write(second.data(), static_cast<std::streamsize>(second.size()));
  const ZemSDMBinTrailer::Record two = hashing.Cut();
  EXPECT_EQ(target.str(), first + "x" + second);
  EXPECT_EQ(one, (ZemSDMBinTrailer::Record{first.size(), ZemSDMBinHash::Of(AsBytes(first))}));
  EXPECT_EQ(two, (ZemSDMBinTrailer::Record{second.size() + 1, ZemSDMBinHash::Of(AsBytes("x" + second))}));
}

// Reads pieces of `sizes` bytes through a hashing buffer over `bytes`, the way the file reader reads (through
// ZemSDMBinInput, which asks for the end of the input before each read), cutting after each piece.
struct Pieces {
  std::vector<ZemSDMBinTrailer::Record> records;
  // What Cut returned for the piece: false when a move left some of its bytes unhashed, in which
  // case its hash is not to be compared.
  std::vector<bool> whole;
  std::string read;
};
Pieces ReadPieces(std::streambuf& source, const std::vector<std::size_t>& sizes, std::size_t skipBefore = 0,
                  std::size_t skipLength = 0) {
  ZemSDMBinHashingInputBuffer hashing(&source);
  std::istream in(&hashing);
  ZemSDMBinInput input(in);
  Pieces pieces;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    // The move comes after the cut of the piece before, so the skipped bytes belong to piece k.
    if (k == skipBefore && skipLength > 0) {
      EXPECT_TRUE(input.Skip(static_cast<std::int64_t>(skipLength)));
    }
    ZemSDMBinBlock block;
    EXPECT_TRUE(input.ReadBlock(static_cast<std::int64_t>(sizes[k]), block));
    pieces.read.append(reinterpret_cast<const char*>(block.Data()), block.Size());
    ZemSDMBinTrailer::Record piece;
    pieces.whole.push_back(hashing.Cut(piece));
    pieces.records.push_back(piece);
  }
  return pieces;
}

TEST(BinaryFileTrailer, WhatIsReadIsHashedPieceByPieceWhetherTheSourceCanBePositionedOrNot) {
  const std::string bytes = Random(500'000, 4);
  // The sizes add up to 500,000, the whole input, and mix tiny pieces with ones of many thousand
  // bytes.
  const std::vector<std::size_t> sizes = {16, 40, 3, 70'000, 1, 200'000, 5, 229'935};
  std::stringbuf positioned(bytes);
  // A source that cannot be positioned: every seek refused.
  struct Unpositioned : std::stringbuf {
    using std::stringbuf::stringbuf;
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(-1); }
    pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(-1); }
  } unpositioned(bytes);
  for (std::streambuf* source : {static_cast<std::streambuf*>(&positioned), static_cast<std::streambuf*>(&unpositioned)}) {
    SCOPED_TRACE(source == &positioned ? "positioned" : "not positioned");
    const Pieces pieces = ReadPieces(*source, sizes);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not half a million random
    // bytes.
    EXPECT_TRUE(pieces.read == bytes) << pieces.read.size();
    std::size_t at = 0;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      EXPECT_TRUE(pieces.whole[k]) << k;
      EXPECT_EQ(pieces.records[k],
                (ZemSDMBinTrailer::Record{sizes[k], ZemSDMBinHash::Of(AsBytes(bytes).subspan(at, sizes[k]))}))
          << k;
      at += sizes[k];
    }
  }
}

TEST(BinaryFileTrailer, AMovePastBytesInsideTheBufferHashesThemAndOneBeyondLeavesThePieceUnhashed) {
  const std::string bytes = Random(400'000, 5);
  {
    // The first refill reads a few hundred bytes ahead: a short move stays inside them.
    std::stringbuf source(bytes);
    const Pieces near = ReadPieces(source, {100, 100}, 1, 200);
    EXPECT_TRUE(near.whole[1]);
    // Piece 1 starts at 100 and takes in the 200 skipped bytes and the 100 read, hence 300 bytes.
    EXPECT_EQ(near.records[1].hash, ZemSDMBinHash::Of(AsBytes(bytes).subspan(100, 300)));
  }
  {
    std::stringbuf source(bytes);
    const Pieces far = ReadPieces(source, {100, 100, 100}, 1, 300'000);
    EXPECT_FALSE(far.whole[1]);
    EXPECT_TRUE(far.whole[2]) << "the next piece is hashed again";
    // After 100 bytes read and 300,000 skipped, reading goes on at 300,100; the last two pieces
    // are the 200 bytes from there.
    EXPECT_TRUE(far.read.substr(100) == bytes.substr(300'100, 200));
    EXPECT_EQ(far.records[2].hash, ZemSDMBinHash::Of(AsBytes(bytes).subspan(300'200, 100)));
  }
}

TEST(BinaryFileTrailer, TheEndOfAPositionedSourceIsReadAndTheReadingGoesOnWhereItWas) {
  const std::string bytes = Random(100'000, 6);
  std::stringbuf source(bytes);
  ZemSDMBinHashingInputBuffer hashing(&source);
  EXPECT_EQ(hashing.SourceSize(), 100'000);
  std::istream in(&hashing);
  std::string start(10, '\0');
  in.read(start.data(), 10);
  std::string tail;
  // 16 bytes are what LengthFromTail takes, so this is how a trailer can be looked for before the
  // records are read.
  ASSERT_TRUE(hashing.ReadAt(100'000 - 16, 16, tail));
  EXPECT_EQ(tail, bytes.substr(100'000 - 16));
  // 99,985 plus 16 is one byte past the end, and a partial read does not count as success.
  EXPECT_FALSE(hashing.ReadAt(100'000 - 15, 16, tail));
  std::string rest(99'990, '\0');
  in.read(rest.data(), static_cast<std::streamsize>(rest.size()));
  EXPECT_TRUE(start + rest == bytes);
  ZemSDMBinTrailer::Record piece;
  // The tail was read out of turn, yet the piece must be whole and hold those 16 bytes once, in
  // their place at the end.
  EXPECT_TRUE(hashing.Cut(piece));
  EXPECT_EQ(piece.hash, ZemSDMBinHash::Of(AsBytes(bytes)));
}

}  // namespace
