// The object model of the program: the root object class VrObject, run-time
// class records (VrRuntimeClass) with a registry for dynamic creation by
// class name, and the archive (VrArchive) through which objects store and
// load themselves. The archive's byte form is the one the channel messages
// and the stored objects (back-up header, task table, ...) use; it is
// described with a worked example in core/OBJECTS.md.
//
// Class records are declared and defined with the macros at the end:
//   VR_DECLARE_DYNAMIC / VR_IMPLEMENT_DYNAMIC     type information only
//   VR_DECLARE_DYNCREATE / VR_IMPLEMENT_DYNCREATE  + creation by name
//   VR_DECLARE_SERIAL / VR_IMPLEMENT_SERIAL        + schema, archive reading
// A record is entered in the registry when the process starts (static
// initialisation of the file holding the VR_IMPLEMENT_... line). A class
// whose object file nothing else references is not linked out of a static
// library and then not registered: keep the record beside code the program
// uses.
//
// Errors: the archive throws VrArchiveException (cause codes below); it never
// reads past its data, never trusts a stored length or index, and deletes the
// object it was creating when the read fails. Nothing here shows a dialog:
// the caller catches and reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/vrtrace.h"

namespace vr {

class VrObject;
class VrArchive;

// Schema of a class that cannot be written to an archive.
inline constexpr uint32_t kVrNoSchema = 0xFFFF;
// Or-ed into a class's schema: the class reads every stored schema itself
// (through VrArchive::GetObjectSchema) instead of rejecting other numbers.
inline constexpr uint32_t kVrVersionableSchema = 0x80000000u;

// The run-time class record of one class.
struct VrRuntimeClass {
  const char* className;
  int32_t objectSize;
  uint32_t schema;                 // kVrNoSchema: not serializable
  VrObject* (*createFn)();         // null: not dynamically creatable
  const VrRuntimeClass* baseClass; // null for the root class

  // A new object of this class (the caller owns it), or null when the class
  // is not dynamically creatable or no memory is left.
  VrObject* CreateObject() const;
  bool IsDerivedFrom(const VrRuntimeClass* base) const;
  bool IsSerializable() const { return (schema & ~kVrVersionableSchema) != kVrNoSchema; }

  // The registered record with exactly this name (case counts), or null.
  static const VrRuntimeClass* FromName(std::string_view name);
  // A new object of the registered class with this name, or null.
  static VrObject* CreateObject(std::string_view name);
  // Enters a record (done by the VR_IMPLEMENT_... macros). A second record
  // with a name already registered is not entered; returns false then.
  static bool Register(const VrRuntimeClass* record);
};

// Enters a record in the registry at static initialisation.
struct VrClassRegistrar {
  explicit VrClassRegistrar(const VrRuntimeClass* record) { VrRuntimeClass::Register(record); }
};

#define VR_RUNTIME_CLASS(cls) (&cls::class##cls)

// The root of the program's object classes. Virtual operations, in this
// order: GetRuntimeClass, the destructor, Serialize, AssertValid, Dump.
class VrObject {
 public:
  static const VrRuntimeClass classVrObject;
  static const VrRuntimeClass* GetThisClass() { return &classVrObject; }

  virtual const VrRuntimeClass* GetRuntimeClass() const;
  virtual ~VrObject();
  // Writes the object's fields to ar, or reads them, in one fixed order.
  // Nothing here.
  virtual void Serialize(VrArchive& ar);
  // Validity check of a debugging build; nothing here.
  virtual void AssertValid() const;
  // Diagnostic text: "a <class name> at $<address>" and a line end.
  virtual void Dump(std::ostream& dc) const;

  bool IsKindOf(const VrRuntimeClass* cls) const;
  bool IsSerializable() const;

