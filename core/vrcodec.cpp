// The binary-field codec and its zlib wrapper.
#include "core/vrcodec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/arq/arqengine.h"
#include "core/vrtrace.h"
#include "platform/vrle.h"

namespace vr {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// This must equal the size of inChunk_ and outChunk_. readBuf copies up to this many bytes into
// inChunk_, and compress() takes a chunk shorter than this as the last one.
constexpr long kChunk = 16384;

// This is the inverse of kBase64. The padding character "=" also gives -1, so decode() has to test
// for it before calling here.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Leaves the archive engine's memory mode the way the codec entered it.
void leaveEngine() {
  VR_TRACE("VRCodec::leaveEngine");
  // This undoes arqInit and arqBeginMemory in reverse order; arqExit runs only when arqEndMemory
  // returned 0.
  if (arqEndMemory() == 0) arqExit();
}

// Owns a C-heap block until released.
struct HeapBlock {
  // The block must come from malloc, because the destructor uses free. Null is fine, and release()
  // nulls the pointer so that the block handed out survives the destructor.
  char* p = nullptr;
  ~HeapBlock() { std::free(p); }
  char* release() {
    char* r = p;
    p = nullptr;
    return r;
  }
};

}  // namespace

// The two outputs are written even when the result is false because a nibble is out of range; only
// a null or empty text leaves them alone. Example: the header "1" is 0x31, so compression is 3 and
// encoding is 1.
bool getMethods(const char* text, int* encoding, int* compression) {
  VR_TRACE("VRCodec::getMethods");
  if (!text || !*text) return false;
  const unsigned char h = static_cast<unsigned char>(text[0]);
  const int e = h & 0x0F;
  const int c = h >> 4;
  if (encoding) *encoding = e;
  if (compression) *compression = c;
  return c >= 1 && c <= 3 && e >= 1 && e <= 2;
}

int getEncodedLength(int n, int encoding, int third) {
  VR_TRACE("VRCodec::getEncodedLength");
  if (third != 1 || n < 0) return -1;
  // The sum is done in 64 bits because 8 * n overflows an int from 268435456 bytes on. Example for
  // n = 5: Base64 gives 1 + 4 * (7 / 3) = 9, and 7-in-8 packing gives 1 + 46 / 7 = 7.
  const int64_t len = n;
  int64_t total;
  if (encoding == kCodecBase64)
    total = 1 + 4 * ((len + 2) / 3);
  else if (encoding == kCodecPacked7)
    total = 1 + (8 * len + 6) / 7;
  else
    return -1;
  return total > 0x7FFFFFFF ? -1 : static_cast<int>(total);
}

bool encode(const void* src, int length, std::string* out, int encoding, int compression) {
  VR_TRACE("VRCodec::encode");
  if (!out) return false;
  // This test comes before the check of src, so a null source with length 0 is a success, whatever
  // the two method arguments are.
  if (length == 0) {
    out->clear();
    return true;
  }
  if (!src || length < 0) return false;
  if (encoding != kCodecBase64 && encoding != kCodecPacked7) {
    out->clear();
    return false;
  }
  if (compression < 1 || compression > 3) return false;
  const unsigned char* data = static_cast<const unsigned char*>(src);
  int n = length;
  HeapBlock block;
  // From here on data and n describe what is really encoded: the source itself, or the compressed
  // block with its 11-byte header. The HeapBlock keeps that block alive until the function
  // returns.
  if (compression != kCodecNone) {
    const int r = compress(src, length, &block.p, compression);
    if (r < 0) return false;
    data = reinterpret_cast<const unsigned char*>(block.p);
    n = r;
  }
  // The length is taken from n, after compression. The -1 for a result beyond the int range ends
  // the call here.
  const int total = getEncodedLength(n, encoding, 1);
  if (total <= 0) return false;
  std::string s;
  s.reserve(static_cast<size_t>(total));
  // The header byte is never zero, so decode() can find the end of the text with strlen. Example:
  // Base64 with zlib is 1 + 16 * 3 = 49, the character "1".
  s += static_cast<char>(encoding + 16 * compression);
  if (encoding == kCodecBase64) {
    int i = 0;
    // Three bytes form one 24-bit number that is cut into four 6-bit indexes. Example: 4D 61 6E
    // gives 19, 22, 5, 46, which is "TWFu".
    for (; i + 3 <= n; i += 3) {
      const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
      s += kBase64[v >> 18];
      s += kBase64[(v >> 12) & 63];
      s += kBase64[(v >> 6) & 63];
      s += kBase64[v & 63];
    }
    // A single last byte fills one index and the top two bits of the next. Example: 4D gives 19
    // and 16, so "TQ==".
    if (n - i == 1) {
      const uint32_t v = uint32_t{data[i]} << 16;
      s += kBase64[v >> 18];
      s += kBase64[(v >> 12) & 63];
      s += "==";
    } else if (n - i == 2) {
      const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
      s += kBase64[v >> 18];
      s += kBase64[(v >> 12) & 63];
      s += kBase64[(v >> 6) & 63];
      s += '=';
    }
  } else {
    // Seven bytes give eight characters of seven bits each, most
    // significant first; a short last group is padded with zero bits.
    uint32_t acc = 0;
    // This counts the low bits of acc not yet written. It is at most 6 between bytes and 14 after
    // adding one, so the older bits shifted out at the top of acc are no longer needed.
    int bits = 0;
    for (int i = 0; i < n; ++i) {
      acc = (acc << 8) | data[i];
      bits += 8;
      while (bits >= 7) {
        // The set high bit keeps each payload character nonzero, even for seven zero bits; a zero
        // byte would end the text early for decode().
        s += static_cast<char>(0x80 | ((acc >> (bits - 7)) & 0x7F));
        bits -= 7;
      }
      // After each full group of seven bytes no bits are left over.
    }
    // The leftover bits move to the top of the seven. Example: the single byte FF first gives the
    // character FF, then its last bit gives 80 | 40 = C0.
    if (bits > 0) s += static_cast<char>(0x80 | ((acc << (7 - bits)) & 0x7F));
  }
  // The text reaches *out only when its length is exactly the predicted one; otherwise *out keeps
  // its old value.
  if (static_cast<int>(s.size()) != total) return false;
  *out = std::move(s);
  return true;
}

