/*
 * Describes the case-management files as tables of field and index rows and turns those tables
 * into file definitions. Each layout function builds its table once and shares it, except
 * vlSysLULayout, whose table depends on a file number. newVLListFileDef picks the definition class
 * for a file number; the definition gets its fields and indexes when addFieldsIndexes runs, which
 * passes the table to addLayout. Field names tie the rows together: index segments, source fields
 * and the code that reads records refer to fields by these texts, so renaming one means changing
 * each of those places.
 */
#include "casemgmt/vllayouts.h"

#include <cstring>

#include "core/vrtrace.h"
#include "data/vraudit.h"
#include "data/vrflddef.h"

namespace vr {

namespace {

// Field flag shorthands of the tables.
constexpr uint32_t R = FLD_REQUIRED;          // required
constexpr uint32_t S = FLD_SYSTEM;            // 0x2
constexpr uint32_t A = FLD_AUDITED;           // record history
constexpr uint32_t C = FLD_BIT4;              // 0x10: words go into the conflict index
// previousLayout clears this bit and S on every row but the first, so a row's place in the fee and
// cost tables matters as well as its flags.
constexpr uint32_t M = FLD_MIRRORED;          // copied to and from the mirror record
constexpr uint32_t V = FLD_VIRTUAL;           // not stored
constexpr uint32_t K = FLD_INTERNAL;          // kept when private fields are cleared
constexpr uint32_t U = FLD_REQUIRED_OPTION;   // the required setting is a user option
// The rows that use this pair are one-letter types, and each also lists its allowed letters, such
// as "E|T".
constexpr uint32_t CC = FLD_HAS_VALID_VALUES | FLD_VALID_VALUES_ONLY;  // character check

// Index flag shorthands.
constexpr int32_t D = IDX_ALLOW_DUPS;
constexpr int32_t I2 = IDX_SYSTEM;
// Set on the indexes that have RP_Key as a segment, in the related-party file and in its category
// link file.
constexpr int32_t I4 = IDX_KEY_TYPE_8;
// addLayout copies a row's condition only when this bit is set; a condition on a row without it
// would be dropped and the index would take in every record.
constexpr int32_t I8 = IDX_CONDITIONAL;

// Used as the last segment of a key. It tells apart records that agree in the segments before it,
// so an index such as {"Client_ID", EO} can hold many records of one client without D. No row here
// combines it with D.
const char* const EO = kEntryOrder;

// Lookup files by system-file number; 1024 is the user file.
constexpr int32_t LU_CLIENT = 0, LU_RELPTY = 6, LU_CALCODE = 7, LU_TKPR = 8, LU_CAT = 9, LU_TCODE = 10,
                  LU_TASK = 11, LU_LOC = 12, LU_MACRO = 13, LU_USER = 1024;

// Null gives an empty list, while an empty text gives one empty value. Blanks are kept as they
// stand: "E|T" gives two values and "F|E|A| " gives four, the last a single space.
std::vector<std::string> splitValues(const char* text) {
  std::vector<std::string> values;
  if (text == nullptr) return values;
  std::string current;
  for (const char* p = text;; ++p) {
    if (*p == '|' || *p == '\0') {
      values.push_back(current);
      current.clear();
      if (*p == '\0') break;
    } else {
      current += *p;
    }
  }
  return values;
}

// The fee and cost layouts as a previous-time file keeps them: code fields
// become plain texts without lookup, the counters numbers, and only the
// first field stays mirrored and keeps bit 0x2.
VLLayoutTable previousLayout(const VLLayoutTable& from) {
  // The changes are made on a copy, because the argument is the shared table of the live fee or
  // cost file. The index rows are copied unchanged, so the fields they name must keep their names
  // here.
  VLLayoutTable out = from;
  for (size_t i = 0; i < out.fields.size(); ++i) {
    VLFieldRow& f = out.fields[i];
    // Made a std::string so that the comparisons below look at the text; comparing the row's
    // pointer with a literal would compare addresses.
    const std::string name = f.name;
    if (name == "Timekeeper" || name == "Category" || name == "Tcode") {
      f.type = FT_ALPHA;
      f.length = 4;
      // The lookup is cleared together with the type, so the code stays as plain text and no
      // longer refers to an entry in a code file.
      f.lookup = 0;
    } else if (name == "Phase_Task" || name == "Activity") {
      f.type = FT_ALPHA;
      f.length = 7;
      f.lookup = 0;
    } else if (name == "Hold") {
      f.type = FT_ALPHA;
      f.length = 2;
    } else if (name == "Bill_Code" || name == "Stmt_Num" || name == "Mirror_Seq_No") {
      f.type = FT_NUMBER;
      f.length = 0;
    }
    // Row 0 is Client_ID in both source tables and keeps its flags. For a later row such as
    // Amount, A | M | U | S becomes A | U: the record history and the option bit stay.
    if (i > 0) f.flags &= ~(M | S);
  }
  return out;
}

}  // namespace

// Appends the table's rows to def in table order, so row order decides the numbering of fields and
// indexes. Code that selects an index by number depends on it: the journal's setIndex(4) means the
// fourth index row of its table. New index rows belong at the end unless such numbers are changed
// with them. Calling this twice on one definition would add the rows twice.
void addLayout(FileDefObj& def, const VLLayoutTable& table) {
  VR_TRACE("addLayout");
  for (const VLFieldRow& s : table.fields) {
    FldDefObj f;
    f.name = s.name;
    // A null text in a row leaves the default of the new FldDefObj in place. The cross-reference
    // table relies on this, as its rows have no titles.
    if (s.title != nullptr) f.label = s.title;
    f.type = s.type;
    f.length = s.length;
    f.flags = s.flags;
    f.lookupFile = s.lookup;
    f.decimals = s.decimals;
    if (s.defaultValue != nullptr) f.defaultValue = s.defaultValue;
    if (s.minValue != nullptr) f.minValue = s.minValue;
    if (s.maxValue != nullptr) f.maxValue = s.maxValue;
    // Called for a null list as well, which splitValues turns into an empty one.
    f.validValues = splitValues(s.validValues);
    if (s.virtFldName != nullptr) f.virtFldName = s.virtFldName;
    if (s.srcFldName != nullptr) f.srcFldName = s.srcFldName;
    def.addNewField(f, -1, 0);
  }
  // Indexes follow the fields because their segments name fields that should already be in the
  // definition.
  for (const VLIndexRow& s : table.indexes) {
    IndexDefObj idx;
    idx.name = s.name;
    idx.description = s.description;
    idx.flags = s.flags;
    if ((s.flags & IDX_CONDITIONAL) != 0 && s.condition != nullptr) idx.condition = s.condition;
    for (const char* seg : s.segments) idx.segments.emplace_back(seg, 0, 0);
    def.addNewIndex(idx);
  }
}

// ---- the tables ---------------------------------------------------------------

const VLLayoutTable& vlCaseLayout() {
  // Built on the first call and kept until the program ends, so the reference returned stays
  // valid. The table is const because all callers share it.
  static const VLLayoutTable table{
      {
          {"Client_ID", "Client ID", FT_CLIENT_ID, 0, U | M | R | S, LU_CLIENT},
          {"Name", "Client Name", FT_ALPHA, 51, M | A | 0x100000 | 0x100 | C | S},
          {"Alpha_Search", "Alpha Search", FT_ALPHA, 17, M | A | 0x100 | C | S},
          {"Addr1", "Address Line 1", FT_ALPHA, 36, M | A | 0x100 | S},
          {"Addr2", "Address Line 2", FT_ALPHA, 36, M | A | 0x100 | S},
          {"Addr3", "Address Line 3", FT_ALPHA, 36, M | A | 0x100 | S},
          {"City", "City", FT_ALPHA, 21, M | A | 0x100 | S},
          {"State", "State", FT_ALPHA, 4, M | A | 0x100 | 0x20 | S},
          {"Zip", "Zip Code", FT_ALPHA, 11, M | A | 0x100 | S},
          {"Country", "Country", FT_ALPHA, 21, M | A | 0x100 | S},
          {"Contact", "Contact Name", FT_ALPHA, 26, M | A | 0x100000 | 0x100 | C | S},
          {"Phone", "Phone", FT_PHONE, 26, M | A | 0x100000 | 0x100 | C | S},
          {"Phone_Ext", "Phone ext", FT_ALPHA, 6, M | A | 0x100 | S},
          {"Fax_Phone", "Fax Phone", FT_PHONE, 26, M | A | 0x100000 | 0x100 | C | S},
          {"Fax_Phone_Ext", "Fax Phone ext", FT_ALPHA, 6, M | A | 0x100 | S},
          {"Home_Phone", "Home Phone", FT_PHONE, 26, M | A | 0x100000 | 0x100 | C | S},
          {"Cellular_Phone", "Cellular Phone", FT_PHONE, 26, M | A | 0x100000 | 0x100 | C | S},
          {"Email_Address", "E-mail Address", FT_EMAIL, 101, M | A | 0x100000 | 0x100 | C | S},
          {"Web_Page", "Web Page", FT_WEB_PAGE, 1024, A | S},
          {"Location", "Location", FT_LOCATION, 0, M | 0x100 | S, LU_LOC},
          {"Desc", "Work Description", FT_ALPHA, 51, M | A | C | S},
          {"Task_Based_Billing", "Task Based Billing", FT_BOOLEAN, 0, M | 0x2000 | S},
          {"Inactive", "Inactive", FT_BOOLEAN, 0, M | 0x2000 | S},
          {"Secure_Client", "Secure Client", FT_BOOLEAN, 0, M | 0x2000 | S},
          {"Misc_1", "Misc Description1", FT_ALPHA, 51, M | A | C | S},
          {"Misc_2", "Misc Description2", FT_ALPHA, 51, M | A | C | S},
          {"Misc_3", "Misc Description3", FT_ALPHA, 51, M | A | C | S},
          {"Date_Open", "Open Date", FT_DATE, 0, U | M | A | R | S},
          {"Close_Date", "Close Date", FT_DATE, 0, M | A | S},
          {"Prim_Tkpr", "Primary Tkpr", FT_TIMEKEEPER, 0, U | M | R | 0x100 | S, LU_TKPR, 0, "1"},
          {"Sec_Tkpr", "Secondary Tkpr", FT_TIMEKEEPER, 0, U | M | R | 0x100 | S, LU_TKPR, 0, "1"},
          {"Orig_Tkpr", "Originating Tkpr", FT_TIMEKEEPER, 0, U | M | R | 0x100 | S, LU_TKPR, 0, "1"},
          {"Category", "Category", FT_CATEGORY, 0, U | M | R | 0x100 | S, LU_CAT, 0, "1"},
          {"QBEditSeq", "QB Edit Sequence", FT_ALPHA, 40, K | M | S},
          {"QBListID", "QB List ID", FT_ALPHA, 40, K | M | S},
          {"QB_Integration", "Integrate with QuickBooks", FT_BOOLEAN, 0, M | 0x2000 | S},
          {"AX_Integration", "Ardox Integration", FT_BOOLEAN, 0, K | 0x2000 | S},
          {"AOP", "Area of Practice", FT_AOP_ID, 0, U | S},
          {"Tax_ID", "Tax ID", FT_ALPHA, 16, A},
          {"Client_Photo", "Client Photo", FT_FILE, 261, S},
          {"Referred_By", "Referred By", FT_RELATED_PARTY, 0, 0, LU_RELPTY},
          {"Style", "Style", FT_ALPHA, 61},
          {"Ref_No", "File Reference Number", FT_ALPHA, 16},
          {"Stat_Limit", "Statute of Limitations", FT_DATE},
          {"Opp_Atty", "Opposing Attorney", FT_RELATED_PARTY, 0, 0, LU_RELPTY},
          {"Fil_County", "County of Filing", FT_ALPHA, 21},
          {"State_Jurs", "State of Jurisdiction", FT_ALPHA, 16},
          {"Conty_Jurs", "County of Jurisdiction", FT_ALPHA, 21},
          {"Court_Jurs", "Court of Jurisdiction", FT_RELATED_PARTY, 0, 0, LU_RELPTY},
          {"Judge", "Judge", FT_RELATED_PARTY, 0, 0, LU_RELPTY},
          {"Verdict", "Verdict or Outcome", FT_ALPHA, 11},
          {"Agree_Date", "Date of Fee Agreement", FT_DATE},
          {"Agree_Type", "Type of Fee Agreement", FT_ALPHA, 61},
          {"DOB", "Date of Birth", FT_DATE},
          {"Gender", "Gender", FT_ALPHA, 15, 0x1000 | 0x400, 0, 0, nullptr, nullptr, nullptr, "Business|Female|Male"},
          {"Full_Name", "Full Name", FT_ALPHA, 51, 0x100000 | C},
          {"First_Name", "First Name", FT_ALPHA, 21, 0x100000 | C},
          {"Last_Name", "Last Name", FT_ALPHA, 31, 0x100000 | C},
          {"Salutation", "Salutation", FT_ALPHA, 21, 0x1000 | 0x400, 0, 0, nullptr, nullptr, nullptr,
           "Dr.|Miss|Mr.|Mrs.|Ms.|Prof."},
          {"Comments", "Comments", FT_MEMO, 45001, A | C | 0x8},
      },
      {
          {"Client ID", "Client ID", I2, nullptr, {"Client_ID"}},
          {"Alternate Search", "Alternate (Alpha) Search", I2, nullptr, {"Alpha_Search", "Client_ID"}},
          {"AoP ClientID", "Lookup by AoP/ClientID", I2, nullptr, {"AOP", "Client_ID"}},
      }};
  return table;
}

// Fields of the journal. Only Desc and Client_ID are mirrored; the entry type is not, which is why
// VLTimerFileObj::newRecord sets it itself. Type/Client must remain the fourth index, since the
// search for a client's B entry and the synchronisation walk select it by number.
const VLLayoutTable& vlTimerLayout() {
  // The conditions follow the status rule of VLTimerFileObj. A phone entry with Fee_SeqNo 0 gets
  // status U and stands in the index "Status" but not in "Internal_2"; once Fee_SeqNo is 12 its
  // status becomes P and it moves from the first to the second. "Timer Only" accepts the same
  // three types as isTimerType, so a new timed type has to be added in both places.
  static const VLLayoutTable table{
      {
          {"Record_Type", "Record Type", FT_ALPHA, 2, R | U | CC | S, 0, 0, "N", nullptr, nullptr, "B|E|N|P|R|T"},
          {"Date", "Date", FT_DATE, 0, A | S},
          {"Time", "Time", FT_TIME, 0, S},
          {"Duration", "Duration", FT_ALPHA, 12, 0x20000 | S},
          {"Status", "Status", FT_ALPHA, 2, U | 0x20000 | S},
          {"Desc", "Description", FT_MEMO, 45001, M | A | C | 0x8 | S},
          {"Client_ID", "Client ID", FT_CLIENT_ID, 0, M | S},
          {"Related_Party", "Related Party", FT_RELATED_PARTY, 0, S, LU_RELPTY},
          {"User_ID", "User ID", FT_USER, 0, A | S, LU_USER},
          {"Sent_Received", "Sent/Received", FT_ALPHA, 2},
          {"To_From", "To/From", FT_EMAIL, 45001, A},
          {"Subject", "Subject", FT_ALPHA, 61, C | S},
          {"Spoke_With", "Spoke With", FT_BOOLEAN, 0, 0x2000 | S},
          {"Returned_Call", "Returned Call", FT_BOOLEAN, 0, 0x2000 | S},
          {"Left_Message", "Left Message", FT_BOOLEAN, 0, 0x2000 | S},
          {"Voice_Message", "Voice Message", FT_BOOLEAN, 0, 0x2000 | S},
          {"User_Updating", "User Updating", FT_USER, 0, K | U | S, LU_USER},
          {"First_Date", "First Date", FT_DATE, 0, 0x20000 | S},
          {"Last_Date", "Last Date", FT_DATE, 0, 0x20000 | S},
          {"First_Time", "First Time", FT_TIME, 0, 0x20000 | S},
          {"Last_Time", "Last Time", FT_TIME, 0, 0x20000 | S},
          {"Date_Time", "Duration", FT_TIME_SPAN, 10001, S},
          {"Fee_SeqNo", "Fee SeqNo", FT_LONG, 0, K | U | S},
          {"Research_URL", "Research URL", FT_WEB_PAGE, 1024, S},
          {"Research_File", "Research File", FT_FILE, 261, S},
          {"Email_Body", "E-mail Body", FT_HTML_EDIT, 0, C | 0x20000 | S},
          {"Email_Attachments", "E-mail Attachments", FT_ARCHIVE_EDIT, 0, S},
          {"Email_To", "To", FT_EMAIL, 45001, S},
          {"Email_From", "From", FT_EMAIL, 101, S},
          {"Email_CC", "CC", FT_EMAIL, 45001, S},
          {"Email_BCC", "BCC", FT_EMAIL, 45001, S},
      },
      {
          {"Client_Date", "Client/Date Order", I2, nullptr, {"Client_ID", "Date", "Time", EO}},
          {"Client", "Client/Entry Order", I2, nullptr, {"Client_ID", EO}},
          {"Internal_1", "For Internal Use", D | I2 | I8, "strlen(User_Updating) > 0", {"User_Updating"}},
          {"Type/Client", "Type/Client", I2, nullptr, {"Record_Type", "Client_ID", EO}},
          {"Internal_2", "For Internal Use", D | I2 | I8, "Fee_SeqNo > 0", {"Fee_SeqNo"}},
          {"Timer Only", "For Visual Timer Display", I2 | I8,
           "strcmp(Record_Type, \"T\") == 0 || strcmp(Record_Type, \"P\") == 0 || strcmp(Record_Type, \"R\") == 0",
           {"User_ID", "Last_Date", EO}},
          {"Status", "Process Timer by Client/Date", D | I2 | I8, "strcmp(Status, \"U\") == 0",
           {"Status", "Client_ID", "Date", "Time"}},
          {"ClientType", "Client/Type/Date", 0, nullptr, {"Client_ID", "Record_Type", "Date", "Time", EO}},
      }};
  return table;
}

// Fields of the calendar. Rows with two names at the end point to a source: the first is a field
// of this table with a lookup file, the second a field of that file. "Calendar_Code" with
// "Priority" thus refers to Priority in the calendar code file, and Client_Name, which is not
// stored, refers to Name in the client file. Renaming a field in either of those files means
// changing these rows too.
const VLLayoutTable& vlCalLayout() {
  // Conditional indexes hold just the records that are still of interest. A record with Reminder1
  // and Reminder3 set and Complet_Dt 0 stands in two of the three reminder indexes, and entering a
  // completion date takes it out of both. Events and tasks have an index each, chosen by Type.
  // Several of these keys do not end in the entry order and need D, because two tasks of one user
  // can agree in every segment.
  static const VLLayoutTable table{
      {
          {"Due_Date", "Due Date", FT_DATE, 0, U | A | S},
          {"Complet_Dt", "Date Completed", FT_DATE, 0, A | S},
          {"Calendar_Code", "Calendar Code", FT_CALENDAR_CODE, 0, S, LU_CALCODE},
          {"Location", "Location", FT_MEMO, 129, S},
          {"Desc", "Description", FT_ALPHA, 129, 0x200 | C | A | S, 0, 0, nullptr, nullptr, nullptr, nullptr,
           "Calendar_Code", "Desc"},
          {"Comments", "Comments", FT_MEMO, 45001, C | 0x8 | S},
          {"Type", "Type", FT_ALPHA, 2, U | CC | 0x200 | R | S, 0, 0, "T", nullptr, nullptr, "E|T", "Calendar_Code",
           "Type"},
          {"Start_Time", "Time Start", FT_TIME, 0, U | A | S},
          {"End_Time", "Time End", FT_TIME, 0, U | A | S},
          {"GroupInfo", "Group Info", FT_MEMO, 1001, U | S},
          {"Client_ID", "Client ID", FT_CLIENT_ID, 0, S, LU_CLIENT},
          {"Related_Party", "Related Party", FT_RELATED_PARTY, 0, S, LU_RELPTY},
          {"User_ID", "User ID", FT_USER, 0, U | A | S, LU_USER},
          {"Priority", "Priority", FT_SHORT, 0, U | 0x200 | A | S, 0, 0, "5", "0", "9", nullptr, "Calendar_Code",
           "Priority"},
          {"Private", "Private", FT_BOOLEAN, 0, U | 0x2000 | 0x200 | A | S, 0, 0, nullptr, nullptr, nullptr, nullptr,
           "Calendar_Code", "Private"},
          {"AlarmSw", "Alarm Active", FT_BOOLEAN, 0, U | 0x200 | A | S, 0, 0, nullptr, nullptr, nullptr, nullptr,
           "Calendar_Code", "AlarmSw"},
          {"Alarm", "Alarm", FT_SHORT, 0, U | 0x200 | S, 0, 0, nullptr, "-9999", "9999", nullptr, "Calendar_Code",
           "Alarm"},
          {"Reminder1", "Reminder 1", FT_DATE, 0, U | S},
          {"Reminder2", "Reminder 2", FT_DATE, 0, U | S},
          {"Reminder3", "Reminder 3", FT_DATE, 0, U | S},
          {"Client_Name", "Client Name", FT_ALPHA, 51, V, 0, 0, nullptr, nullptr, nullptr, nullptr, "Client_ID",
           "Name"},
          {"Rule", "Rule", FT_MEMO, 129, K | U | S},
          {"LinkNo", "Link Number", FT_LONG, 0, K | U | S},
          {"IntegID", "Integration ID", FT_MEMO, 200, K | U | S},
          {"Pri_Key_Date_SeqNo", "Pri Key Date SeqNo", FT_LONG, 0, K | U | S},
          {"Sec_Key_Date_SeqNo", "Sec Key Date SeqNo", FT_LONG, 0, K | U | S},
          {"Root_SeqNo", "Root SeqNo", FT_LONG, 0, K | U | S},
          {"Orig_Template_SeqNo", "Orig Template SeqNo", FT_LONG, 0, K | U | S},
          {"Fee_SeqNo", "Fee SeqNo", FT_LONG, 0, K | U | S},
          {"Status", "Status", FT_ALPHA, 2, U | 0x20000 | S},
          {"CLActive", "CLActive", FT_BOOLEAN, 0, K | U | S},
          {"CLMisc", "CLMisc", FT_MEMO, 129, K | U | S},
          {"PlanVars", "PlanVars", FT_MEMO, 45001, K | U | S},
      },
      {
          {"Client (Due Date)", "Client/Due Date/Start Time", I2, nullptr,
           {"Client_ID", "Due_Date", "Start_Time", EO}},
          {"Due Date", "All Records by Due Date/Start Time", I2, nullptr, {"Due_Date", "Start_Time", EO}},
          {"Client (Entry Order)", "For Document Assembly", I2, nullptr, {"Client_ID", EO}},
          {"Events Only", "Events Only - User/Due Date", I2 | I8, "strcmp(Type, \"E\") == 0",
           {"User_ID", "Due_Date", "Start_Time", EO}},
          {"Tasks Only", "Tasks Only - User/Completion Date", D | I2 | I8, "strcmp(Type, \"T\") == 0",
           {"User_ID", "Complet_Dt", "Due_Date", "Priority"}},
          {"Root Seq No", "For Internal Use", I2 | I8, "Root_SeqNo > 0", {"Root_SeqNo", EO}},
          {"Key Date Seq No", "For Internal Use", D | I2 | I8, "Pri_Key_Date_SeqNo > 0", {"Pri_Key_Date_SeqNo"}},
          {"Link Number", "For Internal Use", D | I2 | I8, "LinkNo > 0", {"LinkNo"}},
          {"Reminder 1", "For Internal Use", D | I2 | I8, "Reminder1 > 0 && Complet_Dt == 0",
           {"Type", "User_ID", "Reminder1", "Start_Time"}},
          {"Reminder 2", "For Internal Use", D | I2 | I8, "Reminder2 > 0 && Complet_Dt == 0",
           {"Type", "User_ID", "Reminder2", "Start_Time"}},
          {"Reminder 3", "For Internal Use", D | I2 | I8, "Reminder3 > 0 && Complet_Dt == 0",
           {"Type", "User_ID", "Reminder3", "Start_Time"}},
          {"Alarm Index", "For Internal Use", D | I2 | I8, "AlarmSw != 0 && Due_Date > 0",
           {"User_ID", "Due_Date", "Start_Time", "Alarm"}},
          {"VavivEre Plans", "For Internal Use", D | I2 | I8, "Root_SeqNo > 0 && CLActive != 0",
           {"Root_SeqNo", "Due_Date"}},
      }};
  return table;
}

// Fields of the document history. No row has M, so nothing here is mirrored. The date and user
// indexes need D because their keys do not identify a document: two documents made for one client
// on the same day share the key of "Date Generated". The two name-only fields have their own
// indexes, also with D, as one document name can occur in many records.
const VLLayoutTable& vlDocHistLayout() {
  static const VLLayoutTable table{
      {
          {"Client_ID", "Client ID", FT_CLIENT_ID, 0, U | R | S, LU_CLIENT},
          {"Date", "Date Generated", FT_DATE, 0, S},
          {"Resp", "Responsible", FT_USER, 0, S, LU_USER},
          {"User_ID", "Performed By", FT_USER, 0, S, LU_USER},
          {"To_Whom", "To Whom Directed", FT_ALPHA, 41, C | S},
          {"Desc", "Description", FT_ALPHA, 129, C | 0x8 | S},
          {"Location", "Location", FT_ALPHA, 21, S},
          {"Coded_Doc", "Coded Doc Name", FT_FILE, 260, S},
          {"Assemb_Doc", "Assembled Doc Name", FT_FILE, 260, S},
          {"Comments", "Comments", FT_MEMO, 45001, C | 0x8 | S},
          {"Coded_Name_Only", "Coded Doc Name Only", FT_ALPHA, 32, K | S},
          {"Assemb_Name_Only", "Assembled Doc Name Only", FT_ALPHA, 32, K | S},
      },
      {
          {"Client", "Client/Entry Order", I2, nullptr, {"Client_ID", EO}},
          {"Coded Name Only", "For Internal Use", D | I2, nullptr, {"Coded_Name_Only"}},
          {"Assembled Name Only", "For Internal Use", D | I2, nullptr, {"Assemb_Name_Only"}},
          {"Date Generated", "Date Generated", D, nullptr, {"Date", "Client_ID"}},
          {"Performed By", "Performed By", D, nullptr, {"User_ID", "Date"}},
          {"Responsible", "Responsible", D, nullptr, {"Resp", "Date"}},
      }};
  return table;
}

namespace {

// The seven indexes the fee and cost layouts share.
std::vector<VLIndexRow> transactionIndexes() {
  // Returns a new vector for each table, so the fee and cost layouts hold separate copies. Every
  // segment named here must exist in both tables, and a field removed or renamed in one of them
  // breaks the shared rows for that file. The previous-time layouts inherit the same indexes
  // through previousLayout.
  return {
      {"Client/Seq", "Client/Entry Order", I2, nullptr, {"Client_ID", EO}},
      {"Arch/Mirror/SeqNo", "For Internal Use", I2, nullptr, {"Archived", "Mirror_Seq_No", EO}},
      {"Arch/SeqNo", "For Internal Use", I2, nullptr, {"Archived", EO}},
      {"QBTxnID", "QuickBooks TxnID", D | I2, nullptr, {"QBTxnID"}},
      {"Tcode", "For Internal Use", D | I2, nullptr, {"Tcode"}},
      {"Activity", "For Internal Use", D | I2, nullptr, {"Activity"}},
      {"Tkpr/Date", "Timekeeper/Date", D, nullptr, {"Timekeeper", "Date"}},
  };
}

}  // namespace

// Fields of the fee file. Client_ID must stay the first row, because previousLayout keeps the
// mirror flag for row 0 alone. Four rows are not mirrored: Archived, Stmt_Date, Stmt_Num and
// Mirror_Seq_No. Hours and Worked_Hours run from -999.99 to 9999.99, so -1.50 is within range,
// while Rate has the lower limit 0.00 and no upper one.
const VLLayoutTable& vlFeeLayout() {
  static const VLLayoutTable table{
      {
          {"Client_ID", "Client ID", FT_CLIENT_ID, 0, R | M | U | S, LU_CLIENT},
          {"Timekeeper", "Timekeeper Number", FT_TIMEKEEPER, 0, R | M | U | S, LU_TKPR},
          {"Category", "Category", FT_CATEGORY, 0, R | M | U | S, LU_CAT},
          {"Date", "Date", FT_DATE, 0, R | A | M | U | S},
          {"Tcode", "Tcode", FT_TCODE, 0, R | M | U | S, LU_TCODE},
          {"Phase_Task", "Phase/Task", FT_TASK_CODE, 0, M | U | S, LU_TASK},
          {"Activity", "Activity", FT_TASK_CODE, 0, M | U | S, LU_TASK},
          {"Bill_Code", "Bill Code", FT_SHORT, 0, M | U | S},
          {"Hold", "Status", FT_CHARACTER, 0, M | 0x20000 | S},
          {"Rate", "Rate", FT_NUMBER, 0, M | U | S, 0, 2, nullptr, "0.00"},
          {"Hours", "Hours", FT_NUMBER, 0, A | M | U | S, 0, 2, nullptr, "-999.99", "9999.99"},
          {"Amount", "Amount", FT_MONEY, 0, A | M | U | S},
          {"Description", "Description", FT_MEMO, 5001, A | M | U | S | 0x8 | C},
          {"Archived", "Archived Transaction", FT_BOOLEAN, 0, U | 0x20000 | S},
          {"Stmt_Date", "Statement Date", FT_DATE, 0, U | 0x20000 | S},
          {"Stmt_Num", "Statement Number", FT_LONG, 0, U | 0x20000 | S},
          {"Worked_Hours", "Hours Worked", FT_NUMBER, 0, A | M | U | S, 0, 2, nullptr, "-999.99", "9999.99"},
          {"Mirror_Seq_No", "Mirror Seq No", FT_LONG, 0, K | U | S},
          {"QBEditSeq", "QB Edit Sequence", FT_ALPHA, 40, M | K | S},
          {"QBTxnID", "QB Trans ID", FT_ALPHA, 40, M | K | S},
          {"User_ID", "User ID", FT_USER, 0, M | 0x20000 | S, LU_USER},
          {"Create_Date", "Creation Date", FT_DATE, 0, M | 0x20000 | S},
          {"Create_Time", "Creation Time", FT_TIME, 0, M | 0x20000 | S},
      },
      transactionIndexes()};
  return table;
}

// Fields of the cost file, close to the fee file but not interchangeable with it. Timekeeper is
// not required here, there is no Category and there are no hours, and Rate has three decimals
// where the fee file has two. Activity keeps its field name under the title "Expense ID", so the
// shared index on it works for both files. The same four rows as in the fee file are left out of
// the mirror, and Client_ID must again come first.
const VLLayoutTable& vlCostLayout() {
  static const VLLayoutTable table{
      {
          {"Client_ID", "Client ID", FT_CLIENT_ID, 0, R | M | U | S, LU_CLIENT},
          {"Timekeeper", "Timekeeper Number", FT_TIMEKEEPER, 0, M | U | S, LU_TKPR},
          {"Date", "Date", FT_DATE, 0, R | A | M | U | S},
          {"Tcode", "Tcode", FT_TCODE, 0, R | M | U | S, LU_TCODE},
          {"Phase_Task", "Phase/Task", FT_TASK_CODE, 0, M | U | S, LU_TASK},
          {"Activity", "Expense ID", FT_TASK_CODE, 0, M | U | S, LU_TASK},
          {"Bill_Code", "Bill Code", FT_SHORT, 0, M | U | S},
          {"Hold", "Status", FT_CHARACTER, 0, M | 0x20000 | S},
          {"Amount", "Amount", FT_MONEY, 0, A | M | U | S},
          {"Description", "Description", FT_MEMO, 5001, A | M | U | S | 0x8 | C},
          {"Archived", "Archived Transaction", FT_BOOLEAN, 0, U | 0x20000 | S},
          {"Stmt_Date", "Statement Date", FT_DATE, 0, U | 0x20000 | S},
          {"Stmt_Num", "Statement Number", FT_LONG, 0, U | 0x20000 | S},
          {"Units", "Units", FT_NUMBER, 0, M | U | S, 0, 2},
          {"Rate", "Rate", FT_NUMBER, 0, M | U | S, 0, 3},
          {"Mirror_Seq_No", "Mirror Seq No", FT_LONG, 0, K | U | S},
          {"QBEditSeq", "QB Edit Sequence", FT_ALPHA, 40, M | K | S},
          {"QBTxnID", "QB Trans ID", FT_ALPHA, 40, M | K | S},
          {"QBVendor", "QuickBooks Vendor", FT_ALPHA, 42, M | S},
          {"QBAcct", "QuickBooks DB Acct", FT_ALPHA, 32, M | S},
          {"User_ID", "User ID", FT_USER, 0, M | 0x20000 | S, LU_USER},
          {"Create_Date", "Creation Date", FT_DATE, 0, M | 0x20000 | S},
          {"Create_Time", "Creation Time", FT_TIME, 0, M | 0x20000 | S},
      },
      transactionIndexes()};
  return table;
}

// Fields of the related parties. Its one index has no D, so a key can stand for one party only.
// The categories a party belongs to are also kept as rows of the link file, which stores the
// party's key as text; a changed RP_Key therefore concerns the link rows as well.
const VLLayoutTable& vlRelPtyLayout() {
  static const VLLayoutTable table{
      {
          {"RP_Key", "Related Party", FT_RELATED_PARTY, 0, R | U | S, LU_RELPTY},
          {"RP_Cat", "Related Party Category", FT_RPCAT, 200, S},
          {"Name", "Full Name", FT_ALPHA, 51, A | C | 0x100000 | S},
          {"Organization", "Organization", FT_ALPHA, 51, C | 0x100000 | S},
          {"Addr1", "Address 1", FT_ALPHA, 36, A | S},
          {"Addr2", "Address 2", FT_ALPHA, 36, A | S},
          {"Addr3", "Address 3", FT_ALPHA, 36, A | S},
          {"City", "City", FT_ALPHA, 21, A | S},
          {"State", "State", FT_ALPHA, 4, A | S},
          {"Zip", "Zip", FT_ALPHA, 11, A | S},
          {"County", "County", FT_ALPHA, 21, A | S},
          {"Work_Phone", "Work Phone", FT_PHONE, 26, A | C | 0x100000},
          {"Work_Phone_Ext", "Work Phone ext", FT_ALPHA, 6, A},
          {"Home_Phone", "Home Phone", FT_PHONE, 26, A | C | 0x100000},
          {"Fax_Phone", "Fax Phone", FT_PHONE, 26, A | C | 0x100000},
          {"Cell_Phone", "Cell Phone", FT_PHONE, 26, A | C | 0x100000},
          {"Email_Address", "E-mail Address", FT_EMAIL, 45001, A | C | 0x100000},
          {"Web_Page", "Web Page", FT_WEB_PAGE, 1024, A},
          {"Salutation", "Salutation", FT_ALPHA, 21, 0x1000 | 0x400, 0, 0, nullptr, nullptr, nullptr,
           "Dr.|Miss|Mr.|Mrs.|Ms.|Prof."},
          {"First_Name", "First Name", FT_ALPHA, 21, C | 0x100000},
          {"Last_Name", "Last Name", FT_ALPHA, 31, C | 0x100000},
          {"RP_Photo", "RP Photo", FT_FILE, 261, S},
          {"Contact_1", "Contact Name", FT_ALPHA, 26, A | C | 0x100000},
          {"Contact_2", "Secondary Contact Name", FT_ALPHA, 26, A | C | 0x100000},
          {"First_Date", "First Contact Date", FT_DATE, 0, A},
          {"Last_Date", "Last Contact Date", FT_DATE, 0, A},
          {"Reg_No", "Registration Number", FT_ALPHA, 16, A},
          {"Specialty", "Specialty", FT_ALPHA, 51, A | C},
          {"Background", "General Background", FT_ALPHA, 61, A},
          {"Comments", "Comments", FT_MEMO, 45001, A | C | 0x8},
          {"Alt1_Location", "Alt1 Location", FT_ALPHA, 13, A | 0x1000 | 0x400, 0, 0, nullptr, nullptr, nullptr,
           "Home|Vacation|Work"},
          {"Alt1_Address", "Alt1 Address", FT_MEMO, 45001, A},
          {"Alt1_City", "Alt1 City", FT_ALPHA, 21, A},
          {"Alt1_State", "Alt1 State", FT_ALPHA, 4, A},
          {"Alt1_Zip", "Alt1 Zip", FT_ALPHA, 11, A},
          {"Alt2_Location", "Alt2 Location", FT_ALPHA, 13, A | 0x1000 | 0x400, 0, 0, nullptr, nullptr, nullptr,
           "Home|Vacation|Work"},
          {"Alt2_Address", "Alt2 Address", FT_MEMO, 45001, A},
          {"Alt2_City", "Alt2 City", FT_ALPHA, 21, A},
          {"Alt2_State", "Alt2 State", FT_ALPHA, 4, A},
          {"Alt2_Zip", "Alt2 Zip", FT_ALPHA, 11, A},
      },
      {
          {"RelPty Key", "Related Party Key", I2 | I4, nullptr, {"RP_Key"}},
      }};
  return table;
}

// Fields of the calendar codes. Desc, Type, Priority, Private, AlarmSw and Alarm are named as
// source fields by the calendar layout, so their names have to agree with it. The defaults agree
// too: type "T" and priority "5" in both tables, with the same limits of 0 to 9 for the priority
// and -9999 to 9999 for the alarm.
const VLLayoutTable& vlCalRefLayout() {
  static const VLLayoutTable table{
      {
          {"Cal_Code", "Calendar Code", FT_CALENDAR_CODE, 0, U | R | S, LU_CALCODE},
          {"Desc", "Description", FT_ALPHA, 129, 0x8 | S},
          {"Type", "Type", FT_ALPHA, 2, U | CC | R | S, 0, 0, "T", nullptr, nullptr, "E|T"},
          {"Txt_Color", "Text Color", FT_LONG, 0, U | S},
          {"Bk_Color", "Background Color", FT_LONG, 0, K | U | S},
          {"Priority", "Priority", FT_SHORT, 0, U | S, 0, 0, "5", "0", "9"},
          {"Private", "Private", FT_BOOLEAN, 0, U | 0x2000 | S},
          {"AlarmSw", "Alarm Active", FT_BOOLEAN, 0, U | S},
          {"Alarm", "Alarm", FT_SHORT, 0, U | S, 0, 0, nullptr, "-9999", "9999"},
          {"Disable_Dnd", "Disable Drag and Drop", FT_BOOLEAN, 0, 0x2000 | S},
          {"Tcode", "Tcode Number", FT_TCODE, 0, S, LU_TCODE},
          {"Amount", "Amount", FT_MONEY, 0, S, 0, 0, "0.00"},
      },
      {
          {"Calendar Code", "Calendar Code", I2, nullptr, {"Cal_Code"}},
          {"Type", "Event/Task", D, nullptr, {"Type", "Cal_Code"}},
      }};
  return table;
}

// Fields of the timekeepers, all of them mirrored. The indexes by initials and by name end in the
// number, so two timekeepers may share initials or a name: "AB" with number 3 and "AB" with number
// 7 are different keys. Empl names this very file as its lookup.
const VLLayoutTable& vlTkprLayout() {
  static const VLLayoutTable table{
      {
          {"Empl", "Tkpr Number", FT_TIMEKEEPER, 0, R | M | U | S, LU_TKPR},
          {"Name", "Name", FT_ALPHA, 36, M | S},
          {"Initials", "Init", FT_ALPHA, 4, M | 0x20 | S},
          {"Rate1", "Rate 1", FT_NUMBER, 0, M | S, 0, 2, "0.00", "0.00", "9999.99"},
      },
      {
          {"Tmkpr Num", "Timekeeper Number", I2, nullptr, {"Empl"}},
          {"Inits/Tmkpr Num", "Timekeeper Initials", I2, nullptr, {"Initials", "Empl"}},
          {"Name", "Name", I2, nullptr, {"Name", "Empl"}},
      }};
  return table;
}

// Fields of the categories, all mirrored. The number is unique through the first index; the second
// adds it to the description, so equal descriptions are possible and sort by number.
const VLLayoutTable& vlCatLayout() {
  static const VLLayoutTable table{
      {
          {"Category_Number", "Category Number", FT_CATEGORY, 0, R | M | U | S, LU_CAT},
          {"Description", "Desc", FT_ALPHA, 31, M | S},
          {"Code_Set", "Task Code Set", FT_ALPHA, 4, M | 0x20 | S},
      },
      {
          {"Cat Num", "Category Number", I2, nullptr, {"Category_Number"}},
          {"Desc", "Desc", I2, nullptr, {"Description", "Category_Number"}},
      }};
  return table;
}

// Fields of the transaction codes, all mirrored, including the rows with K. The value list of
// Exp_Adv_Fee_Type ends in a bar and a space, which makes a blank an allowed fourth value beside
// F, E and A; trimming that text would change the accepted values. A code without an alpha code
// still gets its own key in the second index, because Tcode is the last segment.
const VLLayoutTable& vlTcodeLayout() {
  static const VLLayoutTable table{
      {
          {"Tcode", "Tcode Number", FT_TCODE, 0, R | M | U | S, LU_TCODE},
          {"Alpha_Code", "Alpha Code", FT_ALPHA, 4, M | 0x20 | S},
          {"Tcode_Type", "Tcode Type", FT_SHORT, 0, M | S},
          {"Rate", "Rate", FT_NUMBER, 0, M | S, 0, 3, "0.00"},
          {"Amount", "Amount", FT_MONEY, 0, M | S, 0, 0, "0.00"},
          {"Exp_Adv_Fee_Type", "Exp/Adv/Fee Type", FT_ALPHA, 2, M | U | 0x400 | 0x800 | S, 0, 0, "F", nullptr, nullptr,
           "F|E|A| "},
          {"Bill_Code", "Bill Code", FT_SHORT, 0, M | S},
          {"QB_INTEGRATION", "Integrate with QuickBooks", FT_BOOLEAN, 0, M | 0x2000 | S},
          {"QB_DB_ACCT", "QuickBooks Debit Acct", FT_ALPHA, 32, M | S},
          {"QB_CR_ACCT", "QuickBooks Credit Acct", FT_ALPHA, 32, M | S},
          {"KLD_INTEGRATION", "KLD Integration", FT_BOOLEAN, 0, M | K | 0x2000 | S},
          {"KLD_DEBIT_ACCT", "KLD Debit Acct", FT_KLD_ACCOUNT, 0, M | K | S},
          {"KLD_CREDIT_ACCT", "KLD Credit Acct", FT_KLD_ACCOUNT, 0, M | K | S},
          {"KLD_DEBIT_JOURNAL", "KLD Debit Journal", FT_SHORT, 0, M | K | S},
          {"KLD_CREDIT_JOURNAL", "KLD Credit Journal", FT_SHORT, 0, M | K | S},
          {"Hours", "Hours", FT_NUMBER, 0, A | M | K | U | S, 0, 2, nullptr, "-999.99", "9999.99"},
          {"Desc", "Description", FT_MEMO, 5001, M | S},
      },
      {
          {"Tcode Num", "Tcode Number", I2, nullptr, {"Tcode"}},
          {"Alpha/Tcode Num", "Alpha Tcode", I2, nullptr, {"Alpha_Code", "Tcode"}},
      }};
  return table;
}

// Fields of the task codes, all mirrored. Phase_Task and Activity in both the fee and the cost
// file look up this one file, so its IDs serve for phases, activities and expenses alike.
// Tcode_Translation starts as "1" and is looked up in the transaction code file.
const VLLayoutTable& vlTaskCodeLayout() {
  static const VLLayoutTable table{
      {
          {"Phase_Activity_ID", "Phase Activity Id", FT_TASK_CODE, 0, R | M | U | S, LU_TASK},
          {"Description", "Description", FT_ALPHA, 71, M | S},
          {"Tcode_Translation", "Tcode", FT_TCODE, 0, M | S, LU_TCODE, 0, "1"},
      },
      {
          {"Task ID", "Task ID", I2, nullptr, {"Phase_Activity_ID"}},
      }};
  return table;
}

// Fields of the locations, both mirrored. The ID row states its length of 9 here, while the client
// file's Location row, of the same type, gives 0.
const VLLayoutTable& vlLocLayout() {
  static const VLLayoutTable table{
      {
          {"Location_ID", "Location ID", FT_LOCATION, 9, R | M | U | S, LU_LOC},
          {"Description", "Description", FT_ALPHA, 41, M | S},
      },
      {
          {"Location ID", "Location ID", I2, nullptr, {"Location_ID"}},
      }};
  return table;
}

// Fields of the text macros, both mirrored: a short unique ID of length 11 and the text that
// belongs to it.
const VLLayoutTable& vlTextMacroLayout() {
  static const VLLayoutTable table{
      {
          {"Macro_Text", "Macro Text", FT_MACROID, 11, R | M | U | S, LU_MACRO},
          {"Full_Text", "Full Text", FT_MEMO, 1024, M | S},
      },
      {
          {"Macro", "Macro ID", I2, nullptr, {"Macro_Text"}},
      }};
  return table;
}

// Pairs of a client and a user. The two indexes hold the same pair in either order, one to find
// the users of a client, the other the clients of a user. Neither has D, so a pair can be stored
// once; the same client with a second user is a different key. User_ID is the one field in these
// layouts with FLD_SCRAMBLED.
const VLLayoutTable& vlSecCaseLayout() {
  static const VLLayoutTable table{
      {
          {"Client_ID", "Client ID", FT_CLIENT_ID, 0, R | M | U | S, LU_CLIENT},
          {"User_ID", "User ID", FT_USER, 0, R | M | U | FLD_SCRAMBLED | S, LU_USER},
      },
      {
          {"Client_User", "For Internal Use", I2, nullptr, {"Client_ID", "User_ID"}},
          {"User_Client", "For Internal Use", I2, nullptr, {"User_ID", "Client_ID"}},
      }};
  return table;
}

// Pairs of a category and a related party, with no flags on either field. Cat_Key admits each pair
// once. Key_Only needs D, because a party in two categories has two rows with the same RP_Key.
const VLLayoutTable& vlRPLinkLayout() {
  static const VLLayoutTable table{
      {
          {"RP_Cat", "RP Cat", FT_ALPHA, 26},
          {"RP_Key", "RP Key", FT_ALPHA, 51},
      },
      {
          {"Cat_Key", "For Internal Use", I2 | I4, nullptr, {"RP_Cat", "RP_Key"}},
          {"Key_Only", "For Internal Use", D | I2 | I4, nullptr, {"RP_Key"}},
      }};
  return table;
}

// Records where a related party is used: client, area, file, field and record number. Both indexes
// contain all six fields, so a use is stored once. They differ in the order of the first two
// segments: the first finds the uses of a party, the second the parties used for a client.
const VLLayoutTable& vlRPXrefLayout() {
  static const VLLayoutTable table{
      {
          {"RP_Seq_No", nullptr, FT_LONG},
          {"Client_ID", nullptr, FT_ALPHA, 13},
          {"AOP_ID", nullptr, FT_AOP_ID},
          {"File_ID", nullptr, FT_ALPHA, 9},
          {"Field_No", nullptr, FT_SHORT},
          {"File_Seq_No", nullptr, FT_LONG},
      },
      {
          {"XRef_Key", "For Internal Use", I2, nullptr,
           {"RP_Seq_No", "Client_ID", "AOP_ID", "File_ID", "Field_No", "File_Seq_No"}},
          {"XRef_ClientID_Key", "For Internal Use", I2, nullptr,
           {"Client_ID", "RP_Seq_No", "AOP_ID", "File_ID", "Field_No", "File_Seq_No"}},
      }};
  return table;
}

// Fields of the messages. The index Message_ID adds Owner and Direction and has no D, so a message
// can be stored once per owner and direction: a message from a user to the same user fits as two
// records that differ in Direction. Where Deleted follows Owner in a key, the undeleted messages
// of an owner lie together and can be read as one range.
const VLLayoutTable& vlIMLayout() {
  static const VLLayoutTable table{
      {
          {"Urgent", "Urgent", FT_BOOLEAN, 0, 0x2000 | S},
          {"Status", "Status", FT_LONG, 0, S},
          {"Read", "Read", FT_BOOLEAN, 0, K | 0x2000 | S},
          {"Deleted", "Deleted", FT_BOOLEAN, 0, K | 0x2000 | S},
          {"Forwarded", "Forwarded", FT_BOOLEAN, 0, K | 0x2000 | S},
          {"Replied", "Replied", FT_BOOLEAN, 0, K | 0x2000 | S},
          {"Link_SeqNo", "Link SeqNo", FT_LONG, 0, S},
          {"Link_Aop", "Link Aop", FT_ALPHA, 9, K | S},
          {"Link_File", "Link File", FT_ALPHA, 9, K | S},
          {"Journal_SeqNo", "Journal SeqNo", FT_LONG, 0, S},
          {"Cal_SeqNo", "Cal SeqNo", FT_LONG, 0, S},
          {"Fee_SeqNo", "Fee SeqNo", FT_LONG, 0, S},
          {"Date", "Date", FT_DATE, 0, R | S},
          {"Time", "Time", FT_TIME, 0, R | S},
          {"From", "From", FT_USER, 0, R | S, LU_USER},
          {"To_List", "To", FT_MEMO, 45001, R | S},
          {"Message", "Message", FT_MEMO, 45001, S},
          {"Direction", "Direction", FT_CHARACTER, 0, R | S},
          {"Owner", "Owner", FT_USER, 0, R | S, LU_USER},
          {"Message_ID", "Message ID", FT_LONG, 0, K | R | S},
          {"Source_ID", "Source ID", FT_LONG, 0, K | R | S},
      },
      {
          {"Admin: Owner", "Owner/Entry Order", I2, nullptr, {"Owner", EO}},
          {"Owner_Read_Direction", "Owner / Read / Direction / ID", I2, nullptr,
           {"Owner", "Read", "Direction", "Message_ID", EO}},
          {"Message_ID", "ID / Owner / Direction", I2, nullptr, {"Message_ID", "Owner", "Direction"}},
          {"Owner/Entry Order", "Owner/Deleted/Entry Order", I2, nullptr, {"Owner", "Deleted", EO}},
          {"Owner/Direction", "Owner/Deleted/Direction", I2, nullptr, {"Owner", "Deleted", "Direction", EO}},
          {"Owner/Read", "Owner/Deleted/Direction/Read", I2, nullptr, {"Owner", "Deleted", "Direction", "Read", EO}},
          {"Admin: Deleted", "Deleted/Entry Order", I2, nullptr, {"Deleted", EO}},
      }};
  return table;
}

// The smallest client-related layout: a client ID and an index by client and entry order.
// newVLListFileDef uses it for numbers outside its list unless the flags ask for a system lookup.
const VLLayoutTable& vlCaseRelLayout() {
  static const VLLayoutTable table{
      {
          {"Client_ID", "Client ID", FT_CLIENT_ID, 0, U | R | S, LU_CLIENT},
      },
      {
          {"Client ID", "Client/Entry Order", I2, nullptr, {"Client_ID", EO}},
      }};
  return table;
}

// Returned by value because the table differs per file. The number becomes the lookup of
// Lookup_ID, so the field looks up the very file it is stored in: for file 20 the row says lookup
// 20.
VLLayoutTable vlSysLULayout(int32_t fileNo) {
  return VLLayoutTable{{
                          {"Lookup_ID", "Lookup ID", FT_LOOKUP, 0, U | R | S, fileNo},
                      },
                      {
                          {"Lookup Id", "Lookup Id", I2, nullptr, {"Lookup_ID"}},
                      }};
}

// Derived from the live fee table, which is built first by the nested call if nobody has asked for
// it yet. A row added to the fee layout thus appears here too; if it uses a code type,
// previousLayout must also learn to convert it.
const VLLayoutTable& vlPrevTimeLayout() {
  static const VLLayoutTable table = previousLayout(vlFeeLayout());
  return table;
}

// As for the fee file. The conversions go by name, so the one for Category finds nothing in the
// cost table and has no effect.
const VLLayoutTable& vlPrevCostLayout() {
  static const VLLayoutTable table = previousLayout(vlCostLayout());
  return table;
}

// ---- definitions ----------------------------------------------------------------

VLFileDefObj::VLFileDefObj() {
  setHdrFlag(HDR_EXTENDED, true);
  setHdrFlag(HDR_USER_DEFINED, true);
}

// Takes the table and sets the description but adds no fields; the definition has none from the
// table until addFieldsIndexes runs.
VLTableFileDefObj::VLTableFileDefObj(const char* description, const VLLayoutTable& table) : table_(table) {
  setDescription(description);
}

void VLTableFileDefObj::addFieldsIndexes() {
  VR_TRACE("VLTableFileDefObj::addFieldsIndexes");
  addLayout(*this, table_);
}

VLCaseFileDefObj::VLCaseFileDefObj() : VLTableFileDefObj("Client", vlCaseLayout()) {}
VLTimerFileDefObj::VLTimerFileDefObj() : VLTableFileDefObj("Journal", vlTimerLayout()) {}
VLCalFileDefObj::VLCalFileDefObj() : VLTableFileDefObj("Calendar", vlCalLayout()) {}
VLDocHistFileDefObj::VLDocHistFileDefObj() : VLTableFileDefObj("Document Management", vlDocHistLayout()) {}
VLFeeFileDefObj::VLFeeFileDefObj() : VLTableFileDefObj("Fee", vlFeeLayout()) {}
VLCostFileDefObj::VLCostFileDefObj() : VLTableFileDefObj("Cost", vlCostLayout()) {}
VLRelPtyFileDefObj::VLRelPtyFileDefObj() : VLTableFileDefObj("Related Party", vlRelPtyLayout()) {}
VLCalRefFileDefObj::VLCalRefFileDefObj() : VLTableFileDefObj("Calendar Code", vlCalRefLayout()) {}
VLTkprFileDefObj::VLTkprFileDefObj() : VLTableFileDefObj("Timekeeper", vlTkprLayout()) {}
VLCatFileDefObj::VLCatFileDefObj() : VLTableFileDefObj("Category", vlCatLayout()) {}
VLTcodeFileDefObj::VLTcodeFileDefObj() : VLTableFileDefObj("Transaction Code", vlTcodeLayout()) {}
VLTaskCodeFileDefObj::VLTaskCodeFileDefObj() : VLTableFileDefObj("Task Code", vlTaskCodeLayout()) {}
VLLocFileDefObj::VLLocFileDefObj() : VLTableFileDefObj("Location", vlLocLayout()) {}
VLTextMacroFileDefObj::VLTextMacroFileDefObj() : VLTableFileDefObj("Text Macro", vlTextMacroLayout()) {}
VLSecCaseFileDefObj::VLSecCaseFileDefObj() : VLTableFileDefObj("Secure Client", vlSecCaseLayout()) {}
VLIMFileDefObj::VLIMFileDefObj() : VLTableFileDefObj("Instant Messaging", vlIMLayout()) {}
VLCaseRelFileDefObj::VLCaseRelFileDefObj() : VLTableFileDefObj("Client Related", vlCaseRelLayout()) {}
// Has the same description as the live fee definition, so the two cannot be told apart by that
// text; the difference lies in the table.
VLPrevTimeFileDefObj::VLPrevTimeFileDefObj() : VLTableFileDefObj("Fee", vlPrevTimeLayout()) {}
VLPrevCostFileDefObj::VLPrevCostFileDefObj() : VLTableFileDefObj("Cost", vlPrevCostLayout()) {}

// The number is kept because the layout is not made until addFieldsIndexes is called.
VLSysLUFileDefObj::VLSysLUFileDefObj(int32_t fileNo) : fileNo_(fileNo) { setDescription("System Loookup"); }

void VLSysLUFileDefObj::addFieldsIndexes() {
  VR_TRACE("VLSysLUFileDefObj::addFieldsIndexes");
  // The table is a temporary that lives until addLayout returns, which is long enough because
  // addLayout does not keep a reference to it.
  addLayout(*this, vlSysLULayout(fileNo_));
}

VLRPLinkFileDefObj::VLRPLinkFileDefObj() { setDescription("Rel. Party Category"); }

void VLRPLinkFileDefObj::addFieldsIndexes() {
  VR_TRACE("VLRPLinkFileDefObj::addFieldsIndexes");
  addLayout(*this, vlRPLinkLayout());
}

VLRPXrefFileDefObj::VLRPXrefFileDefObj() { setDescription("Related Party Cross Ref."); }

void VLRPXrefFileDefObj::addFieldsIndexes() {
  VR_TRACE("VLRPXrefFileDefObj::addFieldsIndexes");
  addLayout(*this, vlRPXrefLayout());
}

// Gives one of two definitions that live as long as the program, chosen by inFolder. Callers with
// the same argument get the same object, so a change made through the reference is seen by all of
// them, but not by users of the other one.
VLRPXrefFileDefObj& vlRPXrefFileDef(bool inFolder) {
  static VLRPXrefFileDefObj plain;
  static VLRPXrefFileDefObj folder;
  return inFolder ? folder : plain;
}

// Works like vlRPXrefFileDef, with its own pair of shared definitions. newVLListFileDef makes a
// separate object for file 15 and does not touch these.
VLRPLinkFileDefObj& vlRPLinkFileDef(bool inFolder) {
  static VLRPLinkFileDefObj plain;
  static VLRPLinkFileDefObj folder;
  return inFolder ? folder : plain;
}

// Makes a new definition for a file number and gives it to the caller. The numbers agree with the
// LU_ constants, so file 8 is the timekeeper file both here and in a lookup; changing one side
// alone would send lookups to another file. The result is not null for any number, as the default
// branch also creates an object. addFieldsIndexes is not called here.
std::unique_ptr<FileDefObj> newVLListFileDef(int flat, int32_t flags) {
  VR_TRACE("newVLListFileDef");
  std::unique_ptr<FileDefObj> def;
  switch (flat) {
    case 0: def = std::make_unique<VLCaseFileDefObj>(); break;
    case 1:
      def = std::make_unique<VLTimerFileDefObj>();
      // Set here and not in the definition's constructor, so a journal definition made directly
      // does not get this flag from it. Messages, file 17, are treated the same way.
      def->setHdrFlag(HDR_LARGE_FILE, true);
      break;
    case 2: def = std::make_unique<VLCalFileDefObj>(); break;
    case 3: def = std::make_unique<VLDocHistFileDefObj>(); break;
    case 4: def = std::make_unique<VLFeeFileDefObj>(); break;
    case 5: def = std::make_unique<VLCostFileDefObj>(); break;
    case 6: def = std::make_unique<VLRelPtyFileDefObj>(); break;
    case 7: def = std::make_unique<VLCalRefFileDefObj>(); break;
    case 8: def = std::make_unique<VLTkprFileDefObj>(); break;
    case 9: def = std::make_unique<VLCatFileDefObj>(); break;
    case 10: def = std::make_unique<VLTcodeFileDefObj>(); break;
    case 11: def = std::make_unique<VLTaskCodeFileDefObj>(); break;
    case 12: def = std::make_unique<VLLocFileDefObj>(); break;
    case 13: def = std::make_unique<VLTextMacroFileDefObj>(); break;
    case 14: def = std::make_unique<VLSecCaseFileDefObj>(); break;
    case 15: def = std::make_unique<VLRPLinkFileDefObj>(); break;
    // Its definition class comes from data/vraudit.h, so no layout in the tables above belongs to
    // this number.
    case 16: def = std::make_unique<AuditFileDefObj>(); break;
    case 17:
      def = std::make_unique<VLIMFileDefObj>();
      def->setHdrFlag(HDR_LARGE_FILE, true);
      break;
    default:
      // An exact comparison, not a bit test: flags 9 gives a system lookup that knows its own
      // number, while 8 or 11 gives the client-related definition. Flags have no influence on the
      // numbers 0 to 17.
      if (flags == 9) {
        def = std::make_unique<VLSysLUFileDefObj>(flat);
      } else {
        def = std::make_unique<VLCaseRelFileDefObj>();
      }
      break;
  }
  return def;
}

}  // namespace vr
