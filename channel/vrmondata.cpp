/*
 * Defines the archive form of the data exchanged with the director, and the two containers inside
 * it: a map written in a fixed bucket order and a sorted shared table. Each Serialize works in
 * both directions, so the order and width of its fields form the format that both ends must share.
 * Objects held by raw pointer belong to their holder, which deletes them on destruction. The
 * shared table keeps one cursor inside itself, so walks over it cannot be nested, and it takes no
 * lock here.
 */
#include "channel/vrmondata.h"

#include <algorithm>
#include <cstdio>

#include "channel/vrchannel.h"
#include "core/vrtrace.h"

namespace vr {

VR_IMPLEMENT_SERIAL(NetSharedTableRow, VrObject, 1)
VR_IMPLEMENT_SERIAL(NetSharedTable, VrObject, 1)
VR_IMPLEMENT_SERIAL(ImObject, VrObject, 1)
VR_IMPLEMENT_SERIAL(ImStatus, VrObject, 1)
VR_IMPLEMENT_SERIAL(ImAutoReplyRec, VrObject, 1)
VR_IMPLEMENT_SERIAL(SendMessageResult, VrObject, 1)
VR_IMPLEMENT_SERIAL(ImSetPrimary, VrObject, 1)
VR_IMPLEMENT_SERIAL(ImClientRec, VrObject, 1)
VR_IMPLEMENT_SERIAL(ImClientRequest, VrObject, 1)
VR_IMPLEMENT_SERIAL(ImUserInfo, VrObject, 1)
VR_IMPLEMENT_SERIAL(ImUploadObj, VrObject, 1)
VR_IMPLEMENT_SERIAL(ImTakeoverMachine, ChannelTextObj, 1)
VR_IMPLEMENT_SERIAL(ImViewerDisplayState, VrObject, 1)
VR_IMPLEMENT_SERIAL(ImHandOffMsg, VrObject, 1)
VR_IMPLEMENT_SERIAL(BackupHistory, VrObject, 1)
VR_IMPLEMENT_SERIAL(AsyncAckData, VrObject, 1)
VR_IMPLEMENT_SERIAL(AsyncAckMapData, AsyncAckData, 1)
VR_IMPLEMENT_SERIAL(ClientDebugInfo, VrObject, 1)
VR_IMPLEMENT_SERIAL(RunTolkStatusNode, VrObject, 1)
VR_IMPLEMENT_SERIAL(TransactionMonitorNode, VrObject, 1)
VR_IMPLEMENT_SERIAL(CriticalProcessMonitorNode, TransactionMonitorNode, 1)
VR_IMPLEMENT_SERIAL(InstMonState, VrObject, 1)

namespace {

// A one-byte switch as a 32-bit 1 or 0; read back as set when not 0.
void ioSwitch32(VrArchive& ar, uint8_t& s) {
  if (ar.IsStoring()) {
    ar << static_cast<int32_t>(s != 0 ? 1 : 0);
  } else {
    int32_t v = 0;
    ar >> v;
    s = v != 0 ? 1 : 0;
  }
}

// A 32-bit element count followed by owned objects of class T.
template <class T>
void ioOwnedArray(VrArchive& ar, std::vector<T*>& items) {
  if (ar.IsStoring()) {
    ar << static_cast<int32_t>(items.size());
    for (T* item : items) ar.WriteObject(item);
    return;
  }
  // The old elements are freed first, so reading into a used object replaces its list instead of
  // extending it.
  for (T* item : items) delete item;
  items.clear();
  int32_t count = 0;
  ar >> count;
  // Grown one element at a time: the count from the wire reserves nothing.
  for (int32_t i = 0; i < count; ++i) items.push_back(readOwned<T>(ar));
}

// A single owned object, which may be replaced by a read.
template <class T>
void ioOwnedObject(VrArchive& ar, T*& object) {
  if (ar.IsStoring()) {
    ar.WriteObject(object);
    return;
  }
  // The new object is read before the old one is deleted, so an exception during the read leaves
  // the holder with a valid pointer.
  T* read = readOwned<T>(ar);
  delete object;
  object = read;
}

}  // namespace

// ---- HashOrderMap

void HashOrderMap::setAt(int32_t key, int32_t value) {
  // An existing key keeps its place in the list and changes only its value; that place decides
  // where ordered puts it.
  for (auto& e : entries_)
    if (e.first == key) {
      e.second = value;
      return;
    }
  entries_.emplace_back(key, value);
}

bool HashOrderMap::lookup(int32_t key, int32_t* value) const {
  for (const auto& e : entries_)
    if (e.first == key) {
      // value may be null when only the presence of the key matters; on a miss it is left
      // untouched.
      if (value != nullptr) *value = e.second;
      return true;
    }
  return false;
}

// Lists the entries by bucket from 0 to 16 and, within a bucket, newest first, the way a chained
// hash table that inserts at the head is walked. If keys A and B are added in that order and share
// a bucket, B comes out before A. The 17 must agree with the range of bucketOf, or entries would
// be left out.
std::vector<std::pair<int32_t, int32_t>> HashOrderMap::ordered() const {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (uint32_t b = 0; b < 17; ++b)
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
      if (bucketOf(it->first) == b) out.push_back(*it);
  return out;
}

void HashOrderMap::write(VrArchive& ar) const {
  const auto o = ordered();
  ar.WriteCount(static_cast<uint32_t>(o.size()));
  for (const auto& e : o) ar << e.first << e.second;
}

// Adds to what the map already holds; a key that is present takes the value read.
void HashOrderMap::read(VrArchive& ar) {
  const uint32_t count = ar.ReadCount();
  for (uint32_t i = 0; i < count; ++i) {
    int32_t k = 0, v = 0;
    ar >> k >> v;
    setAt(k, v);
  }
}

// ---- shared tables

void NetSharedTableRow::Serialize(VrArchive& ar) {
  archiveIo(ar, groupName);
  archiveIo(ar, serialNo);
  archiveIo(ar, dataStr);
}

std::string NetSharedTableRow::toString() const {
  return "GroupName: " + groupName + ", serialNo: " + std::to_string(serialNo) +
         ", dataStr: " + dataStr;
}

// Group and serial number together identify a row; dataStr takes no part. The group decides first,
// by bytes, so ("B", 9) sorts before ("a", 1).
int NetSharedTableRow::compare(const NetSharedTableRow& other) const {
  const int c = groupName.compare(other.groupName);  // byte-wise
  if (c != 0) return c < 0 ? -1 : 1;
  if (serialNo != other.serialNo) return serialNo < other.serialNo ? -1 : 1;
  return 0;
}

NetSharedTable::~NetSharedTable() = default;

// Takes ownership of row and keeps the rows sorted and unique. With serials 1 and 3 in a group, 2
// goes in before 3, while another 3 replaces the old row and frees it. The cursor is an index that
// is not adjusted, so rows must not be changed during a walk.
void NetSharedTable::insertRow(NetSharedTableRow* row) {
  std::unique_ptr<NetSharedTableRow> owned(row);
  for (auto it = rows_.begin(); it != rows_.end(); ++it) {
    const int c = (*it)->compare(*owned);
    if (c > 0) {
      rows_.insert(it, std::move(owned));
      return;
    }
    if (c == 0) {
      *it = std::move(owned);
      return;
    }
  }
  rows_.push_back(std::move(owned));
}

bool NetSharedTable::removeRow(const std::string& group, int32_t serial) {
  const size_t before = rows_.size();
  std::erase_if(rows_, [&](const auto& r) { return r->groupName == group && r->serialNo == serial; });
  return rows_.size() != before;
}

// Matches the serial number in every group, unlike removeRow; true means that at least one row
// went.
bool NetSharedTable::removeBySerialNo(int32_t serial) {
  const size_t before = rows_.size();
  std::erase_if(rows_, [&](const auto& r) { return r->serialNo == serial; });
  return rows_.size() != before;
}

void NetSharedTable::removeAll() { rows_.clear(); }

// The returned row still belongs to the table and is valid only until it is removed or replaced.
NetSharedTableRow* NetSharedTable::next() {
  if (pos_ >= rows_.size()) return nullptr;
  return rows_[pos_++].get();
}

void NetSharedTable::startGroup(const std::string& group) {
  group_ = group;
  // Starting from the end position makes nextInGroup return null at once when the group does not
  // exist.
  pos_ = rows_.size();
  for (size_t i = 0; i < rows_.size(); ++i) {
    const int c = rows_[i]->groupName.compare(group);
    if (c == 0) {
      pos_ = i;
      return;
    }
    // The rows are sorted, so the first greater group proves that the wanted one is absent.
    if (c > 0) return;
  }
}

NetSharedTableRow* NetSharedTable::nextInGroup() {
  if (pos_ >= rows_.size()) return nullptr;
  NetSharedTableRow* r = rows_[pos_++].get();
  if (r->groupName != group_) {
    // Moving the cursor to the end makes further calls return null too, instead of going on into
    // later groups.
    pos_ = rows_.size();
    return nullptr;
  }
  return r;
}

// Moves the shared cursor, so it ends any walk in progress. An empty result can mean either no
// such row or a row with empty data.
std::string NetSharedTable::find(const std::string& group, int32_t serial) {
  startGroup(group);
  while (NetSharedTableRow* r = nextInGroup())
    if (r->serialNo == serial) return r->dataStr;
  return std::string();
}

void NetSharedTable::Serialize(VrArchive& ar) {
  VR_TRACE("NetSharedTable::Serialize");
  if (ar.IsStoring()) {
    ar << static_cast<int32_t>(rows_.size());
    // The count covers all rows, so the walk must start at the first one even if the cursor was
    // left halfway.
    resetIteration();
    while (NetSharedTableRow* r = next()) ar.WriteObject(r);
    resetIteration();
    return;
  }
  int32_t count = 0;
  ar >> count;
  for (int32_t i = 0; i < count; ++i) {
    NetSharedTableRow* r = readOwned<NetSharedTableRow>(ar);
    // Rows are appended as they arrive, without sorting; the order that startGroup relies on is
    // the one the sender wrote. Null objects are skipped.
    if (r != nullptr) rows_.emplace_back(r);
  }
}

// ---- instant messages

void ImObject::Serialize(VrArchive& ar) {
  archiveIo(ar, f1);
  archiveIo(ar, f2);
  archiveIo(ar, f3);
  archiveIo(ar, f4);
  archiveIo(ar, f5);
  archiveIo(ar, f6);
  archiveIo(ar, f7);
  archiveIo(ar, f8);
  archiveIo(ar, f9);
  archiveIo(ar, f10);
  archiveIo(ar, f11);
  // The switches sit between f11 and f18 in the format, and each one-byte switch takes 32 bits
  // there.
  for (uint8_t& s : switches) ioSwitch32(ar, s);
  archiveIo(ar, f18);
  archiveIo(ar, f19);
  archiveIo(ar, f20);
  archiveIo(ar, f21);
  archiveIo(ar, f22);
  archiveIo(ar, f23);
}

void ImStatus::Serialize(VrArchive& ar) {
  archiveIo(ar, text);
  archiveIo(ar, value);
}

void ImAutoReplyRec::Serialize(VrArchive& ar) {
  status.Serialize(ar);
  archiveIo(ar, s2);
  archiveIo(ar, s3);
}

SendMessageResult::~SendMessageResult() {
  delete object;
  for (ImAutoReplyRec* r : replies) delete r;
}

void SendMessageResult::Serialize(VrArchive& ar) {
  if (ar.IsStoring()) {
    // The result travels as one letter; on reading, any byte other than 'P' counts as failure.
    ar << static_cast<uint8_t>(ok ? 'P' : 'F');
  } else {
    uint8_t b = 0;
    ar >> b;
    ok = b == 'P';
  }
  archiveIo(ar, text);
  ioOwnedObject(ar, object);
  ioOwnedArray(ar, replies);
}

// The class has no fields to archive, so its body is empty.
void ImSetPrimary::Serialize(VrArchive&) {}

void ImClientRec::Serialize(VrArchive& ar) {
  archiveIo(ar, f1);
  archiveIo(ar, f2);
  archiveIo(ar, f3);
  archiveIo(ar, f4);
  archiveIo(ar, f5);
  archiveIo(ar, f6);
  archiveIo(ar, f7);
  archiveIo(ar, f8);
  status.Serialize(ar);
}

void ImClientRequest::Serialize(VrArchive& ar) {
  archiveIo(ar, s1);
  archiveIo(ar, s2);
  archiveIo(ar, s3);
  if (ar.IsStoring()) {
    // Another one-letter flag, but with 'T' and 'F'; any byte other than 'T' reads as 0.
    ar << static_cast<uint8_t>(flag != 0 ? 'T' : 'F');
  } else {
    uint8_t b = 0;
    ar >> b;
    flag = b == 'T' ? 1 : 0;
  }
}

void ImUserInfo::Serialize(VrArchive& ar) {
  archiveIo(ar, name);
  archiveIo(ar, value);
}

ImUploadObj::~ImUploadObj() {
  delete object;
  for (ImUserInfo* u : users) delete u;
}

void ImUploadObj::Serialize(VrArchive& ar) {
  ioOwnedObject(ar, object);
  ioOwnedArray(ar, users);
}

void ImViewerDisplayState::Serialize(VrArchive& ar) {
  archiveIo(ar, f1);
  // No count precedes these blocks, so the array sizes are part of the format.
  for (int32_t& v : block2) archiveIo(ar, v);
  for (int32_t& v : block3) archiveIo(ar, v);
}

ImHandOffMsg::~ImHandOffMsg() {
  for (ImObject* o : objects) delete o;
}

void ImHandOffMsg::Serialize(VrArchive& ar) {
  ioOwnedArray(ar, objects);
  display.Serialize(ar);
  status.Serialize(ar);
  archiveIo(ar, text);
}

// ---- monitor data

void BackupHistory::Serialize(VrArchive& ar) {
  // LMProgress::showInDialog relies on this order: date, user id, process time, next backup.
  for (std::string& t : texts) archiveIo(ar, t);
}

void AsyncAckData::Serialize(VrArchive& ar) {
  for (int32_t& n : numbers) archiveIo(ar, n);
  if (ar.IsStoring())
    table.write(ar);
  else
    table.read(ar);
}

void AsyncAckMapData::Serialize(VrArchive& ar) {
  // The base part comes first, followed by the one added field; the reader depends on that order.
  AsyncAckData::Serialize(ar);
  archiveIo(ar, extra);
}

void ClientDebugInfo::Serialize(VrArchive& ar) {
  archiveIo(ar, sysId);
  archiveIo(ar, userId);
  archiveIo(ar, tb);
  archiveIo(ar, text4);
  archiveIo(ar, number5);
  archiveIo(ar, thread);
  archiveIo(ar, time);
}

void ClientDebugInfo::Dump(std::ostream& dc) const {
  dc << "dbg " << "sysId:" << sysId << " userId:" << userId << " tb:" << tb;
}

void RunTolkStatusNode::Serialize(VrArchive& ar) {
  archiveIo(ar, n1);
  archiveIo(ar, n2);
}

void TransactionMonitorNode::Serialize(VrArchive& ar) {
  client.Serialize(ar);
  archiveIo(ar, n1);
  archiveIo(ar, n2);
  archiveIo(ar, n3);
  archiveIo(ar, time);
}

void CriticalProcessMonitorNode::Serialize(VrArchive& ar) {
  TransactionMonitorNode::Serialize(ar);
  archiveIo(ar, text);
}

InstMonState::~InstMonState() {
  // An entry may hold a null pointer if none was read for its key; deleting null does nothing.
  for (auto& a : acks) delete a.second;
  acks.clear();
}

void InstMonState::Serialize(VrArchive& ar) {
  VR_TRACE("InstMonState::Serialize");
  ioSwitch32(ar, switch1);
  ioSwitch32(ar, switch2);
  archiveIo(ar, number1);
  // number3 really precedes number2 in the format; sorting these lines would swap the two values
  // for the other end.
  archiveIo(ar, number3);
  archiveIo(ar, number2);
  archiveIo(ar, number4);
  archiveIo(ar, number6);
  history.Serialize(ar);
  installation.Serialize(ar);
  if (ar.IsStoring()) {
    mapD.write(ar);
    mapB.write(ar);
    mapC.write(ar);
    sharedTable.Serialize(ar);
    // The entries follow the order of HashOrderMap::ordered, by bucket and newest first, but the
    // count is a plain 32-bit number instead of the maps' WriteCount form.
    ar << static_cast<int32_t>(acks.size());
    for (uint32_t b = 0; b < 17; ++b)
      for (auto it = acks.rbegin(); it != acks.rend(); ++it)
        if (HashOrderMap::bucketOf(it->first) == b) {
          ar << it->first;
          ar.WriteObject(it->second);
        }
    return;
  }
  mapD.read(ar);
  mapB.read(ar);
  mapC.read(ar);
  sharedTable.Serialize(ar);
  int32_t count = 0;
  ar >> count;
  for (int32_t i = 0; i < count; ++i) {
    int32_t key = 0;
    ar >> key;
    AsyncAckMapData* d = readOwned<AsyncAckMapData>(ar);
    auto it = std::find_if(acks.begin(), acks.end(), [&](const auto& a) { return a.first == key; });
    if (it != acks.end()) {
      // A repeated key replaces the earlier object, which must be freed here because the list
      // holds its only owning pointer. Keys thus stay unique.
      delete it->second;
      it->second = d;
    } else {
      acks.emplace_back(key, d);
    }
  }
}

}  // namespace vr