 protected:
  VrObject() = default;
  VrObject(const VrObject&) = default;
  VrObject& operator=(const VrObject&) = default;
};

// The byte channel through which the value classes (dates, amounts) store
// and load themselves; VrArchive implements it. Values are written
// little-endian.
class ValueArchive {
 public:
  virtual ~ValueArchive() = default;
  virtual bool isStoring() const = 0;
  virtual void write(const void* data, size_t n) = 0;
  // Returns the number of bytes read (fewer at the end of the data, when the
  // archive does not report a short read itself).
  virtual size_t read(void* data, size_t n) = 0;
};

// The archive's failure. The cause numbers are those of the framework's
// archive exception.
class VrArchiveException : public std::exception {
 public:
  enum Cause {
    none = 0,
    generic = 1,    // damaged data (bad length, Unicode string), write error
    readOnly = 2,   // storing into a loading archive
    endOfFile = 3,  // the data ended inside a value
    writeOnly = 4,  // loading from a storing archive
    badIndex = 5,   // an object or class reference to nothing (or the wrong kind)
    badClass = 6,   // unknown or not creatable class, wrong class, not serializable
    badSchema = 7,  // stored schema differs from the class's own
  };
  VrArchiveException(Cause cause, std::string text);
  const char* what() const noexcept override { return text_.c_str(); }
  Cause cause() const { return cause_; }

 private:
  Cause cause_;
  std::string text_;
};

// One archive over a memory buffer or an open file, either storing or
// loading. Integers and floats are written little-endian in their fixed
// widths. `long` is 64 bits here: a field that is 32 bits on disk or on the
// wire must be passed as int32_t / uint32_t; a `bool` must be converted
// explicitly (the program's flags are 32-bit integers 0 or 1).
class VrArchive : public ValueArchive {
 public:
  enum Mode { store = 0, load = 1 };

  // Over a memory buffer: storing appends to buffer, loading reads it from
  // the start. REQUIRES: buffer outlives the archive and is not changed by
  // anyone else meanwhile.
  VrArchive(Mode mode, std::vector<uint8_t>& buffer);
  // Loading from caller's bytes. REQUIRES: data outlives the archive.
  VrArchive(const uint8_t* data, size_t size);
  // Over an open file (opened by the caller through the path layer, which
  // also closes it), through a buffer of bufferSize bytes. Storing writes
  // the buffer out when it is full and in Flush / Close.
  VrArchive(Mode mode, std::FILE* file, size_t bufferSize = 4096);
  // A storing file archive not yet closed is flushed; a failure of that last
  // write is lost here, so call Close to learn of it.
  ~VrArchive() override;
  VrArchive(const VrArchive&) = delete;
  VrArchive& operator=(const VrArchive&) = delete;

  bool IsStoring() const { return mode_ == store; }
  bool IsLoading() const { return mode_ == load; }
  // Writes out what a storing file archive holds in its buffer; throws
  // generic on a write error.
  void Flush();
  // Flush, then no further use.
  void Close();

  // The schema stored in the archive for the object now being loaded (its
  // Serialize may ask), or 0xFFFFFFFF outside an object's loading.
  uint32_t GetObjectSchema() const { return loadSchema_; }

  // Raw bytes. Read returns the number read (fewer at the end of the data).
  void Write(const void* data, size_t n);
  size_t Read(void* data, size_t n);

  VrArchive& operator<<(int8_t v);
  VrArchive& operator<<(uint8_t v);
  VrArchive& operator<<(char v);  // one byte
  VrArchive& operator<<(int16_t v);
  VrArchive& operator<<(uint16_t v);
  VrArchive& operator<<(int32_t v);
  VrArchive& operator<<(uint32_t v);
  VrArchive& operator<<(int64_t v);
  VrArchive& operator<<(uint64_t v);
  VrArchive& operator<<(float v);
  VrArchive& operator<<(double v);
  VrArchive& operator<<(bool v) = delete;
  // Text with its length prefix (see WriteStringLength).
  VrArchive& operator<<(const std::string& text);
  VrArchive& operator<<(const char* text);  // null writes ""
  VrArchive& operator<<(const VrObject* object) {
    WriteObject(object);
    return *this;
  }

  VrArchive& operator>>(int8_t& v);
  VrArchive& operator>>(uint8_t& v);
  VrArchive& operator>>(char& v);
  VrArchive& operator>>(int16_t& v);
  VrArchive& operator>>(uint16_t& v);
  VrArchive& operator>>(int32_t& v);
  VrArchive& operator>>(uint32_t& v);
  VrArchive& operator>>(int64_t& v);
  VrArchive& operator>>(uint64_t& v);
  VrArchive& operator>>(float& v);
  VrArchive& operator>>(double& v);
  VrArchive& operator>>(bool& v) = delete;
  VrArchive& operator>>(std::string& text);
  VrArchive& operator>>(VrObject*& object) {
    object = ReadObject(nullptr);
    return *this;
  }

