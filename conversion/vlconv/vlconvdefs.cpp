/*
 * Builds in code the field and index layouts of the document archive's data file, the two import
 * wizard files and the version-14 e-mail cross-reference file. Each constructor only sets header
 * flags and a description; the fields and indexes come from a separate addFieldsIndexes call, so a
 * definition has none of those listed here until that has run. Inside it fields go in before
 * indexes, because index segments refer to fields by name. The helpers at the top turn the literal
 * tables into calls on the definition and keep no state of their own.
 */
#include "conversion/vlconv/vlconvdefs.h"

#include <initializer_list>
#include <utility>

#include "core/vrtrace.h"
#include "data/vrflddef.h"

namespace vr {

namespace {

// One row of a field table. The length is given for FT_ALPHA and FT_MEMO rows; the tables here
// pass 0 for the other types, whose size does not vary per field.
struct FieldLine {
  const char* name;
  const char* title;
  int32_t type;
  int32_t length;
};

// Fields are added in table order, so moving a row changes the field order of the layout. The
// flags apply to the whole table; a field needing different flags needs a call of its own.
void addFields(FileDefObj& def, std::initializer_list<FieldLine> lines, uint32_t flags) {
  for (const FieldLine& l : lines) def.addField(l.name, l.title, l.type, l.length, flags);
}

// An index with its flags, name and description; segments name a field and
// its segment length (0: the whole field).
void addIndex(FileDefObj& def, int32_t flags, const char* name, const char* description,
              std::initializer_list<std::pair<const char*, int>> segments, const char* condition = nullptr) {
  // A null name, description or condition leaves the member as IndexDefObj made it. The condition
  // does not switch on IDX_CONDITIONAL by itself: the caller has to pass that flag along with it.
  IndexDefObj idx;
  idx.flags = flags;
  if (name != nullptr) idx.name = name;
  if (description != nullptr) idx.description = description;
  if (condition != nullptr) idx.condition = condition;
  def.addNewIndex(idx);
  // The segment call names no index, so an index's segments must follow its own addNewIndex before
  // the next index is added. Their order is the sort order of the key.
  for (const auto& [field, len] : segments) def.addNewIndexSegment(field, len, 0);
}

// A plain layout: short record header, no transaction mode.
void plainHeader(FileDefObj& def) {
  def.setHdrFlag(HDR_EXTENDED, false);
  def.setHdrFlag(HDR_TRANSACTION, false);
  def.setHdrFlag(HDR_LARGE_FILE, false);
}

}  // namespace

// ---- document archive -------------------------------------------------------

StoreDataFileDefObj::StoreDataFileDefObj() {
  plainHeader(*this);
  setDescription("Email Attachments");
}

void StoreDataFileDefObj::addFieldsIndexes() {
  VR_TRACE("StoreDataFileDefObj::addFieldsIndexes");
  addFields(*this,
            {{"SystemID", "System Identifier", FT_SHORT, 0},
             {"AOP_Name", "AOP Name", FT_ALPHA, 9},
             {"AOP_File_Name", "AOP File Name", FT_ALPHA, 9},
             {"AOP_File_SeqNo", "AOP File SeqNo", FT_LONG, 0},
             {"Field_Name", "Field Name", FT_ALPHA, 21},
             {"ItemID", "ItemID", FT_LONG, 0},
             {"Data_Length", "Data Length", FT_LONG, 0},
             {"Raw_Data", "Raw Data", FT_MEMO, 1024}},
            FLD_SYSTEM);
  // ItemID is not part of the key, so records that differ only in ItemID share one key;
  // IDX_ALLOW_DUPS admits them.
  addIndex(*this, IDX_ALLOW_DUPS | IDX_SYSTEM, "Key_Index", "StoreIndexFileObj Key",
           {{"SystemID", 0}, {"AOP_Name", 0}, {"AOP_File_Name", 0}, {"AOP_File_SeqNo", 0}, {"Field_Name", 0}});
}

// ---- import wizard ------------------------------------------------------------

VLImportFmFileDefObj::VLImportFmFileDefObj() {
  plainHeader(*this);
  setDescription("Import Field Map");
}

void VLImportFmFileDefObj::addFieldsIndexes() {
  VR_TRACE("VLImportFmFileDefObj::addFieldsIndexes");
  addFields(*this,
            {{"IMPORT_DEFINITION_NO", "Definition No", FT_LONG, 0},
             {"VL_FIELD_IDX", "Import Field No", FT_SHORT, 0},
             {"VL_FIELD_ID", "VN Field ID", FT_ALPHA, 30}},
            0);
  // Without IDX_ALLOW_DUPS the pair has to be unique: definition 3 can hold field numbers 1 and 2,
  // but not 1 twice.
  addIndex(*this, 0, nullptr, nullptr, {{"IMPORT_DEFINITION_NO", 0}, {"VL_FIELD_IDX", 0}});
}

VLImportDefinitionFileDefObj::VLImportDefinitionFileDefObj() {
  plainHeader(*this);
  setDescription("Import Definition");
}

void VLImportDefinitionFileDefObj::addFieldsIndexes() {
  VR_TRACE("VLImportDefinitionFileDefObj::addFieldsIndexes");
  addFields(*this,
            {{"IMPORT_DEFINITION_NO", "Definition No", FT_LONG, 0},
             {"VL_AOP_NAME", "AOP Name", FT_ALPHA, 9},
             {"VL_AOP_FILE_NAME", "AOP File Name", FT_ALPHA, 9},
             {"NAME", "Definition Name", FT_ALPHA, 30},
             {"USER_ID", "User ID", FT_USER, 0},
             {"DESCRIPTION", "Description", FT_ALPHA, 255},
             {"DEFAULT", "Default Sw", FT_BOOLEAN, 0}},
            0);
  // The definition number is unique here and is also the leading segment of the field map's key,
  // which ties a definition to its map rows.
  addIndex(*this, 0, nullptr, nullptr, {{"IMPORT_DEFINITION_NO", 0}});
  // Names may repeat, both within one area file and across them, so a lookup by name can meet
  // several definitions.
  addIndex(*this, IDX_ALLOW_DUPS, nullptr, nullptr, {{"VL_AOP_NAME", 0}, {"VL_AOP_FILE_NAME", 0}, {"NAME", 0}});
  addIndex(*this, IDX_ALLOW_DUPS, nullptr, nullptr, {{"NAME", 0}});
}

// ---- e-mail cross-reference, version 14 ------------------------------------------

EmailXRefFileDefObj14::EmailXRefFileDefObj14() {
  plainHeader(*this);
  setDescription("Email Cross Ref.");
}

void EmailXRefFileDefObj14::addFieldsIndexes() {
  VR_TRACE("EmailXRefFileDefObj14::addFieldsIndexes");
  addFields(*this,
            {{"Key", "Key", FT_ALPHA, 51},
             {"Key_FN", "Key Field Name", FT_ALPHA, 20},
             {"Email_Address", "E-mail Address", FT_ALPHA, 101},
             {"Email_Address_FN", "E-mail Address Field Name", FT_ALPHA, 20},
             {"AOP_Name", "AOP", FT_ALPHA, 9},
             {"AOP_File_Name", "AOP File", FT_ALPHA, 9},
             {"Ref_Seq_No", "Ref SeqNo", FT_LONG, 0},
             {"Last_Used", "Last Used", FT_LONG, 0},
             {"AddressBook", "In Address Book", FT_CHARACTER, 0},
             {"Secure_Client", "Secure Client", FT_BOOLEAN, 0},
             {"Client_RP_Key", "Client/RP Key", FT_ALPHA, 51}},
            FLD_SYSTEM);
  // Shared by all eight indexes: none of them enforces uniqueness, so code adding entries must
  // look for an existing one itself.
  constexpr int32_t kFlags = IDX_ALLOW_DUPS | IDX_SYSTEM;
  // Only the first 32 characters of the 51-long Key are indexed. Two keys of 40 characters that
  // differ at position 35 are equal to this index, so an exact match needs a comparison of the
  // full field.
  addIndex(*this, kFlags, "Key_Index", "Key Order - stepEmailKey", {{"Key", 32}});
  addIndex(*this, kFlags, "Email_Address_Index", "E-mail Address Order - stepEmailAddress", {{"Email_Address", 32}});
  addIndex(*this, kFlags, "Key_File_Index", "Key_File_Order - addUpdateRecord",
           {{"Key", 32}, {"AOP_Name", 0}, {"AOP_File_Name", 0}, {"Ref_Seq_No", 0}, {"Key_FN", 0}});
  addIndex(*this, kFlags, "Email_Address_Book_Index", "E-mail Address Book Order",
           {{"Email_Address", 32}, {"AddressBook", 0}});
  addIndex(*this, kFlags, "ADDRESS_BOOK_INDEX", "ADDRESS BOOL ORDER",
           {{"AddressBook", 0}, {"Key", 32}, {"Email_Address", 32}});
  addIndex(*this, kFlags, "RESOLVER_INDEX", "RESOLVER ORDER - Address Resolution",
           {{"AddressBook", 0}, {"AOP_Name", 0}, {"AOP_File_Name", 0}, {"Key", 32}, {"Email_Address", 32}});
  // Holds just the records whose AddressBook is 'Y', ordered by Last_Used within a key. A record
  // with 'N' cannot be found through this index, though the others still list it.
  addIndex(*this, kFlags | IDX_CONDITIONAL, "KEY_USED_INDEX", "KEY USED ORDER - Address Resolution",
           {{"Key", 32}, {"Last_Used", 0}}, "AddressBook == 'Y'");
  addIndex(*this, kFlags, "Reference_Index", "Reference_Order - addUpdateRecord",
           {{"AOP_Name", 32}, {"AOP_File_Name", 32}, {"Ref_Seq_No", 0}, {"Key_FN", 32}, {"Email_Address_FN", 32}});
}

}  // namespace vr
