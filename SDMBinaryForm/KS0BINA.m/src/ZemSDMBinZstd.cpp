// The zstd stream buffers of the binary model file.

#include "ZemSDMBinZstd.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>

// Compares the opening magic only, after checking that there are enough bytes for it. A true
// result does not promise that the frame is whole or can be decoded.
bool ZemSDMBinZstd::IsFrame(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
}

// ---- compressing

ZemSDMBinZstdOutputBuffer::ZemSDMBinZstdOutputBuffer(std::ostream& out, int level)
    : out_(out),
      context_(ZSTD_createCCtx()),
      inputSize_(ZSTD_CStreamInSize()),
      outputSize_(ZSTD_CStreamOutSize()) {
  // Without a context no put area is set, so later writes end in Compress, which refuses them
  // because a message is present.
  if (context_ == nullptr) {
    Fail("zstd: no memory for compressing");
    return;
  }
  const int clamped = std::clamp(level, ZemSDMBinZstd::kLowestLevel, ZemSDMBinZstd::kHighestLevel);
  if (ZSTD_isError(ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, clamped)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context_, ZSTD_c_checksumFlag, 1))) {
    Fail("zstd: parameters refused");
    return;
  }
  input_ = std::make_unique<char[]>(inputSize_);
  output_ = std::make_unique<char[]>(outputSize_);
  setp(input_.get(), input_.get() + inputSize_);
}

ZemSDMBinZstdOutputBuffer::~ZemSDMBinZstdOutputBuffer() { ZSTD_freeCCtx(context_); }

bool ZemSDMBinZstdOutputBuffer::Fail(std::string message) {
  // The first failure is kept, since later ones are mostly its consequences. Dropping the put area
  // forces each further write through Compress, where it is turned away.
  if (message_.empty()) message_ = std::move(message);
  setp(nullptr, nullptr);
  return false;
}

bool ZemSDMBinZstdOutputBuffer::Compress(int directive) {
  if (Failed()) return false;
  // Once a frame has ended, the context would begin a new one behind it, so further compressing is
  // refused.
  if (finished_) return Fail("zstd: written after the end of the frame");
  ZSTD_inBuffer in{pbase(), static_cast<std::size_t>(pptr() - pbase()), 0};
  taken_ += in.size;
  const auto mode = static_cast<ZSTD_EndDirective>(directive);
  for (;;) {
    // Each round starts with an empty output block and hands what was made to the stream at once,
    // so output of any size passes through the one block.
    ZSTD_outBuffer out{output_.get(), outputSize_, 0};
    const std::size_t left = ZSTD_compressStream2(context_, &out, &in, mode);
    if (ZSTD_isError(left)) return Fail(std::string("zstd: ") + ZSTD_getErrorName(left));
    if (out.pos > 0) out_.write(output_.get(), static_cast<std::streamsize>(out.pos));
    if (!out_) return Fail("zstd: the output failed");
    // Continuing ends once the input is taken; flushing and ending once nothing is left inside.
    const bool done = mode == ZSTD_e_continue ? in.pos == in.size : left == 0;
    if (done) break;
  }
  // Both ways out of the loop mean that the whole input was consumed, so the block can be filled
  // again from its start.
  setp(input_.get(), input_.get() + inputSize_);
  if (mode == ZSTD_e_end) finished_ = true;
  return true;
}

ZemSDMBinZstdOutputBuffer::int_type ZemSDMBinZstdOutputBuffer::overflow(int_type character) {
  // The block is full or was never set when a character arrives here. A successful Compress
  // empties it, which guarantees room for the character stored below.
  if (!Compress(ZSTD_e_continue)) return traits_type::eof();
  if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
  *pptr() = traits_type::to_char_type(character);
  pbump(1);
  return character;
}

std::streamsize ZemSDMBinZstdOutputBuffer::xsputn(const char* bytes, std::streamsize count) {
  std::streamsize taken = 0;
  while (taken < count) {
    // Compresses only when more bytes are waiting and the block is full, so a count below the
    // requested one means failure. After a failure both pointers are null and therefore equal,
    // which leads here too.
    if (pptr() == epptr() && !Compress(ZSTD_e_continue)) return taken;
    const std::streamsize room = std::min<std::streamsize>(count - taken, epptr() - pptr());
    std::memcpy(pptr(), bytes + taken, static_cast<std::size_t>(room));
    pbump(static_cast<int>(room));
    taken += room;
  }
  return taken;
}

// A flush asks nothing of the compressor, whose blocks are written as they fill and at Finish: writers flush after
// every line of a text-form schema, which would otherwise cut the frame into blocks of one line.
int ZemSDMBinZstdOutputBuffer::sync() { return Failed() ? -1 : 0; }

// Has to be called to get a complete frame: the destructor only frees the context and would drop
// the bytes still held in the block. A second call writes no second end.
bool ZemSDMBinZstdOutputBuffer::Finish() {
  if (finished_) return !Failed();
  return Compress(ZSTD_e_end);
}

// ---- decompressing

