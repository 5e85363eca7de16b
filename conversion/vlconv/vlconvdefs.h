// The small layouts the case-management conversion needs besides the files
// of the case-management file list: the document-archive data files
// "VLArc1" .. "VLArc255", the two files of the import wizard's definitions,
// and the version-14 layout of the e-mail cross-reference file "vremxref".
//
// Main thread only.
#pragma once

#include "sysconfig/vremxref.h"
#include "data/vrfiledef.h"

namespace vr {

// The document archive's data files (the object store's "VLArc%d").
// Description "Email Attachments"; its key adds up to the archive index's
// fixed 45-byte key.
class StoreDataFileDefObj : public FileDefObj {
 public:
  StoreDataFileDefObj();
  void addFieldsIndexes() override;
};

// "vlsystem\vlimptfm": one field of an import definition.
class VLImportFmFileDefObj : public FileDefObj {
 public:
  VLImportFmFileDefObj();
  void addFieldsIndexes() override;
};

// "vlsystem\vlimpdfn": the import definitions.
class VLImportDefinitionFileDefObj : public FileDefObj {
 public:
  VLImportDefinitionFileDefObj();
  void addFieldsIndexes() override;
};

// "vremxref" as version 14 stored it: the same eleven fields, eight indexes
// (one conditional), the short record header and no transaction mode.
class EmailXRefFileDefObj14 : public EmailXRefFileDefObj {
 public:
  EmailXRefFileDefObj14();
  void addFieldsIndexes() override;
};

}  // namespace vr
