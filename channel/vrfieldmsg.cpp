/*
 * Turns a message made of declared fields into a little-endian body and back: mandatory fields, a
 * mask of absent optional ones, the optional fields, then the data of the variable ones. A class
 * declares its fields in defineFields, and finalise has to run before they are set, sent or
 * parsed; registerProto does this for prototypes. parse leaves the fields pointing into the
 * received buffer, and the first change copies them into the message through detach.
 * computeLength, serialize and parse must agree on the layout and change together.
 */
#include "channel/vrfieldmsg.h"

#include <cstring>
#include <stdexcept>

#include "core/vrobject.h"
#include "core/vrtrace.h"

namespace vr {

namespace {

uint32_t readLe(const uint8_t* p, uint32_t width) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < width && i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

void writeLe(uint8_t* p, uint32_t value, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) p[i] = i < 4 ? static_cast<uint8_t>(value >> (8 * i)) : 0;
}

}  // namespace

void FieldMsg::checkIndex(int index) const {
  if (index < 0 || index >= fieldCount_) throw std::out_of_range("FieldMsg: no such field");
}

// Returns the number by which the other methods address the field; its place on the wire is
// settled later by orderFields.
int FieldMsg::addFixedField(uint32_t width, bool optional) {
  VR_TRACE("FieldMsg::addFixedField");
  if (fieldCount_ >= kMaxFields || (optional && optionalCount_ >= kMaxOptional) || width == 0)
    throw std::logic_error("FieldMsg: too many fields");
  FieldDesc& f = fields_[fieldCount_];
  f.kind = 0;
  f.width = width;
  f.optional = optional;
  if (optional) ++optionalCount_;
  return fieldCount_++;
}

int FieldMsg::addVarField(uint32_t prefixWidth, bool optional) {
  VR_TRACE("FieldMsg::addVarField");
  // readLe yields at most 32 bits, hence a prefix of 1 to 4 bytes.
  if (fieldCount_ >= kMaxFields || (optional && optionalCount_ >= kMaxOptional) ||
      prefixWidth == 0 || prefixWidth > 4)
    throw std::logic_error("FieldMsg: too many fields");
  FieldDesc& f = fields_[fieldCount_];
  f.kind = 1;
  f.width = prefixWidth;
  f.optional = optional;
  if (optional) ++optionalCount_;
  return fieldCount_++;
}

void FieldMsg::finalise() {
  VR_TRACE("FieldMsg::finalise");
  // A second run would declare the fields again. The steps below depend on each other: setDefaults
  // writes through setFixed and setVar, which need the slots from allocateFields, and
  // captureDefaults then stores those values and marks the optional fields absent.
  if (finalised_) return;
  defineFields();
  orderFields();
  allocateFields();
  setDefaults();
  captureDefaults();
  finalised_ = true;
}

void FieldMsg::orderFields() {
  VR_TRACE("FieldMsg::orderFields");
  int n = 0;
  // The groups are mandatory fixed, mandatory variable, optional fixed and optional variable, each
  // in order of declaration. ProtocolReplyMsg's wire order is thus 0, 1, 2, 15, 16, 18, 17 and
  // then 3 to 14.
  for (int group = 0; group < 4; ++group) {
    const bool optional = group >= 2;
    const uint8_t kind = static_cast<uint8_t>(group % 2);
    for (int i = 0; i < fieldCount_; ++i)
      if (fields_[i].optional == optional && fields_[i].kind == kind) wireOrder_[n++] = i;
  }
  // Twelve optional fields give 12 / 8 + 1 = 2 bytes. Eight also give 2, though one would hold
  // their bits; the size is part of the wire format, so both ends have to agree on it.
  maskSize_ = optionalCount_ > 0 ? static_cast<uint32_t>(optionalCount_ / 8 + 1) : 0;
}

