/*
 * Merges a stored file definition with its version-15 one by settling name clashes and then
 * writing fields and indexes to out under their final names. convertFields must run first, because
 * convertIndexes looks up each segment's field in out and translates its name through the field
 * converter's trans_ map. Each converter fills trans_ in buildTransMap, with holders_ as working
 * space that is emptied at the end. Clashes are settled from opposite ends: new built-in fields
 * push the firm's fields aside, while new built-in indexes are reserved first and the firm's
 * indexes are fitted around them.
 */
#include "conversion/vlconv/vlnameconv.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

#include "conversion/vrconvlog.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "data/vrctinit.h"
#include "data/vrfiledef.h"
#include "data/vrfldobj.h"

namespace vr {

namespace {

// Flag bits a merged built-in field takes from its version-15 definition.
constexpr uint32_t kTakenFlags = FLD_REQUIRED_OPTION | FLD_INTERNAL | FLD_BIT17 | FLD_SCRAMBLED | FLD_MIRRORED |
                                 FLD_HAS_VALID_VALUES | FLD_VALID_VALUES_ONLY | FLD_BIT12 | FLD_BIT13 | FLD_VIRTUAL;

// A type number outside the table gives "Unknown" instead of a read past fldTypeNames; the result
// is used only as log text.
const char* typeName(int32_t type) {
  return type >= 0 && type < kFldTypeCount ? fldTypeNames[type] : "Unknown";
}

bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The length of an E-Mail field of the firm's own.
constexpr int32_t kEmailFieldLength = 45001;

bool builtIn(const FldDefObj& f) { return (f.flags & FLD_SYSTEM) != 0; }
bool builtIn(const IndexDefObj& x) { return (x.flags & IDX_SYSTEM) != 0; }

}  // namespace

// ---- NameConvBase ---------------------------------------------------------------

std::string NameConvBase::upper(const std::string& s) {
  std::string u = s;
  // toupper is defined only for unsigned char values and EOF, so a character above 127, negative
  // where char is signed, must be cast first.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

std::string NameConvBase::getNextName(const std::string& base, int n) const {
  return base + "_" + std::to_string(n + 1);
}

// newName keeps its former content when there is no entry, so the result must be tested before
// newName is read; the converters reuse one string for several lookups.
bool NameConvBase::transName(const std::string& name, std::string& newName) const {
  auto it = trans_.find(upper(name));
  if (it == trans_.end()) return false;
  newName = it->second;
  return true;
}

// ---- NameConvField -----------------------------------------------------------------

void NameConvField::rename(const std::string& oldName, const std::string& newName, const FldDefObj* field, int n) {
  // With n above 0 the field itself tries its next number: if "Email_1" is held, n = 1 leads to
  // "Email_2" with n = 2. With n = 0 newName is wanted as it stands, so its present holder is
  // moved to a numbered name first. A null holder blocks the name and nothing is recorded.
  auto it = holders_.find(upper(newName));
  if (it != holders_.end()) {
    if (it->second == nullptr) return;
    const auto* holder = static_cast<const FldDefObj*>(it->second);
    if (n > 0) {
      rename(oldName, getNextName(oldName, n), field, n + 1);
      return;
    }
    // The name's present holder moves on first.
    rename(holder->name, getNextName(holder->name, 0), holder, 1);
  }
  // A later call for the same old name replaces this entry, so the last name found is the one that
  // counts.
  trans_[upper(oldName)] = newName;
  holders_[upper(newName)] = field;
}

void NameConvField::buildTransMap(const FileDefObj& oldDef, const FileDefObj& newDef) {
  VR_TRACE("NameConvField::buildTransMap");
  clearMaps();
  if (!merge_) return;
  std::set<const void*> oldFields;
  for (const std::string& name : oldDef.physOrder()) {
    const FldDefObj* f = oldDef.searchFldName(name);
    if (f == nullptr) continue;
    // All old names, built-in ones too, are entered before any clash is settled, so a numbered
    // name cannot land on another old field.
    holders_[upper(f->name)] = f;
    // holders_ will hold pointers from both definitions; this set tells which belong to oldDef,
    // since only those may be moved.
    oldFields.insert(f);
  }
  for (const std::string& name : newDef.physOrder()) {
    const FldDefObj* nf = newDef.searchFldName(name);
    if (nf == nullptr || !builtIn(*nf)) continue;
    const std::string key = upper(nf->name);
    auto it = holders_.find(key);
    if (it == holders_.end()) {
      holders_[key] = nf;
      continue;
    }
    if (it->second == nullptr) break;
    const auto* holder = static_cast<const FldDefObj*>(it->second);
    // An old built-in holder is the same field in both versions and keeps its name. A firm's field
    // can come up twice: after "Email" moved to "Email_1", a built-in "Email_1" finds it again,
    // and it goes on to "Email_2", still counted from "Email".
    if (oldFields.count(holder) != 0 && !builtIn(*holder)) {
      rename(holder->name, getNextName(holder->name, 0), holder, 1);
      holders_[key] = nf;
    }
  }
  holders_.clear();
}

void NameConvField::convertFields(const FileDefObj* oldDef, const FileDefObj* newDef, FileDefObj* out,
                                  ConvLog* log) {
  VR_TRACE("NameConvField::convertFields");
  if (oldDef == nullptr || newDef == nullptr || out == nullptr || log == nullptr) return;
  // The assignment takes over newDef whole, which is why convertIndexes returns at once without
  // merge mode.
  if (!merge_) {
    *out = *newDef;
    return;
  }
  buildTransMap(*oldDef, *newDef);

  // The names the merge hands out, so that a field numbered on below never
  // takes one of them.
  std::set<std::string> given;
  for (const auto& [from, to] : trans_) given.insert(upper(to));
  // A name in oldDef counts as taken even while its field is still waiting to be placed in out.
  auto freeName = [&](const std::string& cand) {
    return newDef->searchFldName(cand) == nullptr && oldDef->searchFldName(cand) == nullptr &&
           out->searchFldName(cand) == nullptr && given.count(upper(cand)) == 0;
  };

  // Fields go in in the old physical order; each is placed in the
  // definition order by its old declared position.
  std::vector<int> placedDecl;
  for (const std::string& oldName : oldDef->physOrder()) {
    const FldDefObj* src = oldDef->searchFldName(oldName);
    if (src == nullptr) continue;
    // Changes go into a copy, so src->name stays the old name that the numbering, the map and the
    // declared position below depend on.
    FldDefObj copy(*src);
    std::string tn;
    if (transName(copy.name, tn)) {
      log->writeLineF("  Renaming field ID from \"%s\" to \"%s\".", copy.name.c_str(), tn.c_str());
      copy.name = tn;
    }
    // This names another field, so it must follow that field's renaming or the reference would
    // point at the old name.
    if (!copy.virtFldName.empty() && transName(copy.virtFldName, tn)) {
      log->writeLineF("  Renaming \"%s\" virtFldName from \"%s\" to \"%s\".", copy.name.c_str(),
                      copy.virtFldName.c_str(), tn.c_str());
      copy.virtFldName = tn;
    }
    if (copy.type == FT_ALPHA && copy.emailMark != 0) {
      // A text field that holds e-mail addresses becomes an E-Mail field;
      // the firm's own one takes the E-Mail length.
      log->writeLineF("  Changing \"%s\" field type from \"%s\" to \"%s\".", copy.name.c_str(), typeName(FT_ALPHA),
                      typeName(FT_EMAIL));
      copy.type = FT_EMAIL;
      if (!builtIn(copy) && copy.length != kEmailFieldLength) {
        log->writeLineF("  Changing \"%s\" field length from \"%d\" to \"%d\".", copy.name.c_str(), copy.length,
                        kEmailFieldLength);
        copy.length = kEmailFieldLength;
      }
    }
    copy.emailMark = 0;
    const FldDefObj* nf = newDef->searchFldName(copy.name);
    if (nf != nullptr && builtIn(*nf) && !builtIn(copy)) {
      // The firm's field would meet a built-in one of the same name: it is
      // numbered on from the name it had.
      std::string next;
      // Numbers count from the old name: if "Email_1" is taken in any of the places freeName
      // looks, "Email_2" is tried next.
      for (int n = 0;; ++n) {
        next = getNextName(src->name, n);
        if (freeName(next)) break;
      }
      log->writeLineF("  Renaming field ID from \"%s\" to \"%s\".", copy.name.c_str(), next.c_str());
      // convertIndexes reads this map later, so the firm's index segments must find the name
      // finally chosen here.
      trans_[upper(src->name)] = next;
      given.insert(upper(next));
      copy.name = next;
      nf = nullptr;
    }
    // Both fields are built in here, because the step above cleared nf for a field of the firm's
    // own.
    if (nf != nullptr && builtIn(*nf)) {
      bool keptMemo = false;
      if (copy.type != nf->type) {
        if (isMemoType(copy.type) && !isMemoType(nf->type)) {
          // A memo's text would not fit a fixed field: the type stays.
          keptMemo = true;
          log->writeLineF("  >>>Note: Did not change \"%s\" field type from \"%s\" to \"%s\".", copy.name.c_str(),
                          typeName(copy.type), typeName(nf->type));
        } else {
          log->writeLineF("  Changing \"%s\" field type from \"%s\" to \"%s\".", copy.name.c_str(),
                          typeName(copy.type), typeName(nf->type));
          copy.type = nf->type;
        }
      }
      // A kept memo type also keeps its length, as the new length belongs to the fixed type that
      // was refused.
      if (!keptMemo && copy.length != nf->length) {
        log->writeLineF("  Changing \"%s\" field length from \"%d\" to \"%d\".", copy.name.c_str(), copy.length,
                        nf->length);
        // Lengths only grow: 40 against a new 60 becomes 60, but 40 against a new 30 stays 40 so
        // that stored text is not cut. A new memo type with length 0 or less is taken even though
        // the number is smaller.
        if (nf->length >= copy.length || (isMemoType(nf->type) && nf->length <= 0)) {
          copy.length = nf->length;
        } else {
          log->writeLine("  >>>Note: Did not reduce length of existing field.");
        }
      }
      copy.decimals = nf->decimals;
      copy.spareNum = nf->spareNum;
      copy.minValue = nf->minValue;
      copy.maxValue = nf->maxValue;
      if ((nf->flags & FLD_VIRTUAL) != 0) {
        copy.virtFldName = nf->virtFldName;
        copy.srcFldName = nf->srcFldName;
        copy.lookupFile = nf->lookupFile;
      }
      copy.spareText2 = nf->spareText2;
      copy.validValues = nf->validValues;
      // Bits in kTakenFlags are replaced by the new definition's, set or clear; the others stay as
      // the old file had them.
      copy.flags = (copy.flags & ~kTakenFlags) | (nf->flags & kTakenFlags);
      // The required setting follows the new definition only if that one carries
      // FLD_REQUIRED_OPTION; otherwise the old setting stays.
      if ((copy.flags & FLD_REQUIRED_OPTION) != 0) copy.flags = (copy.flags & ~FLD_REQUIRED) | (nf->flags & FLD_REQUIRED);
    } else if (builtIn(copy)) {
      // Version 15 has no built-in field of this name, so the field and its data stay on as one of
      // the firm's own.
      log->writeLineF("  Unlocking \"%s\" field.", copy.name.c_str());
      copy.flags &= ~(FLD_SYSTEM | FLD_MIRRORED);
      if (copy.type == FT_SHORT || copy.type == FT_LONG) {
        log->writeLineF("  Changing \"%s\" field type from \"%s Integer\" to \"%s\".", copy.name.c_str(),
                        copy.type == FT_SHORT ? "Short" : "Long", "Number");
        copy.type = FT_NUMBER;
        copy.length = 0;
      } else if (copy.type == FT_CHARACTER) {
        log->writeLineF("  Changing \"%s\" field type from \"%s\" to \"%s\".", copy.name.c_str(), "Character",
                        "Alpha");
        copy.type = FT_ALPHA;
        copy.length = 2;
      }
    }
    // Definition order: the old declared position among the fields placed.
    const int decl = oldDef->getFldDefNo(src->name);
    // Old positions 3, 1, 2 arriving in physical order are inserted at 0, 0 and 1, which leaves
    // them declared as 1, 2, 3.
    const int position = static_cast<int>(
        std::count_if(placedDecl.begin(), placedDecl.end(), [decl](int d) { return d < decl; }));
    placedDecl.push_back(decl);
    out->addNewField(copy, position, 0);
  }
  for (const std::string& name : newDef->physOrder()) {
    const FldDefObj* nf = newDef->searchFldName(name);
    // This runs after the old fields are placed, so a built-in field that was merged above is not
    // added twice.
    if (nf == nullptr || !builtIn(*nf) || out->searchFldName(nf->name) != nullptr) continue;
    FldDefObj copy(*nf);
    // The physical number belongs to newDef's layout and would not match the merged one.
    copy.physNo = 0;
    log->writeLineF("  Add Field \"%s\"", copy.name.c_str());
    out->addNewField(copy, -1, 0);
  }
}

// ---- NameConvIndex -------------------------------------------------------------------

void NameConvIndex::rename(const std::string& oldName, const std::string& newName, const IndexDefObj* index,
                           int n) {
  // The present holder never moves here; the index being named tries higher numbers until one is
  // free.
  if (holders_.count(upper(newName)) != 0) {
    rename(oldName, getNextName(oldName, n), index, n + 1);
    return;
  }
  trans_[upper(oldName)] = newName;
  holders_[upper(newName)] = index;
}

void NameConvIndex::buildTransMap(const FileDefObj& oldDef, const FileDefObj& newDef) {
  VR_TRACE("NameConvIndex::buildTransMap");
  clearMaps();
  if (!merge_) return;
  auto& nd = const_cast<FileDefObj&>(newDef);
  auto& od = const_cast<FileDefObj&>(oldDef);
  // New built-in names are reserved first, so they keep their names whatever the firm has used.
  for (int i = 1; i <= nd.getIndexCount(); ++i) {
    const IndexDefObj* x = nd.getIndDef(i);
    if (x != nullptr && builtIn(*x) && !x->name.empty()) holders_[upper(x->name)] = x;
  }
  for (int i = 1; i <= od.getIndexCount(); ++i) {
    const IndexDefObj* x = od.getIndDef(i);
    if (x == nullptr || builtIn(*x) || x->name.empty()) continue;
    // The outcome depends on index order: if "ByDate" has just become "ByDate_1", a later firm's
    // index already called "ByDate_1" becomes "ByDate_1_1".
    if (holders_.count(upper(x->name)) != 0) {
      rename(x->name, getNextName(x->name, 0), x, 0);
    } else {
      holders_[upper(x->name)] = x;
    }
  }
  holders_.clear();
}

void NameConvIndex::convertIndexes(const FileDefObj* oldDef, const FileDefObj* newDef, FileDefObj* out,
                                   ConvLog* log, const NameConvField* fields) {
  VR_TRACE("NameConvIndex::convertIndexes");
  if (oldDef == nullptr || newDef == nullptr || out == nullptr || log == nullptr || fields == nullptr) return;
  if (!merge_) return;
  auto& nd = const_cast<FileDefObj&>(*newDef);
  auto& od = const_cast<FileDefObj&>(*oldDef);
  // The mark is set for every merge, whether or not the firm added anything.
  out->setHdrFlag(HDR_USER_DEFINED, true);
  for (int i = 1; i <= nd.getIndexCount(); ++i) {
    const IndexDefObj* x = nd.getIndDef(i);
    if (x == nullptr || !builtIn(*x)) continue;
    if (od.searchIndName(x->name) == 0) log->writeLineF("  Add Index \"%s\"", x->name.c_str());
    IndexDefObj copy(*x);
    out->addNewIndex(copy);
  }
  buildTransMap(*oldDef, *newDef);
  for (int i = 1; i <= od.getIndexCount(); ++i) {
    const IndexDefObj* x = od.getIndDef(i);
    // Old built-in indexes are not carried over, as the version-15 set was added above.
    if (x == nullptr || builtIn(*x)) continue;
    IndexDefObj copy(*x);
    std::string tn;
    if (transName(copy.name, tn)) {
      log->writeLineF("  Renaming index ID from \"%s\" to \"%s\".", copy.name.c_str(), tn.c_str());
      copy.name = tn;
    }
    bool usable = true;
    bool keyType8 = false;
    std::string missing;
    for (size_t j = 0; j < copy.segments.size(); ++j) {
      IndexSegment& seg = copy.segments[j];
      if (same(seg.fieldName, "No Field")) continue;
      if (fields->transName(seg.fieldName, tn)) {
        log->writeLineF("  Renaming segment %d in \"%s\" index from \"%s\" to \"%s\".", static_cast<int>(j + 1),
                        copy.name.c_str(), seg.fieldName.c_str(), tn.c_str());
        seg.fieldName = tn;
      }
      // Entry order is no field of the file, so it must be passed before the field lookup, which
      // would otherwise drop the index.
      if (same(seg.fieldName, kEntryOrder)) {
        seg.segLen = 0;
        keyType8 = false;
        continue;
      }
      // The lookup uses out, not oldDef, because the merge may have changed the field's type and
      // length.
      const FldDefObj* f = out->searchFldName(seg.fieldName);
      if (f == nullptr) {
        usable = false;
        missing = seg.fieldName;
        break;
      }
      // A field of length 40 gets a segment length of 32, one of length 12 gets 0.
      seg.segLen = f->length >= 32 ? 32 : 0;
      // Each field segment overwrites this, so the last one decides: an Alpha field of length 12
      // sets it, while one turned into E-Mail above does not.
      keyType8 = f->type == FT_ALPHA && f->length >= 10;
    }
    if (!usable) {
      // An index over a field the file no longer has cannot be built: it is
      // left out, and the firm is told.
      log->writeMessage(fmt("  Index \"%s\" was removed: its field \"%s\" is not in the file.", copy.name.c_str(),
                            missing.c_str()));
      continue;
    }
    copy.setFlagBit2(keyType8 ? 1 : 0);
    out->addNewIndex(copy);
  }
  // These two marks are only ever switched on, so one already set in out stays.
  if (nd.hdrFlag(HDR_EXTENDED)) out->setHdrFlag(HDR_EXTENDED, true);
  if (nd.hdrFlag(HDR_LARGE_FILE)) out->setHdrFlag(HDR_LARGE_FILE, true);
  // The transaction mode is the new layout's too: a merged definition must
  // not ask for a mode the version-15 programs do not open the file in.
  out->setHdrFlag(HDR_TRANSACTION, nd.hdrFlag(HDR_TRANSACTION));
  out->setDescription(nd.getDescription());
}

}  // namespace vr
