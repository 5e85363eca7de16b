// The version-15 layouts of the case-management data files.
//
// Every layout is a table of field rows and index rows (casemgmt/vllayouts.cpp)
// that one routine turns into fields and indexes of a FileDefObj, so a
// layout reads as its table and the conversion compares every stored file
// against exactly these tables.
//
// VLFileDefObj is the base of the case-management layouts that carry record
// header flags: it gives the 48-byte record header (HDR_EXTENDED) and marks
// the definition as one the file list builds (HDR_USER_DEFINED, which also
// makes clear() empty its fields and indexes). The related-party category
// link, cross-reference and record-history layouts keep the 10-byte header.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/vrfiledef.h"

namespace vr {

// One field row of a layout table. A length of 0 is the length the field
// type fixes (FldDefObj::setConstFldAttribs). Texts left null stay empty;
// validValues separates its values with '|'.
struct VLFieldRow {
  const char* name;
  const char* title;
  int32_t type;
  int32_t length = 0;
  uint32_t flags = 0;
  int32_t lookup = 0;
  int32_t decimals = 0;
  const char* defaultValue = nullptr;
  const char* minValue = nullptr;
  const char* maxValue = nullptr;
  const char* validValues = nullptr;
  const char* virtFldName = nullptr;
  const char* srcFldName = nullptr;
};

// One index row: flags as stored (IDX_ALLOW_DUPS, IDX_SYSTEM,
// IDX_KEY_TYPE_8, IDX_CONDITIONAL); the condition is stored verbatim when
// the row has IDX_CONDITIONAL. Every segment covers its whole field,
// ascending; kEntryOrder names the record's sequence number.
struct VLIndexRow {
  const char* name;
  const char* description;
  int32_t flags;
  const char* condition;
  std::vector<const char*> segments;
};

struct VLLayoutTable {
  std::vector<VLFieldRow> fields;
  std::vector<VLIndexRow> indexes;
};

// Adds the layout's fields and then its indexes to def, in table order.
void addLayout(FileDefObj& def, const VLLayoutTable& table);

// The tables, for the definitions below and for readers that compare.
const VLLayoutTable& vlCaseLayout();
const VLLayoutTable& vlTimerLayout();
const VLLayoutTable& vlCalLayout();
const VLLayoutTable& vlDocHistLayout();
const VLLayoutTable& vlFeeLayout();
const VLLayoutTable& vlCostLayout();
const VLLayoutTable& vlRelPtyLayout();
const VLLayoutTable& vlCalRefLayout();
const VLLayoutTable& vlTkprLayout();
const VLLayoutTable& vlCatLayout();
const VLLayoutTable& vlTcodeLayout();
const VLLayoutTable& vlTaskCodeLayout();
const VLLayoutTable& vlLocLayout();
const VLLayoutTable& vlTextMacroLayout();
const VLLayoutTable& vlSecCaseLayout();
const VLLayoutTable& vlRPLinkLayout();
const VLLayoutTable& vlRPXrefLayout();
const VLLayoutTable& vlIMLayout();
const VLLayoutTable& vlCaseRelLayout();
// The system lookup layout of the file at flat index fileNo: its Lookup_ID
// looks values up in that same file.
VLLayoutTable vlSysLULayout(int32_t fileNo);
// The previous-time and previous-cost layouts: the fee and cost layouts with
// their code fields made plain texts and nothing mirrored but Client_ID.
const VLLayoutTable& vlPrevTimeLayout();
const VLLayoutTable& vlPrevCostLayout();

// ---- definitions ------------------------------------------------------------

class VLFileDefObj : public FileDefObj {
 public:
  VLFileDefObj();
};

// A definition whose fields and indexes are one table.
class VLTableFileDefObj : public VLFileDefObj {
 public:
  VLTableFileDefObj(const char* description, const VLLayoutTable& table);
  void addFieldsIndexes() override;

 private:
  const VLLayoutTable& table_;
};

#define VR_VL_TABLE_DEF(Class)   \
  class Class : public VLTableFileDefObj { \
   public:                       \
    Class();                     \
  };
VR_VL_TABLE_DEF(VLCaseFileDefObj)
VR_VL_TABLE_DEF(VLTimerFileDefObj)
VR_VL_TABLE_DEF(VLCalFileDefObj)
VR_VL_TABLE_DEF(VLDocHistFileDefObj)
VR_VL_TABLE_DEF(VLFeeFileDefObj)
VR_VL_TABLE_DEF(VLCostFileDefObj)
VR_VL_TABLE_DEF(VLRelPtyFileDefObj)
VR_VL_TABLE_DEF(VLCalRefFileDefObj)
VR_VL_TABLE_DEF(VLTkprFileDefObj)
VR_VL_TABLE_DEF(VLCatFileDefObj)
VR_VL_TABLE_DEF(VLTcodeFileDefObj)
VR_VL_TABLE_DEF(VLTaskCodeFileDefObj)
VR_VL_TABLE_DEF(VLLocFileDefObj)
VR_VL_TABLE_DEF(VLTextMacroFileDefObj)
VR_VL_TABLE_DEF(VLSecCaseFileDefObj)
VR_VL_TABLE_DEF(VLIMFileDefObj)
VR_VL_TABLE_DEF(VLCaseRelFileDefObj)
VR_VL_TABLE_DEF(VLPrevTimeFileDefObj)
VR_VL_TABLE_DEF(VLPrevCostFileDefObj)
#undef VR_VL_TABLE_DEF

// A user-defined system lookup file, told its flat index in the file list.
class VLSysLUFileDefObj : public VLFileDefObj {
 public:
  explicit VLSysLUFileDefObj(int32_t fileNo);
  void addFieldsIndexes() override;
  int32_t fileNo() const { return fileNo_; }

 private:
  int32_t fileNo_;
};

// The related-party category link and cross-reference layouts: 10-byte
// record header, not built by the file list.
class VLRPLinkFileDefObj : public FileDefObj {
 public:
  VLRPLinkFileDefObj();
  void addFieldsIndexes() override;
};

class VLRPXrefFileDefObj : public FileDefObj {
 public:
  VLRPXrefFileDefObj();
  void addFieldsIndexes() override;
};

// The shared definitions of the cross-reference and link files: one for an
// empty data folder, one for a set data folder.
VLRPXrefFileDefObj& vlRPXrefFileDef(bool inFolder);
VLRPLinkFileDefObj& vlRPLinkFileDef(bool inFolder);

// The definition the file list gives the file at flat index `flat` with the
// flag word `flags`: the system files by position (0 to 17), later files a
// system lookup layout (flags exactly 9) or a client-related layout. The
// journal and instant-message definitions get the large-file flag.
std::unique_ptr<FileDefObj> newVLListFileDef(int flat, int32_t flags);

}  // namespace vr