void FieldMsg::allocateFields() {
  VR_TRACE("FieldMsg::allocateFields");
  totalWidth_ = 0;
  fixedOffset_.assign(static_cast<size_t>(fieldCount_), 0);
  for (int i = 0; i < fieldCount_; ++i) {
    fixedOffset_[static_cast<size_t>(i)] = totalWidth_;
    totalWidth_ += fields_[i].width;
  }
  // Sized before pointers into it are taken; growing it later would leave the fixed fields' data
  // dangling.
  fixedArea_.assign(totalWidth_, 0);
  for (int i = 0; i < fieldCount_; ++i) {
    FieldDesc& f = fields_[i];
    f.absent = false;
    f.length = 0;
    f.data = f.kind == 0 ? fixedArea_.data() + fixedOffset_[static_cast<size_t>(i)] : nullptr;
  }
}

void FieldMsg::captureDefaults() {
  VR_TRACE("FieldMsg::captureDefaults");
  for (int i = 0; i < fieldCount_; ++i) {
    FieldDesc& f = fields_[i];
    // Mandatory fields keep the values setDefaults gave them; only optional ones need a stored
    // value to show while absent.
    if (!f.optional) continue;
    if (f.kind == 0)
      f.defaultData.assign(f.data, f.data + f.width);
    else
      f.defaultData = std::move(f.owned);
    f.owned.clear();
    resetField(i);
  }
}

void FieldMsg::resetField(int index) {
  VR_TRACE("FieldMsg::resetField");
  checkIndex(index);
  FieldDesc& f = fields_[index];
  if (f.kind == 0) {
    // Fixed fields read their slot; the slot gets the default value back.
    if (source_ != nullptr) detach();
    uint8_t* slot = fixedArea_.data() + fixedOffset_[static_cast<size_t>(index)];
    // A mandatory field has no stored default, so its slot goes to zero.
    if (f.defaultData.size() == f.width)
      std::memcpy(slot, f.defaultData.data(), f.width);
    else
      std::memset(slot, 0, f.width);
    f.data = slot;
  } else {
    f.owned.clear();
    f.data = f.defaultData.empty() ? nullptr : f.defaultData.data();
    f.length = static_cast<uint32_t>(f.defaultData.size());
  }
  f.absent = f.optional;
}

void FieldMsg::detach() {
  VR_TRACE("FieldMsg::detach");
  // After parse the fields point into the caller's buffer. Below, they are copied to the message's
  // own storage, after which the buffer may go. Absent variable fields already point at
  // defaultData, which the message owns, and need no copy.
  if (source_ == nullptr) return;
  source_ = nullptr;
  for (int i = 0; i < fieldCount_; ++i) {
    FieldDesc& f = fields_[i];
    if (f.kind == 0) {
      uint8_t* slot = fixedArea_.data() + fixedOffset_[static_cast<size_t>(i)];
      if (f.data != slot) std::memcpy(slot, f.data, f.width);
      f.data = slot;
    } else if (!f.absent && (f.owned.empty() || f.data != f.owned.data())) {
      f.owned.assign(f.data, f.data + f.length);
      f.data = f.owned.empty() ? nullptr : f.owned.data();
    }
  }
}

void FieldMsg::setFixed(int index, const void* source) {
  VR_TRACE("FieldMsg::setFixed");
  checkIndex(index);
  // The first change ends the view of the parsed buffer for the whole message, not just this
  // field. source has to supply f.width bytes, already in wire byte order.
  detach();
  FieldDesc& f = fields_[index];
  if (f.kind != 0) throw std::logic_error("FieldMsg::setFixed on a variable field");
  uint8_t* slot = fixedArea_.data() + fixedOffset_[static_cast<size_t>(index)];
  std::memcpy(slot, source, f.width);
  f.data = slot;
  f.absent = false;
}

void FieldMsg::setVar(int index, std::vector<uint8_t> data) {
  VR_TRACE("FieldMsg::setVar");
  checkIndex(index);
  detach();
  FieldDesc& f = fields_[index];
  if (f.kind != 1) throw std::logic_error("FieldMsg::setVar on a fixed field");
  f.owned = std::move(data);
  f.length = static_cast<uint32_t>(f.owned.size());
  // An empty vector still makes the field present, with length 0 and null data; absent is a
  // different state.
  f.data = f.owned.empty() ? nullptr : f.owned.data();
  f.absent = false;
}

