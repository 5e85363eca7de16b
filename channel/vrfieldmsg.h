// Typed-field message bodies of the director connection.
//
// A message class declares an ordered list of fields (fixed width or
// variable length, mandatory or optional). On the wire the fields go in four
// groups: mandatory fixed, mandatory variable, optional fixed, optional
// variable, each in definition order. Mandatory fixed values come first,
// then the 4-byte length prefixes of the mandatory variable fields, then
// (when the class has optional fields) a presence mask (bit k = the k-th
// optional field in wire order is absent), the values and prefixes of the
// present optional fields, and at the end the data of every variable field
// written, in the same order. Integers are little-endian.
//
// A received body is parsed without copying: the fields point into it, so
// the body must outlive the reads. The parser is bounded by the body's
// length: each value, prefix, the mask and each variable field's data is
// checked against the end; a short body is refused with a fault text, and
// bytes after the last field are ignored.
//
// Threads: a message object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vr {

class VrObject;

// Message types of the frame header.
enum : uint32_t {
  kMsgWrapper = 1025,
  kMsgProtocol = 1026,
  kMsgProtocolReply = 1027,
  kMsgDropped = 1028,
  kMsgSoDisconnect = 1029,
  kMsgBlob = 1034,
  kMsgFiller = 1035,
};

struct FieldDesc {
  uint8_t kind = 0;       // 0 fixed, 1 variable
  uint32_t width = 0;     // value width (fixed) or length-prefix width (variable)
  bool optional = false;
  bool absent = false;    // optional field not sent; reads as its default
  std::vector<uint8_t> defaultData;  // captured at finalisation (optional fields)
  const uint8_t* data = nullptr;     // received body, fixed area, default or owned buffer
  uint32_t length = 0;               // variable fields: the data's length
  std::vector<uint8_t> owned;        // variable fields set locally
};

class FieldMsg {
 public:
  static constexpr int kMaxFields = 32;
  static constexpr int kMaxOptional = 31;

  FieldMsg() = default;
  virtual ~FieldMsg() = default;
  FieldMsg(const FieldMsg&) = delete;
  FieldMsg& operator=(const FieldMsg&) = delete;

  virtual uint32_t getType() const { return 0; }
  // Class name for logs.
  virtual const char* typeName() const { return "FieldMsg"; }

  // defineFields, orderFields, allocateFields, setDefaults, captureDefaults.
  // Once per object, before any other use.
  void finalise();

  // Copies the field's width from source and marks it present.
  void setFixed(int index, const void* source);
  // The field takes a copy of length bytes (the caller keeps its buffer) and
  // is marked present.
  void setVar(int index, const void* data, uint32_t length);
  void setVar(int index, std::vector<uint8_t> data);
  // setVar with the text and its terminating zero byte.
  void setString(int index, const std::string& text);
  // Back to the default data and length; absent.
  void resetField(int index);
  // Marks an optional field present with its current (default) value.
  void setPresent(int index);

  const uint8_t* getFieldData(int index) const;
  uint32_t getFieldLength(int index) const;  // variable: data length; fixed: width
  bool isAbsent(int index) const { return fields_[index].absent; }
  int getFieldCount() const { return fieldCount_; }
  uint32_t maskSize() const { return maskSize_; }

  // Body length on the wire.
  size_t computeLength() const;
  // Writes computeLength() bytes to dst.
  void serialize(uint8_t* dst) const;
  std::vector<uint8_t> serialize() const;

  // Reads a received body of size bytes; on success the fields point into
  // source (which must outlive the reads). On a body too short for the
  // fields, answers false with fault naming the missing part; the message
  // then holds its defaults.
  bool parse(const uint8_t* source, size_t size, std::string* fault);

  // Reads the field as a little-endian 32-bit value (fixed fields of width 4).
  uint32_t getU32(int index) const;

 protected:
  virtual void defineFields() {}
  virtual void setDefaults() {}
  int addFixedField(uint32_t width, bool optional);
  int addVarField(uint32_t prefixWidth, bool optional);

 private:
  void orderFields();
  void allocateFields();
  void captureDefaults();
  // Copies every value that points into a received body into the message's
  // own storage, so that the message can be changed.
  void detach();
  void checkIndex(int index) const;

