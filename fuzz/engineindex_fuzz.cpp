// A valid index file damaged by the input, then opened (shared, then
// exclusive), searched, stepped, changed and closed. Every outcome must be a
// result, never a crash or a hang.
//
// Input: byte 0 selects the damage: bit 0x80 the input after it is the
// whole index file; otherwise groups of 4 bytes (offset: 3 bytes, little-
// endian, taken modulo the file size; value: xor mask) are applied to the
// valid file, and bit 0x01 also cuts the file at the offset of the last
// group.
#include "fuzz/enginefuzzfiles.h"

using namespace vr::store;
using namespace vr::store::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Pair& pair = validPair();
  if (size == 0) return 0;
  std::string image;
  if ((data[0] & 0x80) != 0) {
    image.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    image = pair.indexImage;
    size_t cut = image.size();
    for (size_t i = 1; i + 4 <= size && !image.empty(); i += 4) {
      size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8 | size_t(data[i + 2]) << 16) % image.size();
      image[at] = char(uint8_t(image[at]) ^ data[i + 3]);
      cut = at;
    }
    if ((data[0] & 0x01) != 0) image.resize(cut);
  }
  const std::string path = scratchDir() + "/damaged.idx";
  removeIndexFile(path);
  if (!writeFile(path, image)) return 0;
  {
    IndexFile ix;
    if (ix.open(path, kShared) == Result::Ok) {
      readIndex(ix);
      ix.close();
    }
  }
  {
    IndexFile ix;
    if (ix.open(path, kExclusive) == Result::Ok) {
      readIndex(ix);
      std::string rec = record(1000);
      for (uint32_t k = 0; k < ix.keyCount(); ++k) {
        KeyShape shape = ix.keyShape(k);
        std::string key(shape.keyLength, 'z');
        ix.add(k, key, 4096);
        ix.remove(k, key, 4096);
      }
      ix.flush();
      readIndex(ix);
      ix.close();
    }
  }
  return 0;
}