void FieldMsg::setVar(int index, const void* data, uint32_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // The bytes are copied before the old data is let go, so data may point into this same message.
  setVar(index, std::vector<uint8_t>(p, p + length));
}

void FieldMsg::setString(int index, const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  // The terminating zero travels and counts: "ab" has length 3, an empty text 1.
  bytes.push_back(0);
  setVar(index, std::move(bytes));
}

void FieldMsg::setPresent(int index) {
  checkIndex(index);
  detach();
  fields_[index].absent = false;
}

const uint8_t* FieldMsg::getFieldData(int index) const {
  checkIndex(index);
  return fields_[index].data;
}

uint32_t FieldMsg::getFieldLength(int index) const {
  checkIndex(index);
  return fields_[index].kind == 0 ? fields_[index].width : fields_[index].length;
}

uint32_t FieldMsg::getU32(int index) const {
  checkIndex(index);
  const FieldDesc& f = fields_[index];
  if (f.kind != 0 || f.data == nullptr) return 0;
  return readLe(f.data, f.width);
}

size_t FieldMsg::computeLength() const {
  // Has to count exactly what serialize writes. A ProtocolMsg with only number 0 present takes 12
  // bytes of mandatory fields, 2 of mask and 4 of value, 18 in all; adding the text "ab" makes it
  // 18 + 4 + 3 = 25.
  size_t n = maskSize_;
  for (int i = 0; i < fieldCount_; ++i) {
    const FieldDesc& f = fields_[i];
    if (f.absent) continue;
    n += f.width;
    if (f.kind == 1) n += f.length;
  }
  return n;
}

void FieldMsg::serialize(uint8_t* dst) const {
  VR_TRACE("FieldMsg::serialize");
  uint8_t* p = dst;
  int written[kMaxFields];
  int writtenCount = 0;
  int w = 0;
  const int mandatory = fieldCount_ - optionalCount_;
  for (; w < mandatory; ++w) {
    const FieldDesc& f = fields_[wireOrder_[w]];
    if (f.kind == 0) {
      std::memcpy(p, f.data, f.width);
    } else {
      writeLe(p, f.length, f.width);
      written[writtenCount++] = wireOrder_[w];
    }
    p += f.width;
  }
  if (optionalCount_ > 0) {
    uint8_t* maskAt = p;
    p += maskSize_;
    // A set bit means absent. With 12 optional fields and only the first present the mask is
    // 0xFFE, written as FE 0F after the loop, once its bits are known. k has to stay below 32 for
    // the shift.
    uint32_t mask = 0;
    for (int k = 0; w < fieldCount_; ++w, ++k) {
      const FieldDesc& f = fields_[wireOrder_[w]];
      if (f.absent) {
        mask |= 1u << k;
        continue;
      }
      if (f.kind == 0) {
        std::memcpy(p, f.data, f.width);
      } else {
        writeLe(p, f.length, f.width);
        written[writtenCount++] = wireOrder_[w];
      }
      p += f.width;
    }
    writeLe(maskAt, mask, maskSize_);
  }
  for (int i = 0; i < writtenCount; ++i) {
    const FieldDesc& f = fields_[written[i]];
    if (f.length > 0) {
      std::memcpy(p, f.data, f.length);
      p += f.length;
    }
  }
}

std::vector<uint8_t> FieldMsg::serialize() const {
  std::vector<uint8_t> out(computeLength());
  if (!out.empty()) serialize(out.data());
  return out;
}

