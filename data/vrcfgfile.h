// The data layer's flat file under the core's configuration file
// (core/vrcfg.h: CfgFile): shared, locked as a whole with the flat file's
// lock waits and reports.
#pragma once

namespace vr {

// Installs the opener of the configuration file's file; the program calls
// it at start-up, before it creates its configuration file.
void installCfgFileOpener();

}  // namespace vr