  // Text length prefix: below 0xFF one byte; below 0xFFFE the byte 0xFF and
  // 16 bits; otherwise 0xFF, 0xFFFF and 32 bits. Later versions of the
  // framework mark a Unicode string with 0xFF 0xFFFE before the length; our
  // strings are Windows-1252 bytes, so that marker is never written, and
  // reading one is an archive error (generic), not a string.
  void WriteStringLength(uint64_t length);
  uint32_t ReadStringLength();

  // Element count of a collection: below 0xFFFF in 16 bits, otherwise 0xFFFF
  // and 32 bits.
  void WriteCount(uint32_t count);
  uint32_t ReadCount();

  // Writes null (0x0000), a reference to an object already written, or the
  // object's class (new class record or class reference) and then the
  // object through its Serialize. Serialize in storing mode must not change
  // the object. A class that is not serializable is badClass.
  void WriteObject(const VrObject* object);
  // Reads what WriteObject wrote. A new object is created through its class
  // record; the caller owns it. A reference gives the same pointer again
  // (the caller that owns the first one owns it). requested, when given, must
  // be a base of the object's class (badClass otherwise). On any failure
  // the object being created is deleted, the archive is marked failed (every
  // later object read throws generic) and the exception passes on. An object
  // more than kMaxLoadDepth levels inside others (read from its enclosing
  // object's Serialize) is generic: damaged or hostile data.
  VrObject* ReadObject(const VrRuntimeClass* requested);
  static constexpr uint32_t kMaxLoadDepth = 100;
  template <class T>
  T* ReadObjectOf() {
    return static_cast<T*>(ReadObject(T::GetThisClass()));
  }
  // For a reader that copies an object it read and deletes it: when object
  // is the one the last ReadObject call created (not a reference to an
  // earlier one), the archive forgets it, so that a later reference to it
  // is badIndex rather than a pointer to freed memory, and true is the
  // answer: the caller may delete it. Otherwise nothing changes and the
  // caller must not delete it (its owner is whoever read it first).
  bool DisownLastRead(const VrObject* object);

  // Class records alone (the object form's first part).
  void WriteClass(const VrRuntimeClass* cls);
  // Returns the class and its stored schema. REQUIRES: the next tag is a
  // class (new record or reference); an object reference is badIndex.
  const VrRuntimeClass* ReadClass(const VrRuntimeClass* requested, uint32_t* schema);

  // ValueArchive: a short read throws endOfFile.
  bool isStoring() const override { return IsStoring(); }
  void write(const void* data, size_t n) override { Write(data, n); }
  size_t read(void* data, size_t n) override;

 private:
  struct LoadEntry {
    bool isClass;
    const VrRuntimeClass* cls;
    VrObject* object;
    uint32_t schema;
  };
  enum class TagKind { null, newClass, classRef, objectRef };
  struct Tag {
    TagKind kind;
    uint32_t index;
  };

  [[noreturn]] void fail(VrArchiveException::Cause cause, const std::string& text);
  void needStoring();
  void needLoading();
  void readExact(void* data, size_t n);
  void writeTag(uint32_t index, bool isClass);
  Tag readTag();
  const VrRuntimeClass* readClassAfterTag(const Tag& tag, const VrRuntimeClass* requested,
                                          uint32_t* schema);
  uint32_t nextIndex();
  void fillBuffer();

  Mode mode_;
  // Memory storing.
  std::vector<uint8_t>* out_ = nullptr;
  // Memory loading.
  const uint8_t* in_ = nullptr;
  size_t inSize_ = 0;
  size_t inPos_ = 0;
  // File.
  std::FILE* file_ = nullptr;
  std::vector<uint8_t> buf_;
  size_t bufPos_ = 0;   // next byte to read / first free byte
  size_t bufLen_ = 0;   // loading: bytes in buf_
  bool fileEnd_ = false;
  bool closed_ = false;
  bool failed_ = false;

