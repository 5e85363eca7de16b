/*
 * Keeps the registry of class records and implements the archive that writes and reads values,
 * texts and object graphs. Values pass through Write and Read, which work on a memory buffer or on
 * a buffered file. WriteObject and ReadObject number classes and objects in the order they first
 * appear, so a repeat is stored as a short reference; both directions must hand out numbers at the
 * same points or references would name the wrong entry. When loading, a class name is looked up in
 * the registry, its record creates the object, and the object's Serialize reads the fields.
 */
#include "core/vrobject.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <ostream>

#include "core/vrtrace.h"
#include "platform/vrle.h"

namespace vr {

namespace {

// The class registry: name -> record. Function-local so that records of
// any file may register during static initialisation.
struct Registry {
  // Held for lookups as well as registration.
  std::mutex mu;
  // The transparent comparison lets FromName search with a string_view without building a string.
  // The records are not owned.
  std::map<std::string, const VrRuntimeClass*, std::less<>> byName;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: records outlive exit
  return *r;
}

// Each object or class in the archive starts with a 16-bit tag. 0 is null, 0xFFFF announces a new
// class record, the high bit marks a class reference, and 0x7FFF says that a 32-bit tag follows.
constexpr uint16_t kNullTag = 0x0000;
constexpr uint16_t kNewClassTag = 0xFFFF;
constexpr uint16_t kClassTag = 0x8000;
constexpr uint32_t kBigClassTag = 0x80000000u;
constexpr uint16_t kBigObjectTag = 0x7FFF;
// Keeps indexes within 31 bits, because the top bit of a 32-bit tag marks a class.
constexpr uint32_t kMaxMapCount = 0x7FFFFFFEu;
// Longest class name accepted from an archive (the framework's limit is 64
// characters including the terminator).
constexpr uint16_t kMaxClassName = 63;

template <class U>
void putLE(uint8_t* p, U v) {
  if constexpr (sizeof(U) == 1) {
    p[0] = static_cast<uint8_t>(v);
  } else if constexpr (sizeof(U) == 2) {
    le::put16(p, v);
  } else if constexpr (sizeof(U) == 4) {
    le::put32(p, v);
  } else {
    le::put64(p, v);
  }
}

template <class U>
U getLE(const uint8_t* p) {
  if constexpr (sizeof(U) == 1) {
    return p[0];
  } else if constexpr (sizeof(U) == 2) {
    return le::get16(p);
  } else if constexpr (sizeof(U) == 4) {
    return le::get32(p);
  } else {
    return le::get64(p);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// VrRuntimeClass

VrObject* VrRuntimeClass::CreateObject() const {
  // Only an allocation failure becomes null; other exceptions from the constructor pass through to
  // the caller.
  VR_TRACE("VrRuntimeClass::CreateObject");
  if (createFn == nullptr) return nullptr;
  try {
    return createFn();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Walks the baseClass chain comparing record addresses, not names. A class counts as derived from
// itself.
bool VrRuntimeClass::IsDerivedFrom(const VrRuntimeClass* base) const {
  VR_TRACE("VrRuntimeClass::IsDerivedFrom");
  if (base == nullptr) return false;
  for (const VrRuntimeClass* c = this; c != nullptr; c = c->baseClass) {
    if (c == base) return true;
  }
  return false;
}

const VrRuntimeClass* VrRuntimeClass::FromName(std::string_view name) {
  VR_TRACE("VrRuntimeClass::FromName");
  Registry& r = registry();
  std::lock_guard l(r.mu);
  auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second;
}

VrObject* VrRuntimeClass::CreateObject(std::string_view name) {
  VR_TRACE("VrRuntimeClass::CreateObject.2");
  const VrRuntimeClass* cls = FromName(name);
  return cls == nullptr ? nullptr : cls->CreateObject();
}

// emplace leaves an existing entry alone, so the first record with a name wins. Only the pointer
// is kept, so the record must stay alive as long as lookups are made.
bool VrRuntimeClass::Register(const VrRuntimeClass* record) {
  VR_TRACE("VrRuntimeClass::Register");
  if (record == nullptr || record->className == nullptr) return false;
  Registry& r = registry();
  std::lock_guard l(r.mu);
  return r.byName.emplace(record->className, record).second;
}

// ---------------------------------------------------------------------------
// VrObject

const VrRuntimeClass VrObject::classVrObject = {"VrObject", static_cast<int32_t>(sizeof(VrObject)), kVrNoSchema,
                                                nullptr, nullptr};
// The root registers itself by hand, since the macros need a base class to point to.
static const VrClassRegistrar vrClassRegistrar_VrObject(&VrObject::classVrObject);

const VrRuntimeClass* VrObject::GetRuntimeClass() const {
  VR_TRACE("VrObject::GetRuntimeClass");
  return &classVrObject;
}

VrObject::~VrObject() = default;

void VrObject::Serialize(VrArchive&) { VR_TRACE("VrObject::Serialize"); }

void VrObject::AssertValid() const { VR_TRACE("VrObject::AssertValid"); }

// The virtual GetRuntimeClass supplies the name, so a derived class with its own record prints its
// own name without overriding Dump.
void VrObject::Dump(std::ostream& dc) const {
  VR_TRACE("VrObject::Dump");
  dc << "a " << GetRuntimeClass()->className << " at $" << static_cast<const void*>(this) << "\n";
}

bool VrObject::IsKindOf(const VrRuntimeClass* cls) const {
  VR_TRACE("VrObject::IsKindOf");
  return GetRuntimeClass()->IsDerivedFrom(cls);
}

bool VrObject::IsSerializable() const {
  VR_TRACE("VrObject::IsSerializable");
  return GetRuntimeClass()->IsSerializable();
}

// ---------------------------------------------------------------------------
// VrArchiveException

VrArchiveException::VrArchiveException(Cause cause, std::string text) : cause_(cause), text_(std::move(text)) {
  VR_TRACE("VrArchiveException::VrArchiveException");
}

// ---------------------------------------------------------------------------
// VrArchive: streams

VrArchive::VrArchive(Mode mode, std::vector<uint8_t>& buffer) : mode_(mode) {
  VR_TRACE("VrArchive::VrArchive");
  if (mode == store) {
    out_ = &buffer;
  } else {
    in_ = buffer.data();
    inSize_ = buffer.size();
  }
}

VrArchive::VrArchive(const uint8_t* data, size_t size) : mode_(load), in_(data), inSize_(data ? size : 0) {
  VR_TRACE("VrArchive::VrArchive.2");
}

VrArchive::VrArchive(Mode mode, std::FILE* file, size_t bufferSize) : mode_(mode), file_(file) {
  VR_TRACE("VrArchive::VrArchive.3");
  // At least 16 bytes: with an empty buffer the loop in Write would copy nothing and never end.
  buf_.resize(std::max<size_t>(bufferSize, 16));
}

// Writes directly instead of calling Flush, which can throw; an exception leaving a destructor
// would end the program. The file itself stays open for its owner to close.
VrArchive::~VrArchive() {
  VR_TRACE("VrArchive::~VrArchive");
  if (file_ != nullptr && mode_ == store && !closed_ && bufPos_ > 0) {
    std::fwrite(buf_.data(), 1, bufPos_, file_);
    std::fflush(file_);
  }
}

// Marks the archive before throwing. ReadObject and ReadClass refuse to go on after that, because
// the read position and numbering can no longer be relied on.
void VrArchive::fail(VrArchiveException::Cause cause, const std::string& text) {
  failed_ = true;
  throw VrArchiveException(cause, text);
}

// Throws without setting failed_: a call in the wrong direction has not moved the position or
// harmed the data.
void VrArchive::needStoring() {
  if (mode_ != store) throw VrArchiveException(VrArchiveException::readOnly, "archive is loading, not storing");
  if (closed_) throw VrArchiveException(VrArchiveException::generic, "archive is closed");
}

void VrArchive::needLoading() {
  if (mode_ != load) throw VrArchiveException(VrArchiveException::writeOnly, "archive is storing, not loading");
  if (closed_) throw VrArchiveException(VrArchiveException::generic, "archive is closed");
}

void VrArchive::Flush() {
  VR_TRACE("VrArchive::Flush");
  if (file_ == nullptr || mode_ != store || closed_) return;
  if (bufPos_ > 0) {
    size_t want = bufPos_;
    size_t n = std::fwrite(buf_.data(), 1, want, file_);
    // Emptied before the result is checked, so the destructor does not write the same bytes again
    // after a failure.
    bufPos_ = 0;
    if (n != want) fail(VrArchiveException::generic, "archive file could not be written");
  }
  if (std::fflush(file_) != 0) fail(VrArchiveException::generic, "archive file could not be written");
}

void VrArchive::Close() {
  VR_TRACE("VrArchive::Close");
  if (closed_) return;
  Flush();
  // Set only once Flush has succeeded; if it throws, the archive still counts as open. A second
  // Close does nothing.
  closed_ = true;
}

void VrArchive::Write(const void* data, size_t n) {
  VR_TRACE("VrArchive::Write");
  needStoring();
  // Must come before the pointer is used: a null text arrives here with length 0.
  if (n == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (out_ != nullptr) {
    out_->insert(out_->end(), p, p + n);
    return;
  }
  // A full buffer is written out only when more bytes arrive. With 4096 bytes of buffer and 4090
  // used, a 10-byte write copies 6, writes the buffer to the file and copies the remaining 4.
  while (n > 0) {
    if (bufPos_ == buf_.size()) {
      size_t w = std::fwrite(buf_.data(), 1, bufPos_, file_);
      if (w != bufPos_) fail(VrArchiveException::generic, "archive file could not be written");
      bufPos_ = 0;
    }
    size_t chunk = std::min(n, buf_.size() - bufPos_);
    std::memcpy(buf_.data() + bufPos_, p, chunk);
    bufPos_ += chunk;
    p += chunk;
    n -= chunk;
  }
}

// A partly filled buffer is not yet the end; only a read that yields nothing sets fileEnd_. A file
// read error with no bytes looks the same as the end.
void VrArchive::fillBuffer() {
  bufPos_ = 0;
  bufLen_ = std::fread(buf_.data(), 1, buf_.size(), file_);
  if (bufLen_ == 0) fileEnd_ = true;
}

size_t VrArchive::Read(void* data, size_t n) {
  VR_TRACE("VrArchive::Read");
  needLoading();
  uint8_t* p = static_cast<uint8_t*>(data);
  if (file_ == nullptr) {
    size_t avail = inSize_ - inPos_;
    if (n > avail) n = avail;
    // The test keeps memcpy from being called with a null source when the archive was opened on no
    // data.
    if (n > 0) std::memcpy(p, in_ + inPos_, n);
    inPos_ += n;
    return n;
  }
  size_t done = 0;
  while (done < n) {
    if (bufPos_ == bufLen_) {
      // The first check avoids reading the file again once its end was seen; the second leaves the
      // loop when the refill brought nothing. Without it the loop would spin on empty chunks.
      if (fileEnd_) break;
      fillBuffer();
      if (fileEnd_) break;
    }
    size_t chunk = std::min(n - done, bufLen_ - bufPos_);
    std::memcpy(p + done, buf_.data() + bufPos_, chunk);
    bufPos_ += chunk;
    done += chunk;
  }
  return done;
}

void VrArchive::readExact(void* data, size_t n) {
  if (Read(data, n) != n) fail(VrArchiveException::endOfFile, "archive data ends early");
}

// Stricter than Read: a short read throws, so the value classes get either all their bytes or an
// exception.
size_t VrArchive::read(void* data, size_t n) {
  VR_TRACE("VrArchive::read");
  readExact(data, n);
  return n;
}

// ---------------------------------------------------------------------------
// VrArchive: values

#define VR_ARCHIVE_VALUE(T, U)                         \
  VrArchive& VrArchive::operator<<(T v) {              \
    VR_TRACE("VrArchive::operator<<(" #T ")");         \
    uint8_t b[sizeof(U)];                              \
    U u;                                               \
    std::memcpy(&u, &v, sizeof(U));                    \
    putLE<U>(b, u);                                    \
    Write(b, sizeof(U));                               \
    return *this;                                      \
  }                                                    \
  VrArchive& VrArchive::operator>>(T& v) {             \
    VR_TRACE("VrArchive::operator>>(" #T ")");         \
    uint8_t b[sizeof(U)];                              \
    readExact(b, sizeof(U));                           \
    U u = getLE<U>(b);                                 \
    std::memcpy(&v, &u, sizeof(U));                    \
    return *this;                                      \
  }

// The macro below copies each value's bits into an unsigned integer of the same width, so signed
// numbers and floats share one byte path. It relies on these sizes.
static_assert(sizeof(float) == 4 && sizeof(double) == 8);
VR_ARCHIVE_VALUE(int8_t, uint8_t)
VR_ARCHIVE_VALUE(uint8_t, uint8_t)
VR_ARCHIVE_VALUE(char, uint8_t)
VR_ARCHIVE_VALUE(int16_t, uint16_t)
VR_ARCHIVE_VALUE(uint16_t, uint16_t)
VR_ARCHIVE_VALUE(int32_t, uint32_t)
VR_ARCHIVE_VALUE(uint32_t, uint32_t)
VR_ARCHIVE_VALUE(int64_t, uint64_t)
VR_ARCHIVE_VALUE(uint64_t, uint64_t)
VR_ARCHIVE_VALUE(float, uint32_t)
VR_ARCHIVE_VALUE(double, uint64_t)

#undef VR_ARCHIVE_VALUE

void VrArchive::WriteStringLength(uint64_t length) {
  // Examples: length 254 is the byte FE; 255 is FF FF 00; 65534 is FF FF FF FE FF 00 00. The last
  // takes the long form although it fits in 16 bits, because 0xFFFE there is the Unicode marker.
  VR_TRACE("VrArchive::WriteStringLength");
  if (length < 0xFF) {
    *this << static_cast<uint8_t>(length);
  } else if (length < 0xFFFE) {
    *this << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(length);
  } else if (length <= 0xFFFFFFFFu) {
    *this << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(0xFFFF) << static_cast<uint32_t>(length);
  } else {
    throw VrArchiveException(VrArchiveException::generic, "text too long for an archive");
  }
}

// The result is only what the archive claims. The caller must compare it with the data that is
// there before allocating, as the string reader does.
uint32_t VrArchive::ReadStringLength() {
  VR_TRACE("VrArchive::ReadStringLength");
  uint8_t b = 0;
  *this >> b;
  if (b < 0xFF) return b;
  uint16_t w = 0;
  *this >> w;
  if (w < 0xFFFE) return w;
  if (w == 0xFFFE) fail(VrArchiveException::generic, "Unicode text in the archive");
  uint32_t d = 0;
  *this >> d;
  return d;
}

VrArchive& VrArchive::operator<<(const std::string& text) {
  VR_TRACE("VrArchive::operator<<(string)");
  WriteStringLength(text.size());
  Write(text.data(), text.size());
  return *this;
}

VrArchive& VrArchive::operator<<(const char* text) {
  VR_TRACE("VrArchive::operator<<(char*)");
  size_t n = text == nullptr ? 0 : std::strlen(text);
  WriteStringLength(n);
  Write(text, n);
  return *this;
}

// Builds the text in a local and swaps it in at the end, so the caller's string is unchanged when
// the read fails.
VrArchive& VrArchive::operator>>(std::string& text) {
  VR_TRACE("VrArchive::operator>>(string)");
  uint32_t n = ReadStringLength();
  std::string s;
  if (file_ == nullptr) {
    // Never allocate for more than the data holds.
    if (n > inSize_ - inPos_) {
      // Uses up the remaining bytes, so later reads find the end of the data instead of taking
      // text bytes for values.
      inPos_ = inSize_;
      fail(VrArchiveException::endOfFile, "archive data ends inside a text");
    }
    s.assign(reinterpret_cast<const char*>(in_ + inPos_), n);
    inPos_ += n;
  } else {
    // Grow as the bytes arrive, so a damaged length cannot claim memory.
    char chunk[4096];
    while (s.size() < n) {
      size_t want = std::min<size_t>(sizeof chunk, n - s.size());
      size_t got = Read(chunk, want);
      s.append(chunk, got);
      if (got != want) fail(VrArchiveException::endOfFile, "archive data ends inside a text");
    }
  }
  text.swap(s);
  return *this;
}

// 0xFFFF itself is the escape, so a count of 65535 needs the long form: FF FF, then FF FF 00 00.
void VrArchive::WriteCount(uint32_t count) {
  VR_TRACE("VrArchive::WriteCount");
  if (count < 0xFFFF) {
    *this << static_cast<uint16_t>(count);
  } else {
    *this << static_cast<uint16_t>(0xFFFF) << count;
  }
}

uint32_t VrArchive::ReadCount() {
  VR_TRACE("VrArchive::ReadCount");
  uint16_t w = 0;
  *this >> w;
  if (w != 0xFFFF) return w;
  uint32_t d = 0;
  *this >> d;
  return d;
}

// ---------------------------------------------------------------------------
// VrArchive: objects

uint32_t VrArchive::nextIndex() {
  // The check precedes the increment, so the highest index given out is kMaxMapCount. Numbering
  // starts at 1, as 0 is null.
  if (mapCount_ > kMaxMapCount) fail(VrArchiveException::generic, "too many objects in one archive");
  return mapCount_++;
}

// Class 3 is written as 0x8003 and object 4 as 0x0004. Class 0x7FFF in the short form would be
// 0xFFFF, the new-class tag, so from that index on the escape is written first, followed here by
// 0x80007FFF.
void VrArchive::writeTag(uint32_t index, bool isClass) {
  if (index < kBigObjectTag) {
    *this << static_cast<uint16_t>(isClass ? (kClassTag | index) : index);
  } else {
    *this << kBigObjectTag << (isClass ? (kBigClassTag | index) : index);
  }
}

void VrArchive::WriteClass(const VrRuntimeClass* cls) {
  VR_TRACE("VrArchive::WriteClass");
  needStoring();
  if (cls == nullptr || !cls->IsSerializable()) {
    throw VrArchiveException(VrArchiveException::badClass,
                             std::string("class is not serializable: ") + (cls ? cls->className : "(none)"));
  }
  // Records and objects share one map keyed by address, as they share one numbering.
  auto it = storeMap_.find(cls);
  if (it != storeMap_.end()) {
    writeTag(it->second, true);
    return;
  }
  size_t len = std::strlen(cls->className);
  *this << kNewClassTag << static_cast<uint16_t>(cls->schema & 0xFFFF) << static_cast<uint16_t>(len);
  Write(cls->className, len);
  // The class takes its number after its record is written and before the object that follows
  // takes one; readClassAfterTag does the same.
  storeMap_[cls] = nextIndex();
}

void VrArchive::WriteObject(const VrObject* object) {
  VR_TRACE("VrArchive::WriteObject");
  needStoring();
  if (object == nullptr) {
    *this << kNullTag;
    return;
  }
  // Identity is the address alone. An object must therefore stay alive until the whole archive is
  // written, or another one placed at its address would be stored as a reference to it.
  auto it = storeMap_.find(object);
  if (it != storeMap_.end()) {
    writeTag(it->second, false);
    return;
  }
  WriteClass(object->GetRuntimeClass());
  // Numbered before its fields are written, so an object that leads back to itself is stored as a
  // reference instead of recursing without end. In a fresh archive the first class gets 1 and its
  // object 2.
  storeMap_[object] = nextIndex();
  // Serialize serves both directions and so is not const; the cast relies on its storing half
  // leaving the object alone.
  const_cast<VrObject*>(object)->Serialize(*this);
}

VrArchive::Tag VrArchive::readTag() {
  uint16_t w = 0;
  *this >> w;
  if (w == kNewClassTag) return {TagKind::newClass, 0};
  uint32_t tag;
  if (w == kBigObjectTag) {
    *this >> tag;
  } else {
    // Widens a short tag to the 32-bit layout by moving the class bit from bit 15 to bit 31:
    // 0x8003 becomes 0x80000003, a reference to class 3. Both forms can then be told apart by the
    // same tests.
    tag = (static_cast<uint32_t>(w & kClassTag) << 16) | (w & ~kClassTag);
  }
  if (tag & kBigClassTag) return {TagKind::classRef, tag & ~kBigClassTag};
  if (tag == 0) return {TagKind::null, 0};
  return {TagKind::objectRef, tag};
}

// Resolves a class reference through loadArray_, or reads a new record and enters it there. The
// tag must already be known to be one of these two kinds.
const VrRuntimeClass* VrArchive::readClassAfterTag(const Tag& tag, const VrRuntimeClass* requested,
                                                   uint32_t* schema) {
  const VrRuntimeClass* cls = nullptr;
  uint32_t stored = 0;
  if (tag.kind == TagKind::classRef) {
    // The index comes from the data, so it must lie inside the table and point at a class entry,
    // not an object.
    if (tag.index == 0 || tag.index >= loadArray_.size() || !loadArray_[tag.index].isClass) {
      fail(VrArchiveException::badIndex, "class reference " + std::to_string(tag.index) + " names no class");
    }
    cls = loadArray_[tag.index].cls;
    stored = loadArray_[tag.index].schema;
  } else {
    uint16_t s = 0, len = 0;
    *this >> s >> len;
    stored = s;
    if (len == 0 || len > kMaxClassName) fail(VrArchiveException::badClass, "damaged class name in the archive");
    // Has no room for a terminator; the length is passed on instead.
    char name[kMaxClassName];
    readExact(name, len);
    std::string className(name, len);
    cls = VrRuntimeClass::FromName(className);
    if (cls == nullptr) fail(VrArchiveException::badClass, "unknown class \"" + className + "\"");
    // Rejected here, before the class takes a number or an object is attempted.
    if (cls->createFn == nullptr || !cls->IsSerializable()) {
      fail(VrArchiveException::badClass, "class \"" + className + "\" cannot be read from an archive");
    }
    // Only the low 16 bits of a schema are stored, so only those are compared. A versionable class
    // skips the test and finds the stored number through GetObjectSchema.
    if (!(cls->schema & kVrVersionableSchema) && (cls->schema & 0xFFFF) != stored) {
      fail(VrArchiveException::badSchema, "class \"" + className + "\" has schema " +
                                              std::to_string(cls->schema & 0xFFFF) + ", the archive " +
                                              std::to_string(stored));
    }
    if (mapCount_ > kMaxMapCount) fail(VrArchiveException::generic, "too many objects in one archive");
    // loadArray_ grows together with mapCount_, so an entry's position is its index in the
    // archive.
    loadArray_.push_back(LoadEntry{true, cls, nullptr, stored});
    ++mapCount_;
  }
  // Checked for references as well as new records, and before the caller creates an object of the
  // class.
  if (requested != nullptr && !cls->IsDerivedFrom(requested)) {
    fail(VrArchiveException::badClass,
         std::string("archive holds a ") + cls->className + ", not a " + requested->className);
  }
  *schema = stored;
  return cls;
}

const VrRuntimeClass* VrArchive::ReadClass(const VrRuntimeClass* requested, uint32_t* schema) {
  VR_TRACE("VrArchive::ReadClass");
  needLoading();
  if (failed_) throw VrArchiveException(VrArchiveException::generic, "archive failed earlier");
  Tag tag = readTag();
  if (tag.kind == TagKind::null || tag.kind == TagKind::objectRef) {
    fail(VrArchiveException::badIndex, "archive holds an object where a class was expected");
  }
  uint32_t s = 0;
  const VrRuntimeClass* cls = readClassAfterTag(tag, requested, &s);
  if (schema != nullptr) *schema = s;
  return cls;
}

VrObject* VrArchive::ReadObject(const VrRuntimeClass* requested) {
  VR_TRACE("VrArchive::ReadObject");
  needLoading();
  if (failed_) throw VrArchiveException(VrArchiveException::generic, "archive failed earlier");
  // Cleared first, so a null or a reference read now cannot leave an earlier object open to
  // DisownLastRead.
  lastCreated_ = nullptr;
  Tag tag = readTag();
  if (tag.kind == TagKind::null) return nullptr;
  if (tag.kind == TagKind::objectRef) {
    // The entry's object is null when it was disowned or its loading failed; a reference to it is
    // an error, not a null result.
    if (tag.index >= loadArray_.size() || loadArray_[tag.index].isClass || loadArray_[tag.index].object == nullptr) {
      fail(VrArchiveException::badIndex, "object reference " + std::to_string(tag.index) + " names no object");
    }
    VrObject* object = loadArray_[tag.index].object;
    if (requested != nullptr && !object->IsKindOf(requested)) {
      fail(VrArchiveException::badClass, std::string("archive holds a ") + object->GetRuntimeClass()->className +
                                             ", not a " + requested->className);
    }
    return object;
  }
  uint32_t schema = 0;
  const VrRuntimeClass* cls = readClassAfterTag(tag, requested, &schema);
  VrObject* object = cls->CreateObject();
  if (object == nullptr) fail(VrArchiveException::generic, std::string("cannot create a ") + cls->className);
  // Remembered as an index, because nested reads append to loadArray_ and may move its entries.
  size_t slot = loadArray_.size();
  if (mapCount_ > kMaxMapCount) {
    delete object;
    fail(VrArchiveException::generic, "too many objects in one archive");
  }
  // Checked before Serialize can recurse. The new object is not in the table yet, so deleting it
  // leaves no entry behind.
  if (loadDepth_ >= kMaxLoadDepth) {
    delete object;
    fail(VrArchiveException::generic,
         "objects nested deeper than " + std::to_string(kMaxLoadDepth) + " levels");
  }
  // Entered before its fields are read, matching WriteObject, so a reference back to it from
  // inside gives this pointer while it is still partly loaded.
  loadArray_.push_back(LoadEntry{false, cls, object, schema});
  ++mapCount_;
  // Nested objects overwrite loadSchema_; restoring it lets the outer Serialize still ask for its
  // own schema after reading a member object.
  uint32_t outerSchema = loadSchema_;
  loadSchema_ = schema;
  ++loadDepth_;
  try {
    object->Serialize(*this);
  } catch (...) {
    // Undoes this level's state and clears the table entry before deleting the object, so the
    // archive keeps no pointer to it. The rethrow lets each enclosing ReadObject do the same for
    // its own object.
    --loadDepth_;
    loadSchema_ = outerSchema;
    lastCreated_ = nullptr;
    loadArray_[slot].object = nullptr;
    failed_ = true;
    delete object;
    throw;
  }
  --loadDepth_;
  loadSchema_ = outerSchema;
  // Set after Serialize, since nested calls store their own objects here; the outermost object is
  // the one the caller has just received.
  lastCreated_ = object;
  lastCreatedSlot_ = slot;
  return object;
}

bool VrArchive::DisownLastRead(const VrObject* object) {
  VR_TRACE("VrArchive::DisownLastRead");
  if (object == nullptr || object != lastCreated_) return false;
  // Only the pointer is cleared. The slot stays, because removing it would shift the index of
  // later entries.
  loadArray_[lastCreatedSlot_].object = nullptr;
  lastCreated_ = nullptr;
  return true;
}

}  // namespace vr
