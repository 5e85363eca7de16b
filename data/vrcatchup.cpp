// Catch-up synchronisation: SyncFileObj::doCUSync and compCUSyncRecs, and
// the exception collection SyncData.
#include "data/vrcatchup.h"

#include <cctype>
#include <cstring>
#include <string>

#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "data/vrfldnum.h"
#include "data/vrfsync.h"

namespace vr {

namespace {

// A missing field and an empty one both give an empty text, so a caller that must tell them apart
// has to check the pointer first.
std::string textOf(BaseFldObj* f) {
  const char* t = f != nullptr ? f->cvtToStr() : nullptr;
  return t != nullptr ? std::string(t) : std::string();
}

std::string fieldText(CtRecObj* rec, const std::string& name) {
  return rec != nullptr ? textOf(rec->fldPtr(name.c_str())) : std::string();
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string upperBaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return upper(slash == std::string::npos ? path : path.substr(slash + 1));
}

// Without a bar, find gives npos and the whole text is returned; "12|AB" gives "12".
std::string firstToken(const std::string& s) { return s.substr(0, s.find('|')); }

// The status of a mirror lock that keeps the audit record: anything but
// locked or gone.
int lockAnswer(int status) { return status == LOCK_GONE ? CUSYNC_DONE : CUSYNC_LATER; }

}  // namespace

// ---- SyncFileObj ------------------------------------------------------------------------------

int SyncFileObj::doCUSync(AuditRecObj* audit, int index, SyncData* data) {
  VR_TRACE("SyncFileObj::doCUSync");
  const std::string type = fieldText(audit, "Audit_Type");
  const std::string oldValue = fieldText(audit, "Old_Value");
  const int32_t seq = static_cast<int32_t>(std::strtol(fieldText(audit, "File_Seq_No").c_str(), nullptr, 10));
  // Types 1, 4, 5 and 6 work from the audit record or the archive, so only the others need the
  // source record read into recObj here.
  if (type != "1" && type != "4" && type != "5" && type != "6") {
    if (readSeqNo(seq) != 1) return CUSYNC_DONE;  // the source record is gone
  }
  SyncFileObj* m = mirrorFile(index);
  if (m == nullptr) {
    setErrorSourceFile("VRFSYNC");
    errorHandlerBase(2005, 0, "Catch-up synchronisation without a mirror file", true);
    return CUSYNC_LATER;
  }
  // Stays set for all the work on the mirror. No branch below returns early, so the reset at the
  // end is always reached; a new early return would leave the mirror marked.
  m->catchUp = 1;
  int answer = CUSYNC_DONE;
  if (type == "2") {
    int status = 0;
    // The source stays locked while it is copied, so the mirror gets one consistent state of it.
    if (lockRecord(LOCKF_DEP_CLEAR, &status, 0) == 1) {
      int added = 0;
      if (m->newRecord(recObj) == 1) {
        // Set only around the add and its follow-up, and cleared whether or not the add succeeded.
        m->mirrorAdd = 1;
        added = m->addRecordPF();
        if (added == 1) afterAddUpdate(m->recObj);
        m->mirrorAdd = 0;
      }
      unlockRecord(0);
      // A failed add may mean that the mirror already has the record. Its fields are then compared
      // and differences kept as exceptions instead of adding again.
      if (added != 1) {
        if (searchMirrorFile(index, nullptr) == 1) {
          const int lock = lockMirrorRec(index, LOCKF_NO_WAIT);
          if (lock == LOCK_OK) {
            // The 1 or 0 returned becomes the answer as it is, so the CUSYNC values must agree
            // with it.
            answer = compCUSyncRecs(audit, data, m);
            unlockMirrorRec(index);
          } else {
            answer = lockAnswer(lock);
          }
        } else {
          answer = CUSYNC_LATER;  // neither added nor there: the add is still owed
        }
      }
    } else {
      answer = lockAnswer(status);
    }
  } else if (type == "3" || type == "6") {
    CtFileObj* arch = nullptr;
    bool found = false;
    if (type == "3") {
      found = searchMirrorFile(index, nullptr) == 1;
    } else {
      // The source was not read for type 6, so the mirror record is looked up by the sequence
      // number from the audit record.
      found = spcSrchMirrorFile(index, std::to_string(seq).c_str()) == 1;
    }
    if (found) {
      const int lock = lockMirrorRec(index, LOCKF_NO_WAIT);
      if (lock != LOCK_OK) {
        answer = lockAnswer(lock);
      } else {
        CtRecObj* source = recObj;
        bool haveSource = true;
        if (type == "6") {
          arch = openArchFileForSync();
          // An archive that opens but lacks the record leaves the answer at done; only a failure
          // to open it asks for a later try.
          haveSource = arch != nullptr && arch->readSeqNo(seq) == 1;
          source = arch != nullptr ? arch->record() : nullptr;
          if (arch == nullptr) answer = CUSYNC_LATER;  // nothing to read the change from
        }
        const std::string name = fieldText(audit, "Field_Name");
        BaseFldObj* mirrorFld = m->recObj->fldPtr(name.c_str());
        BaseFldObj* sourceFld = source != nullptr ? source->fldPtr(name.c_str()) : nullptr;
        if (haveSource && mirrorFld != nullptr && sourceFld != nullptr) {
          std::string old = oldValue;
          const std::string mirrorText = textOf(mirrorFld);
          const std::string current = textOf(sourceFld);
          if (type == "3" && upperBaseName(m->fileName) == "AXCLIENT" && upper(name) == "STATE") old = upper(old);
          // Three values are weighed. With old "A" and source "C", a mirror "A" is simply behind
          // and gets "C"; a mirror "C" already agrees; a mirror "B" was changed on its own side,
          // so it is not overwritten but recorded as an exception.
          if (old != mirrorText && mirrorText != current) {
            answer = data != nullptr && data->addFldExcp(this, m, audit) == 1 ? CUSYNC_EXCEPTION : CUSYNC_DONE;
          } else {
            if (type == "3") doCUSyncHelper(audit, index, data);
            mirrorFld->copyFrom(sourceFld);
            m->updateRecord(nullptr);
          }
        }
        // source and sourceFld point into the archive file's record, so it may go only after the
        // copy. It is null for type 3, which delete accepts.
        delete arch;
        unlockMirrorRec(index);
      }
    }
  } else if (type == "1" || type == "5") {
    // The source record no longer serves as a key, so the text before the first bar of Old_Value
    // finds the mirror record. When none is found, nothing is left to delete and the answer stays
    // done.
    const std::string key = firstToken(oldValue);
    const int found = type == "1" ? searchMirrorFile(index, key.c_str()) : spcSrchMirrorFile(index, key.c_str());
    if (found == 1) {
      const int lock = lockMirrorRec(index, LOCKF_NO_WAIT);
      if (lock == LOCK_OK) {
        // Type 1 is deleted only if checkSyncOp agrees; a refusal still counts as done.
        if (type == "5" || checkSyncOp(index, "1") == 1) m->deleteRecord();
        unlockMirrorRec(index);
      } else {
        answer = lockAnswer(lock);
      }
    }
  } else if (type == "4") {
    if (m->spcNewRecord(nullptr, oldValue.c_str()) == 1) m->addRecord();
  }
  m->catchUp = 0;
  return answer;
}

int SyncFileObj::compCUSyncRecs(AuditRecObj* audit, SyncData* data, SyncFileObj* mirror) {
  VR_TRACE("SyncFileObj::compCUSyncRecs");
  int stored = 0;
  const int n = static_cast<int>(fileDef->physOrder().size());
  for (int i = 1; i <= n; ++i) {
    BaseFldObj* f = recObj->fldObj(i);
    if (f == nullptr || f->getFldDef() == nullptr || (f->getFldDef()->flags & FLD_MIRRORED) == 0) continue;
    const std::string& name = f->getFldDef()->name;
    // Without this check a field the mirror lacks would read as empty text and be reported as a
    // difference.
    if (mirror->fileDef->searchFldName(name) == nullptr) continue;
    if (textOf(f) == fieldText(mirror->recObj, name)) continue;
    // addFldExcp takes the field's name from the audit record, so the name is set in the record's
    // buffer before each call and the last one stays there.
    if (BaseFldObj* fn = audit->fldPtr("Field_Name")) fn->setFromStr(name.c_str());
    if (data != nullptr && data->addFldExcp(this, mirror, audit) == 1) stored = 1;
  }
  return stored;
}

// ---- SyncExcpRecObj ---------------------------------------------------------------------------

bool SyncExcpRecObj::isALater() const {
  VR_TRACE("SyncExcpRecObj::isALater");
  // An unknown date (0) makes its own side the later one, with a looked at first, so a also wins
  // when both are unknown. With equal dates and times b wins.
  if (a.date == 0) return true;
  if (b.date == 0) return false;
  if (a.date != b.date) return a.date > b.date;
  return static_cast<uint32_t>(a.time) > static_cast<uint32_t>(b.time);
}

// ---- SyncData -----------------------------------------------------------------------------------

void SyncData::setLastMod(SyncExcpRecObj& excp, char side, CtRecObj* rec, AuditRecObj* audit) {
  VR_TRACE("SyncData::setLastMod");
  SyncSide& s = side == 'a' ? excp.a : excp.b;
  Date* d = nullptr;
  Time* t = nullptr;
  std::string user;
  // The record's own update stamp comes first, then the audit record; with neither, the side is
  // marked as not available.
  if (rec != nullptr && rec->getFileDef()->hdrFlag(HDR_EXTENDED)) {
    d = rec->updDate();
    t = rec->updTime();
    const char* u = rec->updUser();
    // Reads at most 9 bytes, so a user name that fills its field needs no NUL.
    user.assign(u, strnlen(u, 9));
  } else if (audit != nullptr) {
    d = dynamic_cast<Date*>(audit->fldPtr("Date"));
    t = dynamic_cast<Time*>(audit->fldPtr("Time"));
    user = fieldText(audit, "User_ID");
  }
  if (d == nullptr || t == nullptr) {
    s.date = 0;
    s.time = -1;
    s.timeFlags = 0;
    s.lastChange = "Not Available";
    return;
  }
  s.date = d->storedValue();
  s.time = t->getTimeValue();
  s.timeFlags = t->getDispFlags();
  s.lastChange = textOf(d) + "  " + textOf(t) + "  " + user;
}

void SyncData::addFileRec(SyncFileObj* file) {
  VR_TRACE("SyncData::addFileRec");
  SyncExcpRecObj e;
  // Kind 1 is a heading row that owns no fields; the kind 0 rows of the same file follow it.
  e.kind = 1;
  e.aopId = file->aopId;
  e.fileId = file->fileId;
  e.description = file->title;
  e.a.time = 0;
  e.b.time = 0;
  entries.push_back(e);
}

void SyncData::insertField(size_t at, const SyncFieldExcp& f, size_t owner) {
  VR_TRACE("SyncData::insertField");
  fields.insert(fields.begin() + static_cast<long>(at), f);
  for (size_t i = 0; i < entries.size(); ++i) {
    // The owner is passed over because its run starts at or before the new field and must not
    // move. With runs at 0 (two fields) and 2 (one field), adding to the first inserts at 2 and
    // moves the second run to 3.
    if (i == owner || entries[i].kind != 0) continue;
    if (entries[i].firstField >= static_cast<int32_t>(at)) ++entries[i].firstField;
  }
}

int SyncData::addFldExcp(SyncFileObj* source, SyncFileObj* mirror, AuditRecObj* audit) {
  VR_TRACE("SyncData::addFldExcp");
  const std::string name = fieldText(audit, "Field_Name");
  // Sides follow the system, not the direction of the change, so changes from either side to one
  // record meet in the same entry, found by system A's sequence number.
  const bool fromA = source->fileManager == sysA;
  CtRecObj* recA = fromA ? source->record() : mirror->record();
  CtRecObj* recB = fromA ? mirror->record() : source->record();
  const int32_t seqA = recA->seqNo();

  size_t first = entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].fileId == source->fileId) {
      first = i;
      break;
    }
  }
  const bool newFile = first == entries.size();
  size_t at = entries.size();
  if (!newFile) {
    size_t j = first + 1;
    for (; j < entries.size() && entries[j].fileId == source->fileId; ++j) {
      SyncExcpRecObj& e = entries[j];
      if (e.kind != 0 || e.a.seqNo != seqA) continue;
      // The record has exceptions already.
      for (int32_t k = 0; k < e.fieldCount; ++k) {
        // A field already listed adds no second row: only the source side's last change is
        // refreshed, and with latestWins the choice is made again for all the record's fields.
        if (upper(fields[static_cast<size_t>(e.firstField + k)].name) == upper(name)) {
          setLastMod(e, fromA ? 'a' : 'b', source->record(), audit);
          if (latestWins != 0 && (e.useA != 0) != e.isALater()) {
            e.useA = e.isALater() ? 1 : 0;
            e.useB = e.useA != 0 ? 0 : 1;
            for (int32_t q = 0; q < e.fieldCount; ++q) fields[static_cast<size_t>(e.firstField + q)].useA = e.useA;
          }
          return 0;
        }
      }
      SyncFieldExcp f{name, fieldText(recA, name), e.useA, fieldText(recB, name)};
      // Taken before the count goes up, this is the place just past the record's run, which keeps
      // its fields together.
      const size_t pos = static_cast<size_t>(e.firstField + e.fieldCount);
      ++e.fieldCount;
      insertField(pos, f, j);
      return 1;
    }
    // The first row past this file's group, so the new record joins the end of the group.
    at = j;
  }

  SyncExcpRecObj e;
  e.kind = 0;
  e.aopId = source->aopId;
  e.fileId = source->fileId;
  e.description = source->mainKeyDesc();
  e.a.seqNo = seqA;
  // The audit record describes the source's change only, so the other side must rely on its own
  // stamp.
  setLastMod(e, 'a', recA, fromA ? audit : nullptr);
  e.b.seqNo = recB->seqNo();
  setLastMod(e, 'b', recB, fromA ? nullptr : audit);
  e.firstField = static_cast<int32_t>(fields.size());
  e.fieldCount = 1;
  bool useA = false;
  // systemAWins goes before latestWins; with neither set, side B is used.
  if (systemAWins != 0) {
    useA = true;
  } else if (latestWins != 0) {
    useA = e.isALater();
  }
  e.useA = useA ? 1 : 0;
  e.useB = useA ? 0 : 1;
  if (newFile) {
    addFileRec(source);
    // The heading was just appended, so the place must be taken again to put the record after it.
    at = entries.size();
  }
  entries.insert(entries.begin() + static_cast<long>(at), e);
  SyncFieldExcp f{name, fieldText(recA, name), e.useA, fieldText(recB, name)};
  insertField(fields.size(), f, at);
  return 1;
}

SyncExcpRecObj* SyncData::nextExcpRec() {
  VR_TRACE("SyncData::nextExcpRec");
  // Steps before it looks, so the cursor must stand one before the first row to be seen. The
  // pointer returned is into entries and does not survive a later addFldExcp that inserts a row.
  for (++cursor; cursor >= 0 && static_cast<size_t>(cursor) < entries.size(); ++cursor) {
    if (entries[static_cast<size_t>(cursor)].kind == 0) return &entries[static_cast<size_t>(cursor)];
  }
  // Parks the cursor at the end, so further calls keep giving null.
  cursor = static_cast<int32_t>(entries.size());
  return nullptr;
}

void SyncData::logMsg(const std::string& text) {
  VR_TRACE("SyncData::logMsg");
  if (!log_) return;
  log_->setLine(text);  // cut to the line buffer
  log_->writeLine();
}

}  // namespace vr
