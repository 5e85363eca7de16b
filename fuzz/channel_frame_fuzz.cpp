// Bytes from a director: split into frames; each body parsed as its own
// type and as every other message class; a channel message's object read
// through the archive, as the endpoint does. The input is also taken as one
// body and as one archive block. Nothing may crash, read out of bounds or
// allocate past the frame cap.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "channel/vrchanreg.h"
#include "channel/vrfieldmsg.h"
#include "channel/vrframe.h"
#include "core/vrobject.h"

namespace {

using namespace vr;

struct Protos {
  ProtocolMsg protocol;
  ProtocolReplyMsg reply;
  WrapperMsg wrapper;
  soDisconnectMsg bye;
  BlobMsg blob;
  FillerMsg filler;
  Protos() {
    for (FieldMsg* m : all()) m->finalise();
  }
  std::vector<FieldMsg*> all() { return {&protocol, &reply, &wrapper, &bye, &blob, &filler}; }
};

void readBlock(const uint8_t* data, size_t size) {
  if (size == 0) return;
  try {
    VrArchive ar(data, size);
    std::unique_ptr<VrObject> o(ar.ReadObject(nullptr));
  } catch (const VrArchiveException&) {
  }
}

void body(Protos& p, const uint8_t* data, size_t size) {
  for (FieldMsg* m : p.all()) {
    if (!m->parse(data, size, nullptr)) continue;
    const size_t n = m->computeLength();
    std::vector<uint8_t> again(n);
    if (n > 0) m->serialize(again.data());
  }
  if (p.protocol.parse(data, size, nullptr)) {
    (void)p.protocol.getStr(0);
    readBlock(p.protocol.getMemData(0), p.protocol.getMemLength(0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = !registerChannelClasses().empty();
  (void)registered;
  static Protos protos;
  FrameSplitter splitter;
  size_t off = 0;
  while (off < size && !splitter.failed()) {
    off += splitter.feed(data + off, size - off);
    if (splitter.ready()) {
      FrameSplitter::Frame f = splitter.take();
      body(protos, f.body.data(), f.body.size());
    }
  }
  body(protos, data, size);
  readBlock(data, size);
  return 0;
}
