// Frames of the director connection: a 21-byte header (priority byte, three
// reserved 32-bit words sent as 0, the 32-bit message type, the 32-bit body
// length; little-endian) followed by the body.
//
// The peer is not trusted: FrameSplitter refuses a body length of 0 or above
// kMaxFrameBody before anything is allocated, and hands out whole frames
// only. It is shared by the client's receive thread, the stand-in director
// and the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vr {

inline constexpr size_t kFrameHeaderSize = 21;
// The largest body a peer may announce.
inline constexpr uint32_t kMaxFrameBody = 16u * 1024 * 1024;
// Bytes received but not yet taken by the program (receive queue and
// channel queues together) beyond which the connection is closed.
inline constexpr uint64_t kMaxUnreadBytes = 64ull * 1024 * 1024;

struct FrameHeader {
  uint8_t priority = 0;
  uint32_t type = 0;
  uint32_t length = 0;
};

void encodeFrameHeader(const FrameHeader& h, uint8_t out[kFrameHeaderSize]);
FrameHeader decodeFrameHeader(const uint8_t in[kFrameHeaderSize]);
// Header and body as one buffer.
std::vector<uint8_t> buildFrame(uint8_t priority, uint32_t type, const std::vector<uint8_t>& body);

// Splits a byte stream into frames.
class FrameSplitter {
 public:
  struct Frame {
    FrameHeader header;
    std::vector<uint8_t> body;
  };

  // Consumes up to size bytes; answers how many were used. Stops after a
  // complete frame (ready() then holds it until take()) and after a fault.
  size_t feed(const uint8_t* data, size_t size);
  bool ready() const { return ready_; }
  Frame take();
  // A refused header: the stream cannot go on.
  bool failed() const { return !fault_.empty(); }
  const std::string& fault() const { return fault_; }
  // True while a header or a body is half received.
  bool midFrame() const { return headerFill_ > 0 || inBody_; }

 private:
  uint8_t header_[kFrameHeaderSize] = {};
  size_t headerFill_ = 0;
  bool inBody_ = false;
  bool ready_ = false;
  Frame frame_;
  size_t bodyFill_ = 0;
  std::string fault_;
};

}  // namespace vr
