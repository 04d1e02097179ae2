#include "counting/Decoders.h"

#include <bzlib.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "counting/FileOpen.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace tv {

namespace {

bool Starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// What every decoder shares: the compressed input in one buffer, its offset in
// the file, the two failures, and the check after a failure elsewhere. The
// last kKeep bytes already taken stay in the buffer, so that a decoder that
// read a few bytes ahead can give them back.
class DecodingSource : public ByteSource {
 public:
  DecodingSource(std::unique_ptr<ByteSource> input, std::string name, size_t inputBlock)
      : input_(std::move(input)),
        name_(std::move(name)),
        size_(kKeep + std::max<size_t>(inputBlock, 8)),
        in_(new uint8_t[size_]) {}
  DecodingSource(const DecodingSource&) = delete;
  DecodingSource& operator=(const DecodingSource&) = delete;
  void AdviseSequential() override { input_->AdviseSequential(); }

  // A decoder that has failed, or has been checked, is spent: it gives no
  // more bytes, and a failure of its own is never checked again.
  size_t Read(char* buffer, size_t capacity) final {
    if (spent_) return 0;
    try {
      return Decode(buffer, capacity);
    } catch (...) {
      spent_ = true;
      throw;
    }
  }

  // Decodes on, into a scratch block, to the check of the member, frame or
  // stream the last bytes handed out belong to; a member that has not begun
  // is not read. Only the block and the input buffer are held meanwhile.
  void ThrowIfDamaged(const std::function<void()>& beforeRead) final {
    if (spent_) return;
    spent_ = true;
    constexpr size_t kScratch = size_t(1) << 16;
    const auto scratch = std::make_unique_for_overwrite<char[]>(kScratch);
    MarkCheckStart();
    while (BeforeItsCheck()) {
      if (beforeRead) beforeRead();
      Step(scratch.get(), kScratch);
    }
  }

 protected:
  // The decoded bytes, Read's work while the decoder is not spent.
  virtual size_t Decode(char* buffer, size_t capacity) = 0;
  // One call of the library: up to `capacity` decoded bytes, maybe none;
  // throws on damage and on a cut.
  virtual size_t Step(char* buffer, size_t capacity) = 0;
  // Whether the member (frame, stream) being decoded has not yet reached its
  // check; MarkCheckStart is called once before the first question.
  virtual void MarkCheckStart() {}
  virtual bool BeforeItsCheck() const = 0;

  static constexpr size_t kKeep = 16;
  // Reads until at least n bytes are untaken; false when the input ends first.
  bool Ensure(size_t n) {
    if (end_ - pos_ >= n) return true;
    if (eof_) return false;
    const size_t from = pos_ - std::min(pos_, kKeep);
    if (from > 0) {
      std::memmove(in_.get(), in_.get() + from, end_ - from);
      base_ += from;
      pos_ -= from;
      end_ -= from;
    }
    while (end_ - pos_ < n) {
      const size_t got = input_->Read(reinterpret_cast<char*>(in_.get() + end_), size_ - end_);
      if (got == 0) {
        eof_ = true;
        return false;
      }
      end_ += got;
    }
    return true;
  }
  uint8_t* Next() { return in_.get() + pos_; }
  size_t Avail() const { return end_ - pos_; }
  void Take(size_t n) { pos_ += n; }
  void GiveBack(size_t n) { pos_ -= std::min(n, pos_); }
  uint64_t Offset(size_t aheadBytes = 0) const {
    const uint64_t at = base_ + pos_;
    return at > aheadBytes ? at - aheadBytes : 0;
  }
  // N counts the file's bytes the decoder had taken in before it reported the damage.
  [[noreturn]] void Damaged(uint64_t offset) const {
    throw FileError(FormatText("Damaged compressed data in %s at byte %" PRIu64, name_.c_str(), offset));
  }
  [[noreturn]] void EndsEarly() const {
    throw FileError(FormatText("Compressed data in %s ends early", name_.c_str()));
  }
  // The libraries count in 32 bits.
  static size_t Cap(size_t n) { return std::min<size_t>(n, size_t(1) << 30); }