int decode(const char* text, char** out) {
  VR_TRACE("VRCodec::decode");
  if (!text || !out) return -1;
  const size_t len = std::strlen(text);
  if (len <= 1) return 0;
  int encoding = 0, compression = 0;
  if (!getMethods(text, &encoding, &compression)) return -1;
  if (len > 0x7FFFFFFFu) return -1;
  // This is an upper bound for the decoded bytes. A valid Base64 text has 4q + 1 characters, and
  // (4q + 1) * 3 / 4 is exactly 3q. The extra byte allocated below is for the closing zero.
  const size_t cap = encoding == kCodecBase64 ? len * 3 / 4 : (len * 7 + 7) / 8;
  HeapBlock buf;
  buf.p = static_cast<char*>(std::malloc(cap + 1));
  if (!buf.p) return -1;
  unsigned char* o = reinterpret_cast<unsigned char*>(buf.p);
  size_t n = 0;
  const char* payload = text + 1;
  const size_t plen = len - 1;
  if (encoding == kCodecBase64) {
    // The length includes the header, so whole groups of four leave a remainder of 1. Without this
    // check the inner loop could read past the end of the text.
    if (len % 4 != 1) return -1;
    // The first "=" finishes its own group and then ends the loop; characters after that group are
    // not looked at.
    bool padded = false;
    for (size_t i = 0; i < plen && !padded; i += 4) {
      int v[4];
      // Only the first present entries of v are set, and an output byte needs two neighbouring
      // ones. Example: "TQ==" has two, 19 and 16, and gives the one byte 19 * 4 + 1 = 77.
      int present = 0;
      for (int k = 0; k < 4; ++k) {
        const char c = payload[i + k];
        if (c == '=') {
          padded = true;
          break;
        }
        v[k] = base64Value(c);
        if (v[k] < 0) return -1;
        ++present;
      }
      if (present >= 2) o[n++] = static_cast<unsigned char>(v[0] * 4 + v[1] / 16);
      if (present >= 3) o[n++] = static_cast<unsigned char>((v[1] % 16) * 16 + v[2] / 4);
      if (present >= 4) o[n++] = static_cast<unsigned char>((v[2] % 4) * 64 + v[3]);
    }
  } else {
    // A group of m characters gives m - 1 bytes, which matches the encoder: it writes r + 1
    // characters for a last group of r bytes, and eight for a full seven.
    for (size_t g = 0; g < plen; g += 8) {
      const size_t m = std::min<size_t>(8, plen - g);
      const unsigned char* c = reinterpret_cast<const unsigned char*>(payload + g);
      for (size_t k = 0; k + 1 < m; ++k) {
        // Byte k is made of the low 7 - k bits of character k and the top k + 1 of the seven bits
        // in the next one. Example: FF C0 gives 7F and 1, so 7F * 2 + 1 = FF.
        const unsigned lowBits = c[k] & ((1u << (7 - k)) - 1);
        const unsigned top = (c[k + 1] & 0x7F) >> (6 - k);
        o[n++] = static_cast<unsigned char>((lowBits << (k + 1)) | top);
      }
    }
  }
  if (n > cap) return -1;
  if (n == 0) return 0;  // nothing decoded: no buffer is handed out
  if (compression != kCodecNone) {
    char* data = nullptr;
    const int r = decompress(buf.p, static_cast<int>(n), &data);
    if (r < 0) return -1;
    // A length of 0 can still come with a buffer, for instance from a zlib block whose stored
    // length is 0. It is freed here, since a result of 0 promises the caller no buffer.
    if (r == 0) {
      std::free(data);
      return 0;
    }
    *out = data;
    return r;
  }
  buf.p[n] = '\0';
  *out = buf.release();
  return static_cast<int>(n);
}

