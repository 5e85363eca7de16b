#include "ui/lists/vrlistprefs.h"

namespace vr {

ListPreferences::ListPreferences() {
  SetToDefault();
  // A subclass's load is not reached from here (the object is still a
  // ListPreferences); its own constructor calls it when it has one.
  ListPreferences::load();
}

void ListPreferences::SetToDefault() {
  linesPerRow = 1;
  dividerLines = true;
  textColor = rgb(0, 0, 0);
  bkColor = rgb(255, 255, 255);
  altTextColor = rgb(0, 0, 0);
  altBkColor = rgb(240, 240, 240);
}

}  // namespace vr
