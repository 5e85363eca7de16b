// The billing settings file "axcustom.dat": one flat record of the settings
// layout (no index, so no record header: the 201 fields lie one after the
// other from offset 0, 9087 bytes), read and written as record 1.
//
// CustomFileDefObj is the layout (one shared instance, customFileDef()),
// CustomRecObj the record with the defaults of a new settings record,
// CustomFileObj the open file.
//
// Main thread only.
#pragma once

#include <string>

#include "data/vrctrec.h"
#include "data/vrfile.h"
#include "data/vrfiledef.h"

namespace vr {

inline constexpr const char* kCustomFileName = "axcustom.dat";
inline constexpr int kCustomRecordLength = 9087;
inline constexpr const char* kBillingVersionId = "VRXV15";
// The version-14 settings record, and the two files of the conversion's
// rewrite of the settings: the copy of the version-14 record it converts
// and the new record, written whole before it takes the settings' name.
inline constexpr int kCustomRecordLength14 = 8962;
inline constexpr const char* kCustom14FileName = "axcust14.dat";
inline constexpr const char* kCustomNewFileName = "axcust15.tmp";
// The character that opens and closes an underlined statement text.
inline constexpr char kUnderlineMark = '\x03';

// The file that holds the firm's billing settings: "axcustom.dat" while it
// is a whole version-14 or version-15 record; where a rewrite stopped by a
// kill left it missing or cut short, the whole version-14 copy
// "axcust14.dat", else the whole new record "axcust15.tmp"; else
// "axcustom.dat".
std::string billingSettingsFile();

// text between two underline marks.
std::string underline(const std::string& text);

class CustomFileDefObj : public FileDefObj {
 public:
  // No description, no index.
  void addFieldsIndexes() override;
};
CustomFileDefObj& customFileDef();

class CustomRecObj : public CtRecObj {
 public:
  explicit CustomRecObj(FileDefObj* def) : CtRecObj(def) {}
  // The defaults of a new settings record.
  void initializeRecord() override;
  // The statement texts "LINE<n>", "COVER_LINE<n>" and "MONTH<n>": the text
  // cut to the field (its length less one), trailing blanks dropped.
  void stmtLine(int n, const std::string& text);
  void coverLine(int n, const std::string& text);
  void monthName(int n, const std::string& text);

 private:
  void putText(const std::string& field, const std::string& text);
};

class CustomFileObj : public DataFileObj {
 public:
  // Opens "axcustom.dat" with flags (0x800 creates it when missing). The
  // record is made zero-filled (not initialised) over the shared layout.
  explicit CustomFileObj(int openFlags);
  CustomRecObj* customRec() const { return static_cast<CustomRecObj*>(recordObj()); }

  using MainFileObj::readRecord;
  using MainFileObj::writeRecord;
  // Record 1 into the record when the file is longer than 9 bytes; else the
  // record stays as it is.
  void readRecord();
  void writeRecord();
  // The settings file holds one record: stepping does nothing.
  int stepRecord(int type) override;
};

}  // namespace vr