int compress(const void* src, int length, char** out, int method) {
  VR_TRACE("VRCodec::compress");
  if (method == kCodecNone) return 0;
  if (!src || length <= 0 || !out || (method != kCodecArq && method != kCodecZlib)) return -1;
  // The block length is returned as an int, so data and header together must fit one.
  if (length > 0x7FFFFFFF - kCodecBlockHeader) return -1;
  if (method == kCodecArq) {
    if (arqInit() < 0) return -1;
    // When memory mode was not entered there is nothing to end, so only arqInit is undone; the
    // later exits use leaveEngine() for both.
    if (arqBeginMemory() < 0) {
      arqExit();
      return -1;
    }
    HeapBlock block;
    block.p = static_cast<char*>(std::malloc(static_cast<size_t>(length) + kCodecBlockHeader));
    if (!block.p) {
      leaveEngine();
      return -1;
    }
    unsigned char* b = reinterpret_cast<unsigned char*>(block.p);
    const int32_t r = arqCompressBuffer(src, b + kCodecBlockHeader, length);
    // The engine is left before the result is looked at, so each return below has already released
    // it.
    leaveEngine();
    int dataLen;
    b[0] = kCodecArq;
    // Nothing is copied in this branch, so it relies on the coder having put the plain bytes
    // behind the header. The stored length 0 tells decompress() to copy them out as they are.
    if (r == kArqNoShrink) {
      le::put32(b + 1, 0);
      dataLen = length;
    } else if (r <= 0) {
      return -1;
    } else {
      le::put32(b + 1, length);
      dataLen = r;
    }
    // Example: 100 bytes that shrink to 60 store 100 at offset 1 and 60 at offset 5, and the block
    // is 71 bytes long.
    le::put32(b + 5, dataLen);
    b[9] = b[10] = 0;
    *out = block.release();
    return dataLen + kCodecBlockHeader;
  }
  VRZlib z(src, length);
  char* packed = nullptr;
  const long zlen = z.compress(&packed, Z_DEFAULT_COMPRESSION);
  if (!z.errorText().empty() || zlen <= 0 || zlen > 0x7FFFFFFF - kCodecBlockHeader) {
    std::free(packed);
    return -1;
  }
  // VRZlib hands out a bare stream without room for the header, so it is copied into a new block
  // and then freed.
  HeapBlock block;
  block.p = static_cast<char*>(std::malloc(static_cast<size_t>(zlen) + kCodecBlockHeader));
  if (!block.p) {
    std::free(packed);
    return -1;
  }
  unsigned char* b = reinterpret_cast<unsigned char*>(block.p);
  b[0] = kCodecZlib;
  le::put32(b + 1, length);
  le::put32(b + 5, static_cast<int32_t>(zlen));
  b[9] = b[10] = 0;
  std::memcpy(b + kCodecBlockHeader, packed, static_cast<size_t>(zlen));
  std::free(packed);
  *out = block.release();
  return static_cast<int>(zlen) + kCodecBlockHeader;
}