ZemSDMBinZstdInputBuffer::ZemSDMBinZstdInputBuffer(std::streambuf* source) : source_(source) {
  inputCapacity_ = ZSTD_DStreamInSize();
  inputBlock_ = std::make_unique<char[]>(inputCapacity_);
  input_ = inputBlock_.get();
  // Start still runs after this failure so that the get area exists. Decompress checks for failure
  // before it touches the source, so the null pointer is not read through.
  if (source_ == nullptr) Fail("zstd: no input");
  Start();
}

// Decodes straight from the given memory without a copy, so that memory must outlive this buffer.
// Marking the source as ended keeps Decompress from asking the absent source for more.
ZemSDMBinZstdInputBuffer::ZemSDMBinZstdInputBuffer(const char* bytes, std::size_t length)
    : input_(bytes), inputSize_(length), sourceEnded_(true) {
  Start();
}

void ZemSDMBinZstdInputBuffer::Start() {
  outputCapacity_ = ZSTD_DStreamOutSize();
  output_ = std::make_unique<char[]>(outputCapacity_);
  setg(output_.get(), output_.get(), output_.get());
  context_ = ZSTD_createDCtx();
  if (context_ == nullptr) {
    Fail("zstd: no memory for decompressing");
    return;
  }
  // A frame that needs a larger window than this limit fails when it is decoded, which bounds the
  // memory that an input can demand.
  if (ZSTD_isError(ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, ZemSDMBinZstd::kMaxWindowLog))) {
    Fail("zstd: parameters refused");
  }
}

ZemSDMBinZstdInputBuffer::~ZemSDMBinZstdInputBuffer() { ZSTD_freeDCtx(context_); }

bool ZemSDMBinZstdInputBuffer::Fail(std::string message) {
  // Bytes already decompressed stay readable after a failure, because the get area is left as it
  // is.
  if (message_.empty()) message_ = std::move(message);
  return false;
}

// Returns as soon as some bytes were made, which may be fewer than the capacity. Zero means the
// end of the frame or a failure, and only Failed tells the two apart.
std::size_t ZemSDMBinZstdInputBuffer::Decompress(char* into, std::size_t capacity) {
  while (!Failed() && !complete_) {
    // The decoder may stop with input left over when its output is full, so a new block is fetched
    // only once the old one is used up.
    if (inputPosition_ == inputSize_ && !sourceEnded_) {
      const std::streamsize got = source_->sgetn(inputBlock_.get(), static_cast<std::streamsize>(inputCapacity_));
      inputSize_ = got > 0 ? static_cast<std::size_t>(got) : 0;
      inputPosition_ = 0;
      if (inputSize_ == 0) sourceEnded_ = true;
    }
    ZSTD_inBuffer in{input_, inputSize_, inputPosition_};
    ZSTD_outBuffer out{into, capacity, 0};
    const std::size_t hint = ZSTD_decompressStream(context_, &out, &in);
    inputPosition_ = in.pos;
    if (ZSTD_isError(hint)) {
      Fail(std::string("zstd: ") + ZSTD_getErrorName(hint));
      return 0;
    }
    // A hint of 0 means that the frame is decoded and fully handed out. It is noted before the
    // return below so that the last bytes are still delivered, and the next call stops without
    // decoding what follows the frame.
    if (hint == 0) complete_ = true;
    if (out.pos > 0) return out.pos;
    // Nothing made: the decoder wants more input, which must come.
    if (!complete_ && inputPosition_ == inputSize_ && sourceEnded_) {
      // An empty source ends here as well: the first read yields nothing, the decoder makes
      // nothing and still expects input.
      Fail("zstd: the compressed data is cut short");
      return 0;
    }
  }
  return 0;
}

ZemSDMBinZstdInputBuffer::int_type ZemSDMBinZstdInputBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const std::size_t made = Decompress(output_.get(), outputCapacity_);
  // When nothing was made the get area is empty, so a repeated read comes back here and gets end
  // of file again.
  setg(output_.get(), output_.get(), output_.get() + made);
  return made > 0 ? traits_type::to_int_type(*gptr()) : traits_type::eof();
}

// A large read is decompressed straight into the caller's memory once the buffered bytes are taken.
std::streamsize ZemSDMBinZstdInputBuffer::xsgetn(char* bytes, std::streamsize count) {
  std::streamsize taken = 0;
  const std::streamsize buffered = std::min<std::streamsize>(count, egptr() - gptr());
  if (buffered > 0) {
    std::memcpy(bytes, gptr(), static_cast<std::size_t>(buffered));
    gbump(static_cast<int>(buffered));
    taken = buffered;
  }
  while (taken < count) {
    const std::size_t left = static_cast<std::size_t>(count - taken);
    // A remainder smaller than the block goes through the buffer, so whatever is decompressed
    // beyond it stays there for the next read.
    if (left < outputCapacity_) {
      if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
      const std::streamsize chunk = std::min<std::streamsize>(count - taken, egptr() - gptr());
      std::memcpy(bytes + taken, gptr(), static_cast<std::size_t>(chunk));
      gbump(static_cast<int>(chunk));
      taken += chunk;
      continue;
    }
    const std::size_t made = Decompress(bytes + taken, left);
    // The end of the data or a failure stops the read, and the caller sees it as a short count.
    if (made == 0) break;
    taken += static_cast<std::streamsize>(made);
  }
  return taken;
}