  // Index 0 is the null object; classes and objects share the numbering.
  uint32_t mapCount_ = 1;
  std::unordered_map<const void*, uint32_t> storeMap_;
  std::vector<LoadEntry> loadArray_{LoadEntry{false, nullptr, nullptr, 0}};
  uint32_t loadSchema_ = 0xFFFFFFFFu;
  // Objects being loaded inside one another (each one's Serialize reading
  // the next); past kMaxLoadDepth the archive is damaged or hostile, and
  // reading on would exhaust the thread's stack.
  uint32_t loadDepth_ = 0;
  // The object the last ReadObject call created and its slot in loadArray_.
  const VrObject* lastCreated_ = nullptr;
  size_t lastCreatedSlot_ = 0;
};

// Stores v or loads it, as the archive's direction says.
template <class T>
void archiveIo(VrArchive& ar, T& v) {
  if (ar.IsStoring())
    ar << v;
  else
    ar >> v;
}

// Map form of the framework's hash maps: the entry count (WriteCount form),
// then each entry's key followed by its value in the map's own iteration
// order. Keys and values are texts or fixed-width integers, written with
// the archive's value forms. Reading adds the entries in the order read; a
// key read a second time replaces the earlier entry. The stored count is
// not trusted: entries are read one by one, so a short stream throws
// endOfFile before anything is allocated for entries that are not there.
template <class Map>
void WriteMap(VrArchive& ar, const Map& map) {
  ar.WriteCount(static_cast<uint32_t>(map.size()));
  for (const auto& entry : map) ar << entry.first << entry.second;
}

template <class Map>
void ReadMap(VrArchive& ar, Map& map) {
  const uint32_t count = ar.ReadCount();
  for (uint32_t i = 0; i < count; ++i) {
    typename Map::key_type key{};
    typename Map::mapped_type value{};
    ar >> key >> value;
    map.insert_or_assign(std::move(key), std::move(value));
  }
}

}  // namespace vr

// ---- Class record macros (use inside namespace vr or with qualified names).

#define VR_DECLARE_DYNAMIC(cls)                             \
 public:                                                    \
  static const ::vr::VrRuntimeClass class##cls;             \
  static const ::vr::VrRuntimeClass* GetThisClass() { return &class##cls; } \
  const ::vr::VrRuntimeClass* GetRuntimeClass() const override;

#define VR_DECLARE_DYNCREATE(cls) \
  VR_DECLARE_DYNAMIC(cls)         \
  static ::vr::VrObject* CreateObject();

#define VR_DECLARE_SERIAL(cls) \
  VR_DECLARE_DYNCREATE(cls)    \
  friend ::vr::VrArchive& operator>>(::vr::VrArchive& ar, cls*& object);

#define VR_IMPLEMENT_RUNTIMECLASS(cls, base, schema, createFn)                                     \
  const ::vr::VrRuntimeClass cls::class##cls = {#cls, static_cast<int32_t>(sizeof(cls)), (schema), \
                                                (createFn), VR_RUNTIME_CLASS(base)};               \
  const ::vr::VrRuntimeClass* cls::GetRuntimeClass() const {                                       \
    VR_TRACE(#cls "::GetRuntimeClass");                                                            \
    return VR_RUNTIME_CLASS(cls);                                                                  \
  }                                                                                                \
  static const ::vr::VrClassRegistrar vrClassRegistrar_##cls(VR_RUNTIME_CLASS(cls));

#define VR_IMPLEMENT_DYNAMIC(cls, base) VR_IMPLEMENT_RUNTIMECLASS(cls, base, ::vr::kVrNoSchema, nullptr)

#define VR_IMPLEMENT_DYNCREATE(cls, base)         \
  ::vr::VrObject* cls::CreateObject() {           \
    VR_TRACE(#cls "::CreateObject");              \
    return new cls;                               \
  }                                               \
  VR_IMPLEMENT_RUNTIMECLASS(cls, base, ::vr::kVrNoSchema, &cls::CreateObject)

#define VR_IMPLEMENT_SERIAL(cls, base, schema)                            \
  ::vr::VrObject* cls::CreateObject() {                                   \
    VR_TRACE(#cls "::CreateObject");                                      \
    return new cls;                                                       \
  }                                                                       \
  VR_IMPLEMENT_RUNTIMECLASS(cls, base, (schema), &cls::CreateObject)      \
  ::vr::VrArchive& operator>>(::vr::VrArchive& ar, cls*& object) {        \
    VR_TRACE("operator>>(VrArchive," #cls ")");                           \
    object = static_cast<cls*>(ar.ReadObject(VR_RUNTIME_CLASS(cls)));     \
    return ar;                                                            \
  }