int decompress(const void* block, int blockLength, char** out) {
  VR_TRACE("VRCodec::decompress");
  if (!block || !out) return -1;
  const unsigned char* b = static_cast<const unsigned char*>(block);
  // A method 1 block is answered before the header length is checked, so even a single byte is
  // enough for this result.
  if (blockLength >= 1 && b[0] == kCodecNone) return 0;
  if (blockLength < kCodecBlockHeader) return -1;
  const int method = b[0];
  const int32_t full = le::getI32(b + 1);
  const int32_t dataLen = le::getI32(b + 5);
  // Both stored lengths must fit what is really there.
  if (full < 0 || dataLen <= 0 || dataLen > blockLength - kCodecBlockHeader) return -1;
  const unsigned char* data = b + kCodecBlockHeader;
  if (method == kCodecArq) {
    if (full == 0) {
      char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(dataLen) + 1));
      if (!copy) return -1;
      std::memcpy(copy, data, static_cast<size_t>(dataLen));
      copy[dataLen] = '\0';
      *out = copy;
      return dataLen;
    }
    if (arqInit() < 0) return -1;
    if (arqBeginMemory() < 0) {
      arqExit();
      return -1;
    }
    HeapBlock buf;
    buf.p = static_cast<char*>(std::malloc(static_cast<size_t>(full) + 1));
    if (!buf.p) {
      leaveEngine();
      return -1;
    }
    const int32_t r = arqDecompressBuffer(data, buf.p, full, dataLen);
    leaveEngine();
    if (r < 0) return -1;
    buf.p[full] = '\0';
    *out = buf.release();
    return full;
  }
  if (method != kCodecZlib) return -1;
  VRZlib z(data, dataLen);
  char* plain = nullptr;
  // The stored length is passed as the limit, so a stream that inflates to more stops early
  // instead of filling memory; one that gives less is caught by the comparison below.
  const long n = z.decompress(&plain, full);
  // The error text has to be tested as well: a failure returns 0, which would equal a stored
  // length of 0.
  if (!z.errorText().empty() || n != full) {
    std::free(plain);
    return -1;
  }
  // This byte is inside the buffer, because VRZlib::decompress() always keeps one spare byte
  // behind the data.
  plain[n] = '\0';
  *out = plain;
  return static_cast<int>(n);
}

// ---------------------------------------------------------------------------
// VRZlib

VRZlib::VRZlib(const void* source, long length)
    : source_(static_cast<const unsigned char*>(source)), sourceLength_(length < 0 ? 0 : length) {
  // The source is held by pointer, not copied, so it must outlive the calls that read it. A
  // negative length counts as 0.
  VR_TRACE("VRZlib::VRZlib");
  commonConstructor();
}

VRZlib::~VRZlib() {
  VR_TRACE("VRZlib::~VRZlib");
  std::free(outBuf_);
}

// The null allocator fields make zlib use its own defaults and must be set before deflateInit_ or
// inflateInit_. readPos_ is never rewound, so one object serves one compress() or decompress()
// call.
void VRZlib::commonConstructor() {
  VR_TRACE("VRZlib::commonConstructor");
  std::memset(&stream_, 0, sizeof stream_);
  stream_.zalloc = Z_NULL;
  stream_.zfree = Z_NULL;
  stream_.opaque = Z_NULL;
  stream_.data_type = Z_UNKNOWN;
  stream_.next_out = outChunk_;
  stream_.avail_out = sizeof outChunk_;
  error_.clear();
}

void VRZlib::readBuf() {
  VR_TRACE("VRZlib::readBuf");
  const long k = std::min(kChunk, sourceLength_ - readPos_);
  if (k > 0) std::memcpy(inChunk_, source_ + readPos_, static_cast<size_t>(k));
  readPos_ += k;
  // Restarting at the front of inChunk_ loses nothing: the callers ask for more only after zlib
  // left room in the output chunk, which means it had used up its input.
  stream_.next_in = inChunk_;
  stream_.avail_in = static_cast<uInt>(k);
}

void VRZlib::bumpOutSize() {
  VR_TRACE("VRZlib::bumpOutSize");
  // The buffer grows by 5/4 of its size, but by at least one chunk. Example: 1000 becomes 17384,
  // and 20000 becomes 45000.
  const long growth = outCapacity_ * 5 / 4 > kChunk ? outCapacity_ * 5 / 4 : kChunk;
  // The result goes into its own variable because a failed realloc leaves the old block allocated;
  // outBuf_ still holds it for the destructor. Callers see the failure through error_.
  char* grown = static_cast<char*>(std::realloc(outBuf_, static_cast<size_t>(outCapacity_ + growth)));
  if (!grown) {
    error_ = "Out of Memory";
    return;
  }
  outBuf_ = grown;
  outCapacity_ += growth;
}

static std::string zlibError(const char* fmtText, int code) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmtText, code);
  return buf;
}

