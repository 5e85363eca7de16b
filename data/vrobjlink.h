// VrHashList: a hash set of 4-byte keys (32-bit integers or pointers, whose
// low 32 bits are hashed), with a fixed bucket count (17 unless
// InitHashTable says otherwise; no growth, no rehash) and entries taken from
// blocks of 10 that are recycled through a free list.
//
// Iteration positions: kPosBeforeFirst (all bits set) before the first entry,
// 0 at the end, otherwise the entry to return next. Order: bucket index
// ascending, and within a bucket the most recently added key first.
// A key's bucket: (uint32 key >> 4) % bucket count.
//
// Stored form (integer keys only): the element count in the archive's count
// form (VrArchive::WriteCount), then every key as 4 little-endian bytes in
// iteration order. Loading adds to the set. A set of pointers is not stored.
//
// VrObjLink: base of objects that keep two-way links to partner objects.
// A link always exists on both sides; destroying an object unlinks it from
// every partner. Hooks run around each change; `passive` is true on the side
// of the partner that is being told (attachLink, releaseLink). The base
// destructor runs when the subclass parts are gone, so only the partners'
// hooks see it: a subclass whose own hooks must run calls breakAllLinks in
// its own destructor.
//
// Neither class locks: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/vrobject.h"
#include "core/vrtrace.h"

namespace vr {

using VrPosition = std::uintptr_t;
inline constexpr VrPosition kPosBeforeFirst = ~static_cast<VrPosition>(0);

namespace hashlist_detail {
template <typename KEY>
uint32_t keyBits(KEY key) {
  if constexpr (std::is_pointer_v<KEY>) {
    return static_cast<uint32_t>(reinterpret_cast<std::uintptr_t>(key));
  } else {
    return static_cast<uint32_t>(key);
  }
}
}  // namespace hashlist_detail

template <typename KEY, typename ARG_KEY = KEY>
class VrHashList : public VrObject {
 public:
  struct Assoc {
    Assoc* next = nullptr;
    uint32_t hashValue = 0;
    KEY key{};
  };

  VrHashList() = default;
  ~VrHashList() override { RemoveAll(); }
  VrHashList(const VrHashList&) = delete;
  VrHashList& operator=(const VrHashList&) = delete;

  int GetCount() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }
  uint32_t GetHashTableSize() const { return hashTableSize_; }
  bool HasHashTable() const { return hashTable_ != nullptr; }
  int GetBlockCount() const { return static_cast<int>(blocks_.size()); }

  // The bucket a key falls into.
  uint32_t HashKey(ARG_KEY key) const { return (hashlist_detail::keyBits<KEY>(key) >> 4) % hashTableSize_; }

  bool Lookup(ARG_KEY key) const {
    VR_TRACE("VrHashList::Lookup");
    uint32_t hash = 0;
    return GetAssocAt(key, hash) != nullptr;
  }

  Assoc* GetAssocAt(ARG_KEY key, uint32_t& hash) const {
    VR_TRACE("VrHashList::GetAssocAt");
    hash = HashKey(key);
    if (hashTable_ == nullptr) return nullptr;
    for (Assoc* a = hashTable_[hash]; a != nullptr; a = a->next) {
      if (a->key == key) return a;
    }
    return nullptr;
  }

  void SetAt(ARG_KEY key) {
    VR_TRACE("VrHashList::SetAt");
    uint32_t hash = 0;
    if (GetAssocAt(key, hash) != nullptr) return;
    if (hashTable_ == nullptr) InitHashTable(hashTableSize_);
    Assoc* a = NewAssoc();
    a->hashValue = hash;
    a->key = key;
    a->next = hashTable_[hash];
    hashTable_[hash] = a;
  }

  void InitHashTable(uint32_t size) {
    VR_TRACE("VrHashList::InitHashTable");
    // Entries in use would be lost from their buckets: only an empty set
    // takes a new table.
    if (size == 0 || count_ != 0) return;
    hashTable_.reset(new Assoc*[size]());
    hashTableSize_ = size;
  }

  Assoc* NewAssoc() {
    VR_TRACE("VrHashList::NewAssoc");
    if (freeList_ == nullptr) {
      std::unique_ptr<Assoc[]> block(new Assoc[kBlockSize]);
      for (int i = kBlockSize - 1; i >= 0; --i) {
        block[i].next = freeList_;
        freeList_ = &block[i];
      }
      blocks_.push_back(std::move(block));
    }
    Assoc* a = freeList_;
    freeList_ = a->next;
    a->next = nullptr;
    ++count_;
    a->key = KEY{};
    return a;
  }