 private:
  std::unique_ptr<ByteSource> input_;
  std::string name_;
  size_t size_;
  std::unique_ptr<uint8_t[]> in_;  // not cleared: only bytes read are looked at
  size_t pos_ = 0, end_ = 0;
  uint64_t base_ = 0;  // file offset of in_[0]
  bool eof_ = false;
  bool spent_ = false;
};

// ISA-L inflate, one gzip member after another. The member header is read
// here, so that a header of any length, in pieces of any size, is taken the
// same way (ISA-L's own header reader checks FHCRC only over the last piece it
// was given); ISA-L then inflates and checks the CRC and length trailer.
class GzipSource : public DecodingSource {
 public:
  using DecodingSource::DecodingSource;

 protected:
  size_t Decode(char* buffer, size_t capacity) override {
    if (done_ || capacity == 0) return 0;
    while (true) {
      if (!inMember_) {
        // Another member, or bytes after the last one that gzip -d ignores.
        if (!Ensure(2) || Next()[0] != 0x1f || Next()[1] != 0x8b) {
          done_ = true;
          return 0;
        }
        ReadHeader();
        isal_inflate_init(&state_);
        state_.crc_flag = ISAL_GZIP_NO_HDR_VER;
        inMember_ = true;
      }
      if (const size_t made = Step(buffer, capacity)) return made;
    }
  }

  size_t Step(char* buffer, size_t capacity) override {
    const bool more = Avail() > 0 || Ensure(1);
    state_.next_in = Next();
    state_.avail_in = uint32_t(Cap(Avail()));
    state_.next_out = reinterpret_cast<uint8_t*>(buffer);
    state_.avail_out = uint32_t(Cap(capacity));
    const uint32_t given = state_.avail_in, room = state_.avail_out;
    const int ret = isal_inflate(&state_);
    Take(given - state_.avail_in);
    const size_t made = room - state_.avail_out;
    // Bytes ISA-L holds in its bit buffer are not yet taken in.
    if (ret < 0) Damaged(Offset(size_t(std::max(state_.read_in_length, 0) / 8)));
    if (state_.block_state == ISAL_BLOCK_FINISH) {
      // The decoder may have read up to eight bytes past the trailer.
      GiveBack(size_t(std::max(state_.read_in_length, 0) / 8));
      inMember_ = false;
    } else if (made == 0 && !more) {
      EndsEarly();
    }
    return made;
  }

  // ISA-L checks the trailer's CRC and length once the member's data ends.
  bool BeforeItsCheck() const override { return inMember_; }

 private:
  // Header flags (RFC 1952); the top three bits are reserved and gzip -d
  // refuses a member that sets them.
  static constexpr uint8_t kHeaderCrc = 0x02, kExtra = 0x04, kName = 0x08, kComment = 0x10, kReserved = 0xe0;
  static constexpr size_t kFixedHeader = 10;

  // Takes `n` header bytes into the header's CRC; the input must not end first.
  void TakeHeader(size_t n) {
    while (n > 0) {
      if (!Ensure(1)) EndsEarly();
      const size_t k = std::min(n, Avail());
      headerCrc_ = crc32_gzip_refl(headerCrc_, Next(), k);
      Take(k);
      n -= k;
    }
  }
  // Takes a zero-ended field (name or comment) with its zero.
  void TakeHeaderText() {
    while (true) {
      if (!Ensure(1)) EndsEarly();
      const void* zero = std::memchr(Next(), 0, Avail());
      const size_t k = zero ? size_t(static_cast<const uint8_t*>(zero) - Next()) + 1 : Avail();
      TakeHeader(k);
      if (zero) return;
    }
  }
  // The member header from ID1 to its end, left just before the deflate data.
  void ReadHeader() {
    headerCrc_ = 0;
    if (!Ensure(4)) EndsEarly();
    const uint8_t method = Next()[2], flags = Next()[3];
    if (method != 8) Damaged(Offset() + 2);
    if (flags & kReserved) Damaged(Offset() + 3);
    TakeHeader(kFixedHeader);
    if (flags & kExtra) {
      if (!Ensure(2)) EndsEarly();
      const size_t length = size_t(Next()[0]) | size_t(Next()[1]) << 8;
      TakeHeader(2 + length);
    }
    if (flags & kName) TakeHeaderText();
    if (flags & kComment) TakeHeaderText();
    if (flags & kHeaderCrc) {
      if (!Ensure(2)) EndsEarly();
      const uint32_t stored = uint32_t(Next()[0]) | uint32_t(Next()[1]) << 8;
      if (stored != (headerCrc_ & 0xffff)) Damaged(Offset());
      Take(2);
    }
  }