  const uint8_t* source_ = nullptr;
  std::vector<uint8_t> fixedArea_;
  std::vector<uint32_t> fixedOffset_;  // per field: offset in fixedArea_
  uint32_t totalWidth_ = 0;
  int fieldCount_ = 0;
  int optionalCount_ = 0;
  uint32_t maskSize_ = 0;
  FieldDesc fields_[kMaxFields];
  int wireOrder_[kMaxFields] = {};
  bool finalised_ = false;
};

// 1025: a frame whose type has no registered class, handed out as it came.
class WrapperMsg : public FieldMsg {
 public:
  uint32_t getType() const override { return kMsgWrapper; }
  const char* typeName() const override { return "WrapperMsg"; }
  uint32_t wrappedType() const { return getU32(0); }
  void setWrapped(uint32_t type, std::vector<uint8_t> body);

 protected:
  void defineFields() override;
};

// 1026: the protocol request: code, an unused value, the sequence number,
// and four optional numbers, texts and memory blocks each.
class ProtocolMsg : public FieldMsg {
 public:
  enum : int { kCode = 0, kUnused = 1, kSeq = 2, kNum0 = 3, kStr0 = 7, kMem0 = 11 };

  uint32_t getType() const override { return kMsgProtocol; }
  const char* typeName() const override { return "ProtocolMsg"; }

  void setCode(int32_t code);
  int32_t getCode() const { return static_cast<int32_t>(getU32(kCode)); }
  void setSeq(uint32_t seq);
  uint32_t getSeq() const { return getU32(kSeq); }

  void setNum(int i, int32_t value);
  int32_t getNum(int i) const { return static_cast<int32_t>(getU32(kNum0 + i)); }
  // A copy of the text with its terminating zero.
  void setStr(int i, const std::string& text);
  // The text up to its first zero byte (or the field's end).
  std::string getStr(int i) const;
  void setMem(int i, std::vector<uint8_t> bytes);
  // Writes object through an archive into block i and deletes it.
  void setMem(int i, VrObject* object);
  const uint8_t* getMemData(int i) const { return getFieldData(kMem0 + i); }
  uint32_t getMemLength(int i) const { return getFieldLength(kMem0 + i); }
  // A new object read from block i (the caller owns it), or null when the
  // block is empty. An archive error (VrArchiveException) passes on.
  VrObject* getMem(int i) const;
  // Marks all twelve optional fields present with their defaults.
  void setAllPresent();

 protected:
  void defineFields() override;
  void setDefaults() override;
};

// 1027: the reply: the request's fields and four more (never set here).
class ProtocolReplyMsg : public ProtocolMsg {
 public:
  uint32_t getType() const override { return kMsgProtocolReply; }
  const char* typeName() const override { return "ProtocolReplyMsg"; }

 protected:
  void defineFields() override;
};

// 1029: the orderly disconnect.
class soDisconnectMsg : public FieldMsg {
 public:
  uint32_t getType() const override { return kMsgSoDisconnect; }
  const char* typeName() const override { return "soDisconnectMsg"; }

 protected:
  void defineFields() override;
};

// 1034: one block of bytes.
class BlobMsg : public FieldMsg {
 public:
  uint32_t getType() const override { return kMsgBlob; }
  const char* typeName() const override { return "BlobMsg"; }

 protected:
  void defineFields() override;
};

// 1035: filler letters, dropped by the receiver.
class FillerMsg : public FieldMsg {
 public:
  uint32_t getType() const override { return kMsgFiller; }
  const char* typeName() const override { return "FillerMsg"; }
  // count letters "X" and a zero byte.
  void setLetters(uint32_t count);

 protected:
  void defineFields() override;
};

// One prototype per message type, keyed by the type's low 16 bits.
class MsgProtoMap {
 public:
  MsgProtoMap() = default;
  MsgProtoMap(const MsgProtoMap&) = delete;
  MsgProtoMap& operator=(const MsgProtoMap&) = delete;

  // Finalises proto and keeps it, replacing (and deleting) any prototype of
  // its type.
  void registerProto(std::unique_ptr<FieldMsg> proto);
  FieldMsg* lookup(uint16_t type) const;
  size_t size() const { return protos_.size(); }

  // The five prototypes of a connection, in their order: ProtocolMsg,
  // ProtocolReplyMsg, WrapperMsg, BlobMsg, FillerMsg.
  void registerConnectionProtos();

 private:
  std::map<uint16_t, std::unique_ptr<FieldMsg>> protos_;
};

}  // namespace vr
