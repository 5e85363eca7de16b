// The search-index settings of case management: the update type of each of
// the three search indexes (folder "Search|Index Update Type": 0 kept up to
// date as records change, 2 switched off until the search-settings program
// rebuilds it), the dates of their last rebuilds and refreshes (folder
// "Search|Index Date", seconds since 1970, 0 none), loading them into the
// process-wide values and switching indexes off.
//
// Both folders live in scope 2 of the settings tree (the data folder's
// settings database). Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "casemgmt/vlconchk.h"
#include "sysconfig/vrautovar.h"
#include "sysconfig/vrreziex.h"
#include "sysconfig/vrsetwrap.h"

namespace vr {

inline constexpr const char* kSearchUpdateTypeFolder = "Search|Index Update Type";
inline constexpr const char* kSearchIndexDateFolder = "Search|Index Date";
inline constexpr int kSearchIndexOff = 2;

// The folder "Search|Index Date" with its five values bound to it. The
// variables go before the folder, which then writes back as its flags say.
class RebuildDates : public ReziExFolder {
 public:
  explicit RebuildDates(uint32_t folderFlags);
  ~RebuildDates() override = default;

  VrReziExWrap<int32_t, int32_t> coiRebuild;
  VrReziExWrap<int32_t, int32_t> emailRebuild;
  VrReziExWrap<int32_t, int32_t> emailRefresh;
  VrReziExWrap<int32_t, int32_t> linkedRebuild;
  VrReziExWrap<int32_t, int32_t> linkedRefresh;
};

// The folder "Search|Index Update Type" with its three values bound to it.
class SearchUpdateTypes : public ReziExFolder {
 public:
  explicit SearchUpdateTypes(uint32_t folderFlags);
  ~SearchUpdateTypes() override = default;

  VrReziExWrap<int32_t, int32_t> conflict;
  VrReziExWrap<int32_t, int32_t> emailAttachments;
  VrReziExWrap<int32_t, int32_t> linkedDocuments;
};

// Loads the stored update types into the process-wide values (only with
// case management installed). The first time in an installation the types
// are set from what exists: all 0 without the case-management client file;
// otherwise the conflict index 0 when "VLSYSTEM\COIMAIN.IDX" exists, else 2,
// and the e-mail and linked-documents indexes 2. Then reloads the exclusion
// list when one exists and its file changed.
void updateCOIGlobals();

// Switches the selected indexes off: their files under dataFolder deleted,
// their rebuild (and refresh) dates cleared and their update types set to 2
// in the settings (unless memoryOnly), and in the process-wide values.
// With message, and unless all three were off already, tells the user.
// Returns the process-wide types as they were before the call.
VLSearchUpdateTypes turnOffConflictCheck(bool memoryOnly, bool message, bool conflict, bool email, bool linked,
                                         const std::string& dataFolder);

}  // namespace vr
