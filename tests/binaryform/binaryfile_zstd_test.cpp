// The zstd stream buffers of the binary model file: a frame written through the compressing buffer reads back
// through the decompressing one, from a stream or from memory, in reads of every size; a frame cut short,
// changed, or asking for a window beyond the bound fails cleanly with a message.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ZemSDMBinZstd.h"

namespace {

// Bytes that compress somewhat, as a model file does: runs of text and numbers with random bytes between.
std::string SampleBytes(std::size_t size, std::uint32_t seed) {
  // The seed fixes the bytes, so the frame sizes and failure counts that the tests bound stay the
  // same from run to run.
  std::mt19937 random(seed);
  std::string bytes;
  while (bytes.size() < size) {
    bytes += "IFCCARTESIANPOINT((" + std::to_string(random() % 100000) + ".," + std::to_string(random() % 977) + "));";
    for (int i = 0; i < 5; ++i) bytes.push_back(static_cast<char>(random()));
  }
  // The loop overshoots by part of its last round; the cut gives the exact size, and size 0 gives
  // an empty string.
  bytes.resize(size);
  return bytes;
}

std::string Compressed(const std::string& bytes, int level = ZemSDMBinZstd::kDefaultLevel) {
  std::ostringstream out;
  ZemSDMBinZstdOutputBuffer compressing(out, level);
  std::ostream stream(&compressing);
  // Small writes and large ones, as the file writer makes them.
  std::size_t at = 0;
  // The steps run 1, 8, 57, 400, 2801, 19608, 137257, 60800 and so on, never above 300,000.
  for (std::size_t step = 1; at < bytes.size(); step = step * 7 % 300000 + 1) {
    const std::size_t length = std::min(step, bytes.size() - at);
    stream.write(bytes.data() + at, static_cast<std::streamsize>(length));
    at += length;
  }
  EXPECT_TRUE(stream.good());
  // Finish has to come before the string is taken, as the frame is complete only then. Taken
  // counts the bytes before compression, so it is compared with the input and not with the frame.
  EXPECT_TRUE(compressing.Finish()) << compressing.Message();
  EXPECT_EQ(compressing.Taken(), bytes.size());
  return out.str();
}

// Everything the buffer gives, read in pieces of varying sizes.
std::string ReadAll(std::streambuf& buffer) {
  std::istream in(&buffer);
  std::string all;
  std::vector<char> piece(400000);
  // The steps run 3, 16, 81, 406 and so on, and stay below the 400,000 bytes of the piece. A read
  // that comes up short sets the stream's fail state and ends the loop.
  for (std::size_t step = 3; in; step = step * 5 % 399999 + 1) {
    in.read(piece.data(), static_cast<std::streamsize>(step));
    // The last read is usually short, so gcount and not the step says how much of the piece is
    // valid.
    all.append(piece.data(), static_cast<std::size_t>(in.gcount()));
  }
  return all;
}

TEST(BinaryFileZstd, WhatIsCompressedReadsBackFromAStreamAndFromMemory) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5000}, std::size_t{3'000'000}}) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    const std::string original = SampleBytes(size, 7);
    const std::string frame = Compressed(original);
    const std::span<const std::uint8_t> frameBytes(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
    EXPECT_TRUE(ZemSDMBinZstd::IsFrame(frameBytes));
    EXPECT_TRUE(ZemSDMBinZstd::MayBeFrame(static_cast<std::uint8_t>(frame[0])));
    // The two smallest samples and the 5000-byte one are left out, because the fixed parts of a
    // frame weigh too much in short data for a bound on the ratio.
    if (size > 5000) {
      EXPECT_LT(frame.size(), original.size() / 2);
    }

    // The reader has to find the end of the frame by itself: the text behind it must neither
    // appear in the output nor count as damage.
    std::stringbuf source(frame + "bytes after the frame are not read");
    ZemSDMBinZstdInputBuffer fromStream(&source);
    EXPECT_EQ(ReadAll(fromStream), original);
    EXPECT_FALSE(fromStream.Failed()) << fromStream.Message();
    EXPECT_TRUE(fromStream.Complete());

    ZemSDMBinZstdInputBuffer fromMemory(frame.data(), frame.size());
    EXPECT_EQ(ReadAll(fromMemory), original);
    EXPECT_FALSE(fromMemory.Failed()) << fromMemory.Message();
  }
}