  inflate_state state_;  // set up by isal_inflate_init for each member
  uint32_t headerCrc_ = 0;
  bool inMember_ = false;
  bool done_ = false;
};

// libzstd streaming: it walks every frame itself and skips skippable ones.
class ZstdSource : public DecodingSource {
 public:
  ZstdSource(std::unique_ptr<ByteSource> input, std::string name, size_t inputBlock)
      : DecodingSource(std::move(input), std::move(name), inputBlock), ctx_(ZSTD_createDCtx()) {
    if (!ctx_) throw std::bad_alloc();
  }
  ~ZstdSource() override { ZSTD_freeDCtx(ctx_); }

 protected:
  size_t Decode(char* buffer, size_t capacity) override {
    if (capacity == 0) return 0;
    while (true) {
      if (!inFrame_ && Avail() == 0 && !Ensure(1)) return 0;
      if (const size_t made = Step(buffer, capacity)) return made;
    }
  }

  size_t Step(char* buffer, size_t capacity) override {
    const bool more = Avail() > 0 || Ensure(1);
    ZSTD_inBuffer in{Next(), Avail(), 0};
    ZSTD_outBuffer out{buffer, capacity, 0};
    const size_t ret = ZSTD_decompressStream(ctx_, &out, &in);
    Take(in.pos);
    if (ZSTD_isError(ret)) {
      if (ZSTD_getErrorCode(ret) == ZSTD_error_memory_allocation) throw std::bad_alloc();
      Damaged(Offset());
    }
    inFrame_ = ret != 0;
    if (out.pos == 0 && !more) EndsEarly();
    return out.pos;
  }

  // libzstd ends a frame (0) only after its checksum, when it has one, matched.
  bool BeforeItsCheck() const override { return inFrame_; }

 private:
  ZSTD_DCtx* ctx_;
  bool inFrame_ = false;
};

// liblzma, every stream of the file (and the padding between streams).
class XzSource : public DecodingSource {
 public:
  XzSource(std::unique_ptr<ByteSource> input, std::string name, size_t inputBlock)
      : DecodingSource(std::move(input), std::move(name), inputBlock) {
    // LZMA_TELL_ANY_CHECK: told at each stream's header, so a check after a
    // failure can stop where the stream it was in ends.
    if (lzma_stream_decoder(&strm_, UINT64_MAX, LZMA_CONCATENATED | LZMA_TELL_ANY_CHECK) != LZMA_OK)
      throw std::bad_alloc();
  }
  ~XzSource() override { lzma_end(&strm_); }

 protected:
  size_t Decode(char* buffer, size_t capacity) override {
    if (done_ || capacity == 0) return 0;
    while (true) {
      const size_t made = Step(buffer, capacity);
      if (made > 0 || done_) return made;
    }
  }

  size_t Step(char* buffer, size_t capacity) override {
    const bool more = Avail() > 0 || Ensure(1);
    strm_.next_in = Next();
    strm_.avail_in = Avail();
    strm_.next_out = reinterpret_cast<uint8_t*>(buffer);
    strm_.avail_out = capacity;
    const size_t given = Avail();
    const lzma_ret ret = lzma_code(&strm_, more ? LZMA_RUN : LZMA_FINISH);
    Take(given - strm_.avail_in);
    const size_t made = capacity - strm_.avail_out;
    switch (ret) {
      case LZMA_OK: break;
      case LZMA_GET_CHECK:  // a stream's header; bytes made in the same call end the stream before
        ++streams_;
        streamGave_ = false;
        break;
      case LZMA_STREAM_END: done_ = true; break;
      case LZMA_MEM_ERROR: throw std::bad_alloc();
      case LZMA_BUF_ERROR: EndsEarly();
      default: Damaged(Offset());
    }
    if (made > 0 && ret != LZMA_GET_CHECK) streamGave_ = true;
    if (made == 0 && !done_ && !more) EndsEarly();
    return made;
  }

  // A stream is checked block by block and in its index and footer; the next
  // stream's header, or the end, comes after all of them.
  void MarkCheckStart() override {
    checking_ = streamGave_;
    checkedStream_ = streams_;
  }
  bool BeforeItsCheck() const override { return checking_ && !done_ && streams_ == checkedStream_; }

