// The ledger's client list of the status tables' folders: client "Main" in
// GL\ONE\ and client "Here" in the data folder, with their count.
#pragma once

#include <string>

#include "support/v14/v14data.h"

namespace vr::test {

inline void writeTwoClientList(const v14::Folder& f) {
  auto record = [](const std::string& name, const std::string& folder) {
    std::string r = name;
    r.resize(60, ' ');
    std::string d = folder;
    d.resize(60, ' ');
    return r + d + "YN01";
  };
  v14::writeFile(f, "k5client.dat", record("Main", "GL\\ONE\\") + record("Here", ""));
  v14::writeFile(f, "k5client.idx", "   2" + std::string(252, '\0'));
}

}  // namespace vr::test