bool FieldMsg::parse(const uint8_t* source, size_t size, std::string* fault) {
  VR_TRACE("FieldMsg::parse");
  // Start from a clean message: nothing of an earlier body stays in use.
  source_ = nullptr;
  // With source_ already cleared, resetField does not call detach and so does not copy from an
  // earlier buffer that may be gone.
  for (int i = 0; i < fieldCount_; ++i) {
    fields_[i].owned.clear();
    resetField(i);
  }
  auto fail = [&](const char* what, int field) {
    if (fault != nullptr) {
      *fault = std::string(typeName()) + ": body of " + std::to_string(size) + " bytes ends in " +
               what;
      if (field >= 0) *fault += " of field " + std::to_string(field);
    }
    // No field keeps pointing into a body that was only partly read: optional ones show their
    // defaults again, mandatory ones are zero or empty.
    for (int i = 0; i < fieldCount_; ++i) resetField(i);
    return false;
  };
  size_t pos = 0;
  // pos never exceeds size, so the subtraction cannot wrap, whereas pos + n could with a huge
  // length prefix where size_t has 32 bits.
  auto have = [&](size_t n) { return n <= size - pos; };
  int var[kMaxFields];
  int varCount = 0;
  int w = 0;
  const int mandatory = fieldCount_ - optionalCount_;
  for (; w < mandatory; ++w) {
    const int idx = wireOrder_[w];
    FieldDesc& f = fields_[idx];
    if (!have(f.width)) return fail(f.kind == 0 ? "the value" : "the length prefix", idx);
    if (f.kind == 0) {
      f.data = source + pos;
    } else {
      f.length = readLe(source + pos, f.width);
      var[varCount++] = idx;
    }
    f.absent = false;
    pos += f.width;
  }
  if (optionalCount_ > 0) {
    if (!have(maskSize_)) return fail("the presence mask", -1);
    const uint32_t mask = readLe(source + pos, maskSize_);
    pos += maskSize_;
    for (int k = 0; w < fieldCount_; ++w, ++k) {
      const int idx = wireOrder_[w];
      FieldDesc& f = fields_[idx];
      if ((mask >> k) & 1u) continue;  // absent: keeps its default
      if (!have(f.width)) return fail(f.kind == 0 ? "the value" : "the length prefix", idx);
      if (f.kind == 0) {
        f.data = source + pos;
      } else {
        f.length = readLe(source + pos, f.width);
        var[varCount++] = idx;
      }
      f.absent = false;
      pos += f.width;
    }
  }
  // The data starts only past the last prefix or optional value, in the order of the prefixes, so
  // its pointers cannot be set earlier.
  for (int i = 0; i < varCount; ++i) {
    FieldDesc& f = fields_[var[i]];
    if (!have(f.length)) return fail("the data", var[i]);
    f.data = source + pos;
    pos += f.length;
  }
  // Nothing was copied, so the caller has to keep the buffer alive and unchanged until detach or
  // the next parse.
  source_ = source;
  return true;
}

// ---- Message classes

void WrapperMsg::defineFields() {
  addFixedField(4, false);
  addVarField(4, false);
}

void WrapperMsg::setWrapped(uint32_t type, std::vector<uint8_t> body) {
  uint8_t t[4];
  writeLe(t, type, 4);
  setFixed(0, t);
  setVar(1, std::move(body));
}

// kNum0, kStr0 and kMem0 count from the indices noted here, and ProtocolReplyMsg goes on at 15, so
// a field inserted here would shift them.
void ProtocolMsg::defineFields() {
  addFixedField(4, false);  // 0 code
  addFixedField(4, false);  // 1 unused
  addFixedField(4, false);  // 2 sequence number
  for (int i = 0; i < 4; ++i) addFixedField(4, true);  // 3..6 numbers
  for (int i = 0; i < 4; ++i) addVarField(4, true);    // 7..10 texts
  for (int i = 0; i < 4; ++i) addVarField(4, true);    // 11..14 memory blocks
}

void ProtocolMsg::setDefaults() {
  const uint32_t zero = 0;
  for (int i = 0; i < 4; ++i) setFixed(kNum0 + i, &zero);
  for (int i = 0; i < 4; ++i) setString(kStr0 + i, std::string());
  for (int i = 0; i < 4; ++i) setVar(kMem0 + i, std::vector<uint8_t>());
}