 private:
  lzma_stream strm_ = LZMA_STREAM_INIT;
  bool done_ = false;
  uint64_t streams_ = 0;        // stream headers read so far
  bool streamGave_ = false;     // the stream whose header came last has given bytes
  uint64_t checkedStream_ = 0;  // the check after a failure stops at the header after this one
  bool checking_ = false;       // the check has a stream to read to its end
};

// libbz2, one stream after another.
class Bzip2Source : public DecodingSource {
 public:
  using DecodingSource::DecodingSource;
  ~Bzip2Source() override { End(); }

 protected:
  size_t Decode(char* buffer, size_t capacity) override {
    if (done_ || capacity == 0) return 0;
    while (true) {
      if (!inStream_) {
        // Another stream, or bytes after the last one that bzip2 -d ignores.
        if (!Ensure(3) || std::memcmp(Next(), "BZh", 3) != 0) {
          done_ = true;
          return 0;
        }
        strm_ = bz_stream{};
        const int init = BZ2_bzDecompressInit(&strm_, 0, 0);
        if (init == BZ_MEM_ERROR) throw std::bad_alloc();
        if (init != BZ_OK) Damaged(Offset());
        inStream_ = true;
      }
      if (const size_t made = Step(buffer, capacity)) return made;
    }
  }

  size_t Step(char* buffer, size_t capacity) override {
    const bool more = Avail() > 0 || Ensure(1);
    strm_.next_in = reinterpret_cast<char*>(Next());
    strm_.avail_in = unsigned(Cap(Avail()));
    strm_.next_out = buffer;
    strm_.avail_out = unsigned(Cap(capacity));
    const unsigned given = strm_.avail_in, room = strm_.avail_out;
    const int ret = BZ2_bzDecompress(&strm_);
    Take(given - strm_.avail_in);
    const size_t made = room - strm_.avail_out;
    if (ret == BZ_MEM_ERROR) throw std::bad_alloc();
    if (ret == BZ_STREAM_END) {
      End();
    } else if (ret != BZ_OK) {
      Damaged(Offset());
    } else if (made == 0 && !more) {
      EndsEarly();
    }
    return made;
  }

  // libbz2 checks each block's CRC as the block ends, and the stream's at its end.
  bool BeforeItsCheck() const override { return inStream_; }

 private:
  void End() {
    if (inStream_) BZ2_bzDecompressEnd(&strm_);
    inStream_ = false;
  }
  bz_stream strm_{};
  bool inStream_ = false;
  bool done_ = false;
};

}  // namespace

Compression SniffCompression(std::string_view h) {
  if (Starts(h, "\x1f\x8b\x08")) return Compression::Gzip;
  if (Starts(h, "\x28\xb5\x2f\xfd")) return Compression::Zstd;
  // Skippable frames: 50 to 5F, 2A 4D 18.
  if (h.size() >= 4 && (uint8_t(h[0]) & 0xf0) == 0x50 && h.substr(1, 3) == "\x2a\x4d\x18") return Compression::Zstd;
  if (Starts(h, std::string_view("\xfd"
                                 "7zXZ\0",
                                 6)))
    return Compression::Xz;
  if (h.size() >= 10 && Starts(h, "BZh") && h[3] >= '1' && h[3] <= '9' &&
      (h.substr(4, 6) == "\x31\x41\x59\x26\x53\x59" || h.substr(4, 6) == "\x17\x72\x45\x38\x50\x90"))
    return Compression::Bzip2;
  return Compression::None;
}

std::unique_ptr<ByteSource> MakeDecodingSource(Compression format, std::unique_ptr<ByteSource> input, std::string name,
                                               size_t inputBlock) {
  switch (format) {
    case Compression::Gzip: return std::make_unique<GzipSource>(std::move(input), std::move(name), inputBlock);
    case Compression::Zstd: return std::make_unique<ZstdSource>(std::move(input), std::move(name), inputBlock);
    case Compression::Xz: return std::make_unique<XzSource>(std::move(input), std::move(name), inputBlock);
    case Compression::Bzip2: return std::make_unique<Bzip2Source>(std::move(input), std::move(name), inputBlock);
    case Compression::None: break;
  }
  return input;
}

Compression SniffFile(int fd) {
  // pread leaves the file position at 0, so a plain file is then read exactly
  // as it would be without the look.
  char head[kSniffBytes];
  const size_t n = ReadAt(fd, head, sizeof head, 0);
  return SniffCompression(std::string_view(head, n));
}

}  // namespace tv