long VRZlib::compress(char** out, int level) {
  VR_TRACE("VRZlib::compress");
  outCapacity_ = static_cast<long>(sourceLength_ * 1.2) + 20;
  outBuf_ = static_cast<char*>(std::malloc(static_cast<size_t>(outCapacity_)));
  if (!outBuf_) {
    error_ = "Out of Memory";
    return 0;
  }
  // zlib compares the first character of the version and the structure size with its own, and
  // refuses to start when they differ.
  const int init = deflateInit_(&stream_, level, "1.1.4", static_cast<int>(sizeof(z_stream)));
  if (init != Z_OK) {
    error_ = zlibError("Error while initializing: %d", init);
    return 0;
  }
  long written = 0;
  int result = Z_OK;
  for (;;) {
    readBuf();
    // A chunk that is not full is the last. A source of exactly 32768 bytes therefore takes a
    // third, empty read, which finishes the stream.
    const int flush = stream_.avail_in < kChunk ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled output chunk may mean that more is waiting, so deflate is called again
    // without new input until it leaves room.
    do {
      stream_.next_out = outChunk_;
      stream_.avail_out = sizeof outChunk_;
      result = deflate(&stream_, flush);
      if (result == Z_STREAM_ERROR) {
        error_ = zlibError("Compression Error: %d", result);
        deflateEnd(&stream_);
        return 0;
      }
      const long produced = static_cast<long>(sizeof outChunk_ - stream_.avail_out);
      while (written + produced > outCapacity_) {
        bumpOutSize();
        if (!error_.empty()) {
          deflateEnd(&stream_);
          return 0;
        }
      }
      std::memcpy(outBuf_ + written, outChunk_, static_cast<size_t>(produced));
      written += produced;
    } while (stream_.avail_out == 0);
    if (flush == Z_FINISH) break;
  }
  if (result != Z_STREAM_END) {
    error_ = zlibError("Compression Error: %d", result);
    deflateEnd(&stream_);
    return 0;
  }
  deflateEnd(&stream_);
  *out = outBuf_;
  // The buffer now belongs to the caller; without this the destructor would free it too.
  outBuf_ = nullptr;
  return written;
}

long VRZlib::decompress(char** out, long maxLength) {
  VR_TRACE("VRZlib::decompress");
  outCapacity_ = 2 * sourceLength_ + 1;
  outBuf_ = static_cast<char*>(std::malloc(static_cast<size_t>(outCapacity_)));
  if (!outBuf_) {
    error_ = "Out of Memory";
    return 0;
  }
  const int init = inflateInit_(&stream_, "1.1.4", static_cast<int>(sizeof(z_stream)));
  if (init != Z_OK) {
    error_ = zlibError("Error while initializing: %d", init);
    return 0;
  }
  long written = 0;
  int result = Z_OK;
  for (;;) {
    readBuf();
    // With no input left, inflate still gets one more call to deliver what it holds. If the stream
    // has not ended by then, it is cut short and the check after the loop reports it.
    const bool lastInput = stream_.avail_in == 0;
    do {
      stream_.next_out = outChunk_;
      stream_.avail_out = sizeof outChunk_;
      result = inflate(&stream_, Z_NO_FLUSH);
      if (result == Z_STREAM_ERROR || result == Z_NEED_DICT) {
        error_ = zlibError("Decompression Error: %d", result);
        inflateEnd(&stream_);
        return 0;
      }
      if (result == Z_DATA_ERROR) {
        error_ = "Corrupt Data";
        inflateEnd(&stream_);
        return 0;
      }
      if (result == Z_MEM_ERROR) {
        error_ = "Out of Memory";
        inflateEnd(&stream_);
        return 0;
      }
      const long produced = static_cast<long>(sizeof outChunk_ - stream_.avail_out);
      // The limit is tested before the copy, so the buffer never grows for data beyond it. A limit
      // of 0 counts too; only a negative one means no limit.
      if (maxLength >= 0 && written + produced > maxLength) {
        error_ = "Corrupt Data";
        inflateEnd(&stream_);
        return 0;
      }
      // The comparison is >= here, unlike the > in compress(), so that one byte always stays free
      // for the caller's closing zero.
      while (written + produced >= outCapacity_) {
        bumpOutSize();
        if (!error_.empty()) {
          inflateEnd(&stream_);
          return 0;
        }
      }
      std::memcpy(outBuf_ + written, outChunk_, static_cast<size_t>(produced));
      written += produced;
    } while (stream_.avail_out == 0 && result != Z_STREAM_END);
    if (result == Z_STREAM_END || lastInput) break;
  }
  inflateEnd(&stream_);
  if (result != Z_STREAM_END) {
    error_ = zlibError("Decompression Error: %d", result);
    return 0;
  }
  *out = outBuf_;
  outBuf_ = nullptr;
  return written;
}

}  // namespace vr
