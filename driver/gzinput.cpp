// The decoder in front of the record parser: plain bytes pass through, a
// gzip input is inflated member after member with zlib.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/util.h"
#include "driver/fastaread.h"

namespace {
const unsigned char kMagic[2] = {0x1f, 0x8b};
}  // namespace

InputDecoder::InputDecoder(FastaParser& parser, const std::string& path)
    : parser_(parser), path_(path) {}

InputDecoder::~InputDecoder() {
  if (zReady_) inflateEnd(&z_);
}

bool InputDecoder::Fail(const std::string& why) {
  if (error_.empty()) error_ = why;
  state_ = kFailed;
  return false;
}

bool InputDecoder::ParserFault() {
  if (parser_.Fastq()) return Fail("FASTQ file " + path_ + ": " + parser_.Error() + "\n");
  return Fail(parser_.Error() + ": " + path_ + "\n");
}

bool InputDecoder::ToParser(const char* data, size_t n) {
  return parser_.Feed(data, n) || ParserFault();
}

bool InputDecoder::Feed(const char* data, size_t n) {
  if (state_ == kFailed) return false;
  if (n == 0) return true;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  if (state_ == kStart) {
    // The format is known from the first two bytes, which may come apart.
    if (!haveFirst_ && n == 1) {
      first_ = p[0];
      haveFirst_ = true;
      return true;
    }
    const unsigned char b0 = haveFirst_ ? first_ : p[0];
    const unsigned char b1 = haveFirst_ ? p[0] : p[1];
    if (b0 == kMagic[0] && b1 == kMagic[1]) {
      if (inflateInit2(&z_, 15 + 16) != Z_OK) return Fail("Out of Memory Size requested!\n");
      zReady_ = true;
      out_.resize(1 << 17);
      state_ = kMember;
      if (haveFirst_ && !Inflate(&first_, 1)) return false;
    } else {
      state_ = kPlain;
      if (haveFirst_ && !ToParser(reinterpret_cast<const char*>(&first_), 1)) return false;
    }
    haveFirst_ = false;
  }
  if (state_ == kPlain) return ToParser(data, n);
  return Inflate(p, n);
}

bool InputDecoder::Inflate(const unsigned char* data, size_t n) {
  while (n > 0) {
    if (state_ == kBetween) {
      // Only another gzip member may follow a member.
      inflateReset(&z_);
      state_ = kMember;
      magicLeft_ = 2;
    }
    // While the magic bytes of a following member are checked, zlib gets
    // one byte at a time.
    size_t take = std::min<size_t>(n, 1u << 30);
    if (magicLeft_ > 0) {
      if (data[0] != kMagic[2 - magicLeft_]) {
        return Fail("Compressed FASTA file " + path_ +
                    " has data after the end of its gzip stream that is not another gzip "
                    "member (trailing garbage)\n");
      }
      --magicLeft_;
      take = 1;
    }
    z_.next_in = const_cast<unsigned char*>(data);
    z_.avail_in = static_cast<uInt>(take);
    int rc = Z_OK;
    while (z_.avail_in > 0 && rc == Z_OK) {
      z_.next_out = out_.data();
      z_.avail_out = static_cast<uInt>(out_.size());
      const uInt before = z_.avail_in;
      rc = inflate(&z_, Z_NO_FLUSH);
      // No progress with input and room for output left: a stream zlib
      // cannot go on with.
      if (rc == Z_BUF_ERROR && z_.avail_in == before && z_.avail_out == out_.size())
        rc = Z_DATA_ERROR;
      if (rc == Z_MEM_ERROR) return Fail("Out of Memory Size requested!\n");
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        return Fail("Compressed FASTA file " + path_ + " is truncated or damaged: " +
                    (z_.msg ? z_.msg : "invalid compressed data") + "\n");
      }
      const size_t made = out_.size() - z_.avail_out;
      if (made > 0 && !ToParser(reinterpret_cast<const char*>(out_.data()), made)) return false;
      if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    const size_t used = take - z_.avail_in;
    data += used;
    n -= used;
    if (rc == Z_STREAM_END) state_ = kBetween;
  }
  return true;
}

bool InputDecoder::Finish() {
  if (state_ == kFailed) return false;
  if (state_ == kStart && haveFirst_) {
    state_ = kPlain;
    if (!ToParser(reinterpret_cast<const char*>(&first_), 1)) return false;
  }
  if (state_ == kMember) {
    return Fail("Compressed FASTA file " + path_ +
                " is truncated or damaged: unexpected end of the compressed stream\n");
  }
  return parser_.Finish() || ParserFault();
}
