/*
 * Turns frame headers and bodies into wire bytes and cuts a received byte stream back into frames.
 * The splitter switches between filling a header and filling a body, keeps partial data from one
 * feed call to the next, and holds one finished frame until take is called. A caller therefore
 * feeds, takes the frame when ready, and feeds again from the first unused byte.
 */
#include "channel/vrframe.h"

#include <algorithm>
#include <cstring>

#include "core/vrtrace.h"

namespace vr {

namespace {

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

void encodeFrameHeader(const FrameHeader& h, uint8_t out[kFrameHeaderSize]) {
  // Clears bytes 1 to 12, the reserved words, which no later line writes.
  std::memset(out, 0, kFrameHeaderSize);
  out[0] = h.priority;
  put32(out + 13, h.type);
  put32(out + 17, h.length);
}

FrameHeader decodeFrameHeader(const uint8_t in[kFrameHeaderSize]) {
  FrameHeader h;
  h.priority = in[0];
  h.type = get32(in + 13);
  h.length = get32(in + 17);
  return h;
}

std::vector<uint8_t> buildFrame(uint8_t priority, uint32_t type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out(kFrameHeaderSize + body.size());
  FrameHeader h{priority, type, static_cast<uint32_t>(body.size())};
  encodeFrameHeader(h, out.data());
  if (!body.empty()) std::memcpy(out.data() + kFrameHeaderSize, body.data(), body.size());
  return out;
}

size_t FrameSplitter::feed(const uint8_t* data, size_t size) {
  VR_TRACE("FrameSplitter::feed");
  size_t used = 0;
  while (used < size && !ready_ && fault_.empty()) {
    if (!inBody_) {
      // With 15 header bytes held and 100 offered, n is min(100, 6) = 6; the other 94 go to the
      // body on the next round.
      const size_t n = std::min(size - used, kFrameHeaderSize - headerFill_);
      std::memcpy(header_ + headerFill_, data + used, n);
      headerFill_ += n;
      used += n;
      if (headerFill_ < kFrameHeaderSize) break;
      headerFill_ = 0;
      frame_.header = decodeFrameHeader(header_);
      const uint32_t len = frame_.header.length;
      if (len == 0 || len > kMaxFrameBody) {
        fault_ = "frame type " + std::to_string(frame_.header.type) + ": body length " +
                 std::to_string(len) + (len == 0 ? " is empty" : " is above the limit");
        break;
      }
      frame_.body.clear();
      // Grown as the bytes arrive, never reserved from the announced length
      // alone beyond what is here.
      bodyFill_ = 0;
      inBody_ = true;
    } else {
      const size_t want = frame_.header.length - bodyFill_;
      const size_t n = std::min(size - used, want);
      frame_.body.insert(frame_.body.end(), data + used, data + used + n);
      bodyFill_ += n;
      used += n;
      if (bodyFill_ == frame_.header.length) {
        inBody_ = false;
        ready_ = true;
      }
    }
  }
  return used;
}

FrameSplitter::Frame FrameSplitter::take() {
  ready_ = false;
  Frame f = std::move(frame_);
  // A moved-from frame has unspecified contents, so a fresh one takes its place before the next
  // header arrives.
  frame_ = Frame();
  bodyFill_ = 0;
  return f;
}

}  // namespace vr
