#include "conversion/vrworkpairname.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

namespace vr {

bool isWorkPairName(const std::string& leaf, const std::string& base) {
  if (leaf.size() <= base.size() || strncasecmp(leaf.c_str(), base.c_str(), base.size()) != 0) return false;
  std::string tail = leaf.substr(base.size());
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto digits = [](const std::string& t, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
      if (std::isdigit(static_cast<unsigned char>(t[i])) == 0) return false;
    return true;
  };
  // The pair, its journals, the index's lock file and its claim, a
  // rebuild's work index with its lock file and journal, and the index a
  // rebuild keeps aside until the new one stands.
  for (const char* exact : {".dat", ".idx", ".dat.vjl", ".idx.vjl", ".idx-lock", ".idx-lock.making",
                            ".idx.rebuild", ".idx.rebuild-lock", ".idx.rebuild.vjl", ".idx.rebuild.old"})
    if (tail == exact) return true;
  // A transaction's commit record: "<file>.<16 hex digits>.vjm".
  for (const char* file : {".dat.", ".idx."}) {
    if (tail.size() == 5 + 16 + 4 && tail.compare(0, 5, file) == 0 && tail.compare(21, 4, ".vjm") == 0 &&
        std::all_of(tail.begin() + 5, tail.begin() + 21,
                    [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
      return true;
  }
  // A rebuild's run files: "<index>.rebuild.<n>.<k>" and its merges
  // "<index>.rebuild.m<k>.<n>[.<n>...]".
  const std::string runs = ".idx.rebuild.";
  if (tail.compare(0, runs.size(), runs) == 0) {
    size_t at = runs.size();
    if (at < tail.size() && tail[at] == 'm') ++at;
    size_t dots = 0;
    size_t from = at;
    for (size_t i = at; i <= tail.size(); ++i) {
      if (i == tail.size() || tail[i] == '.') {
        if (!digits(tail, from, i)) return false;
        ++dots;
        from = i + 1;
      }
    }
    return dots >= 2;
  }
  // The index's lock file while it is made: "<index>-lock.<machine>-<pid>-<n>".
  const std::string lockWork = ".idx-lock.";
  if (tail.compare(0, lockWork.size(), lockWork) == 0) {
    const size_t last = tail.rfind('-');
    const size_t pid = last == std::string::npos || last == 0 ? std::string::npos : tail.rfind('-', last - 1);
    return pid != std::string::npos && pid > lockWork.size() && digits(tail, pid + 1, last) &&
           digits(tail, last + 1, tail.size());
  }
  return false;
}

}  // namespace vr