  void FreeAssoc(Assoc* a) {
    VR_TRACE("VrHashList::FreeAssoc");
    a->next = freeList_;
    freeList_ = a;
    --count_;
    if (count_ == 0) RemoveAll();
  }

  bool RemoveKey(ARG_KEY key) {
    VR_TRACE("VrHashList::RemoveKey");
    if (hashTable_ == nullptr) return false;
    Assoc** link = &hashTable_[HashKey(key)];
    for (Assoc* a = *link; a != nullptr; link = &a->next, a = a->next) {
      if (a->key == key) {
        *link = a->next;
        FreeAssoc(a);
        return true;
      }
    }
    return false;
  }

  void RemoveAll() {
    VR_TRACE("VrHashList::RemoveAll");
    hashTable_.reset();
    count_ = 0;
    freeList_ = nullptr;
    blocks_.clear();
  }

  // One iteration step: returns the key at pos and moves pos on (0 at the
  // end). pos must be kPosBeforeFirst or a position this set handed out.
  KEY GetNextAssoc(VrPosition& pos) const {
    VR_TRACE("VrHashList::GetNextAssoc");
    Assoc* a = reinterpret_cast<Assoc*>(pos);
    if (pos == kPosBeforeFirst) {
      a = nullptr;
      for (uint32_t b = 0; hashTable_ != nullptr && b < hashTableSize_ && a == nullptr; ++b) a = hashTable_[b];
    }
    if (a == nullptr) {
      pos = 0;
      return KEY{};
    }
    Assoc* next = a->next;
    for (uint32_t b = a->hashValue + 1; next == nullptr && b < hashTableSize_; ++b) next = hashTable_[b];
    pos = reinterpret_cast<VrPosition>(next);
    return a->key;
  }

  VrPosition GetStartPosition() const { return count_ == 0 ? 0 : kPosBeforeFirst; }

  // Stores or loads the set (4-byte integer keys only; a set of pointers
  // is an archive error).
  void Serialize(VrArchive& ar) override {
    VR_TRACE("VrHashList::Serialize");
    if constexpr (sizeof(KEY) != 4 || !std::is_integral_v<KEY>) {
      throw VrArchiveException(VrArchiveException::badClass, "a set of pointers is not stored");
    } else {
      if (ar.IsStoring()) {
        ar.WriteCount(static_cast<uint32_t>(count_));
        VrPosition pos = GetStartPosition();
        while (pos != 0) ar << static_cast<uint32_t>(GetNextAssoc(pos));
        return;
      }
      const uint32_t n = ar.ReadCount();
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t v = 0;
        ar >> v;
        SetAt(static_cast<KEY>(v));
      }
    }
  }

  static constexpr int kBlockSize = 10;
  static constexpr uint32_t kDefaultHashSize = 17;

 private:
  std::unique_ptr<Assoc*[]> hashTable_;
  uint32_t hashTableSize_ = kDefaultHashSize;
  int count_ = 0;
  Assoc* freeList_ = nullptr;
  std::vector<std::unique_ptr<Assoc[]>> blocks_;
};

class VrObjLink : public VrObject {
  VR_DECLARE_DYNAMIC(VrObjLink)

 public:
  VrObjLink() = default;
  ~VrObjLink() override;
  VrObjLink(const VrObjLink&) = delete;
  VrObjLink& operator=(const VrObjLink&) = delete;

  void addLink(VrObjLink* partner);
  void breakLink(VrObjLink* partner);
  void breakAllLinks();
  VrObjLink* getFirstPtr(VrPosition& pos) const;
  VrObjLink* getNextPtr(VrPosition& pos) const;
  bool isLinked(VrObjLink* partner) const { return partners_.Lookup(partner); }
  int linkCount() const { return partners_.GetCount(); }
  const VrHashList<VrObjLink*>& partners() const { return partners_; }

 protected:
  virtual void onPreAddLink(VrObjLink* partner, bool passive) { (void)partner, (void)passive; }
  virtual void onPostAddLink(VrObjLink* partner, bool passive) { (void)partner, (void)passive; }
  virtual void onPreBreakLink(VrObjLink* partner, bool passive) { (void)partner, (void)passive; }
  virtual void onPostBreakLink(VrObjLink* partner, bool passive) { (void)partner, (void)passive; }

 private:
  // The partner's halves of addLink and breakLink.
  void attachLink(VrObjLink* partner);
  void releaseLink(VrObjLink* partner);

  VrHashList<VrObjLink*> partners_;
};

}  // namespace vr