TEST(BinaryFileZstd, EveryLevelAWriterMayAskForReadsBack) {
  const std::string original = SampleBytes(400'000, 3);
  // Negative levels are zstd's fast ones and 22 is its highest, so both ends of the scale are
  // tried.
  for (const int level : {-5, 1, 9, 19, 22}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    const std::string frame = Compressed(original, level);
    ZemSDMBinZstdInputBuffer reading(frame.data(), frame.size());
    EXPECT_EQ(ReadAll(reading), original);
    EXPECT_FALSE(reading.Failed()) << reading.Message();
  }
}

TEST(BinaryFileZstd, NoBaseFileStartsLikeAFrame) {
  // A base file opens with the byte-order word, 0 or 1, so its first byte is one of these two in
  // either byte order. That lets a reader tell the two kinds apart from a single byte.
  for (const std::uint8_t first : {0, 1}) {
    const std::uint8_t header[16] = {first, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_FALSE(ZemSDMBinZstd::MayBeFrame(first));
    EXPECT_FALSE(ZemSDMBinZstd::IsFrame(header));
  }
  // Three bytes of the magic are right and the fourth is off by one; below, the right bytes stop
  // one short of four.
  const std::uint8_t almost[4] = {0x28, 0xB5, 0x2F, 0xFE};
  EXPECT_FALSE(ZemSDMBinZstd::IsFrame(almost));
  EXPECT_FALSE(ZemSDMBinZstd::IsFrame(std::span<const std::uint8_t>(ZemSDMBinZstd::kMagic, 3)));
}

TEST(BinaryFileZstd, AFrameCutAtEvery64thOfItsLengthFailsAsCutShort) {
  const std::string original = SampleBytes(600'000, 11);
  const std::string frame = Compressed(original);
  for (int cut = 0; cut < 64; ++cut) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut << "/64");
    // Multiplies before dividing to keep the cuts evenly spread. Cut 0 is an empty input, which
    // must fail too, and cut 63 still lacks the end of the frame.
    const std::string prefix = frame.substr(0, frame.size() * static_cast<std::size_t>(cut) / 64);
    std::stringbuf source(prefix);
    ZemSDMBinZstdInputBuffer reading(&source);
    const std::string read = ReadAll(reading);
    EXPECT_TRUE(reading.Failed());
    EXPECT_FALSE(reading.Complete());
    EXPECT_LT(read.size(), original.size());
    EXPECT_EQ(read, original.substr(0, read.size())) << "what was given before the cut is the original's start";
    // With less than the 4-byte magic the reader must fail, but the wording of the message is left
    // open.
    if (prefix.size() >= 4) {
      EXPECT_EQ(reading.Message(), "zstd: the compressed data is cut short");
    }
  }
}

TEST(BinaryFileZstd, ChangedBytesFailOrGiveTheOriginal) {
  const std::string original = SampleBytes(200'000, 5);
  const std::string frame = Compressed(original);
  std::mt19937 random(17);
  int failed = 0;
  for (int trial = 0; trial < 400; ++trial) {
    std::string changed = frame;
    const std::size_t at = random() % changed.size();
    // The XOR value lies between 1 and 255, never 0, so the byte really changes.
    changed[at] = static_cast<char>(changed[at] ^ static_cast<char>(1 + random() % 255));
    ZemSDMBinZstdInputBuffer reading(changed.data(), changed.size());
    const std::string read = ReadAll(reading);
    if (reading.Failed()) {
      ++failed;
      // rfind from position 0 can match only at the start, which makes this a test for the prefix.
      EXPECT_EQ(reading.Message().rfind("zstd: ", 0), 0u);
    } else {
      EXPECT_EQ(read, original) << "a change at " << at << " went unnoticed";
    }
  }
  // The seeds are fixed, so at most 9 of the 400 changes may pass, and those must have given the
  // original bytes.
  EXPECT_GT(failed, 390) << "the frame's checksum catches nearly every change";
}

TEST(BinaryFileZstd, AFrameClaimingAHugeSizeOrWindowIsRefusedWithoutAllocatingForIt) {
  // Magic, then a frame header with an 8-byte content size of 2^60 bytes.
  const std::string magic = "\x28\xB5\x2F\xFD";
  // The low-order byte comes first, so 0x10 in the last place is 0x10 shifted by 56 bits, or 2^60.
  const std::string hugeContent = std::string("\0\0\0\0\0\0\0\x10", 8);
  struct Case {
    const char* name;
    std::string frame;
    std::string message;
  };
  // In the second case the window byte 0xA8 has 21 in its upper five bits, and 2^(10+21) is 2^31.
  // In the third, the block header 20 03 00 is 0x320, or 800; its low three bits say a raw block
  // that is not the last, and 800 / 8 is the 100 bytes announced.
  const Case cases[] = {
      // A single-segment frame's window is its content size.
      {"single segment of 2^60 bytes", magic + "\xE0" + hugeContent, "zstd: Frame requires too much memory for decoding"},
      // A window descriptor of 2^31 bytes.
      {"window of 2^31 bytes", magic + "\xC0" + "\xA8" + hugeContent, "zstd: Frame requires too much memory for decoding"},
      // A small window, a raw block of 100 bytes announced and 3 given.
      {"small window, data cut short", magic + "\xC0" + std::string(1, '\0') + hugeContent + std::string("\x20\x03\x00", 3) + "abc",
       "zstd: the compressed data is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stringbuf source(c.frame);
    ZemSDMBinZstdInputBuffer reading(&source);
    const std::string read = ReadAll(reading);
    EXPECT_TRUE(reading.Failed());
    EXPECT_EQ(reading.Message(), c.message);
    // The three bytes "abc" are the most that could be given out before the failure.
    EXPECT_LE(read.size(), 3u);
  }
}

TEST(BinaryFileZstd, BytesThatAreNoFrameFailAtOnce) {
  const std::string notAFrame(64, '\x01');
  ZemSDMBinZstdInputBuffer reading(notAFrame.data(), notAFrame.size());
  EXPECT_EQ(ReadAll(reading), "");
  // The part after the prefix is zstd's own error text, so the wrong magic was found by the
  // library.
  EXPECT_EQ(reading.Message(), "zstd: Unknown frame descriptor");
}

}  // namespace