void ProtocolReplyMsg::defineFields() {
  ProtocolMsg::defineFields();
  addFixedField(4, false);  // 15
  addFixedField(4, false);  // 16
  addVarField(4, false);    // 17
  addFixedField(4, false);  // 18
}

void ProtocolMsg::setCode(int32_t code) {
  uint8_t b[4];
  writeLe(b, static_cast<uint32_t>(code), 4);
  setFixed(kCode, b);
}

void ProtocolMsg::setSeq(uint32_t seq) {
  uint8_t b[4];
  writeLe(b, seq, 4);
  setFixed(kSeq, b);
}

void ProtocolMsg::setNum(int i, int32_t value) {
  uint8_t b[4];
  writeLe(b, static_cast<uint32_t>(value), 4);
  setFixed(kNum0 + i, b);
}

void ProtocolMsg::setStr(int i, const std::string& text) { setString(kStr0 + i, text); }

std::string ProtocolMsg::getStr(int i) const {
  const uint8_t* d = getFieldData(kStr0 + i);
  const uint32_t n = getFieldLength(kStr0 + i);
  if (d == nullptr || n == 0) return std::string();
  // Without a zero the text runs to the field's end, so a missing terminator does not lead to a
  // read past the field.
  const void* zero = std::memchr(d, 0, n);
  const size_t len = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - d) : n;
  return std::string(reinterpret_cast<const char*>(d), len);
}

void ProtocolMsg::setMem(int i, std::vector<uint8_t> bytes) { setVar(kMem0 + i, std::move(bytes)); }

void ProtocolMsg::setMem(int i, VrObject* object) {
  VR_TRACE("ProtocolMsg::setMem.2");
  // The object is deleted once written, even if writing throws. The inner block ends the archive
  // before bytes is moved away from under it.
  std::unique_ptr<VrObject> owned(object);
  std::vector<uint8_t> bytes;
  {
    VrArchive ar(VrArchive::store, bytes);
    ar.WriteObject(owned.get());
  }
  setMem(i, std::move(bytes));
}

VrObject* ProtocolMsg::getMem(int i) const {
  VR_TRACE("ProtocolMsg::getMem");
  const uint32_t n = getMemLength(i);
  if (n == 0) return nullptr;
  VrArchive ar(getMemData(i), n);
  return ar.ReadObject(nullptr);
}

void ProtocolMsg::setAllPresent() {
  // Covers the 12 optional fields, so the mask becomes 0. A plain ProtocolMsg with nothing set
  // then takes 12 + 2 + 16 + 32 + 4 = 66 bytes, the last 4 being the zeros of four empty texts.
  for (int i = kNum0; i < kMem0 + 4; ++i) setPresent(i);
}

void soDisconnectMsg::defineFields() { addVarField(4, false); }
void BlobMsg::defineFields() { addVarField(4, false); }
void FillerMsg::defineFields() { addVarField(4, false); }

void FillerMsg::setLetters(uint32_t count) {
  std::vector<uint8_t> bytes(count, 'X');
  bytes.push_back(0);
  setVar(0, std::move(bytes));
}

// ---- MsgProtoMap

void MsgProtoMap::registerProto(std::unique_ptr<FieldMsg> proto) {
  VR_TRACE("MsgProtoMap::registerProto");
  if (!proto) return;
  proto->finalise();
  // Filed under the low 16 bits of its type; a second prototype with the same key replaces the
  // first, and pointers that lookup returned for it then dangle.
  const uint16_t type = static_cast<uint16_t>(proto->getType());
  protos_[type] = std::move(proto);
}

FieldMsg* MsgProtoMap::lookup(uint16_t type) const {
  auto it = protos_.find(type);
  return it == protos_.end() ? nullptr : it->second.get();
}

void MsgProtoMap::registerConnectionProtos() {
  registerProto(std::make_unique<ProtocolMsg>());
  registerProto(std::make_unique<ProtocolReplyMsg>());
  registerProto(std::make_unique<WrapperMsg>());
  registerProto(std::make_unique<BlobMsg>());
  registerProto(std::make_unique<FillerMsg>());
}

}  // namespace vr
