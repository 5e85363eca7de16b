/*
 * Keeps one process-wide list of pointers to registered resource rows and searches it from front
 * to back, with one mutex for adding and finding; among duplicates the row registered first wins.
 */
#include "platform/vrresource.h"

#include <mutex>
#include <vector>

#include "platform/vrpath.h"

namespace vr {

namespace {

struct Tables {
  std::mutex mu;
  std::vector<const EmbeddedResource*> entries;
};

Tables& tables() {
  static Tables t;  // built on first use, whatever the order of start-up
  return t;
}

}  // namespace

void registerResources(const EmbeddedResource* table, size_t count) {
  Tables& t = tables();
  std::lock_guard lock(t.mu);
  // Points at the caller's rows, so a pointer handed out earlier stays good when this vector
  // grows.
  for (size_t i = 0; i < count; ++i) t.entries.push_back(&table[i]);
}

const EmbeddedResource* findResource(uint32_t id, std::string_view type) {
  // Id 0 marks rows that have no id, so it must not match them.
  if (id == 0) return nullptr;
  Tables& t = tables();
  std::lock_guard lock(t.mu);
  for (const EmbeddedResource* r : t.entries) {
    if (r->id == id && sameNameNoCase(r->type, type)) return r;
  }
  return nullptr;
}

const EmbeddedResource* findResourceByName(std::string_view name, std::string_view type) {
  Tables& t = tables();
  std::lock_guard lock(t.mu);
  for (const EmbeddedResource* r : t.entries) {
    if (sameNameNoCase(r->name, name) && sameNameNoCase(r->type, type)) return r;
  }
  return nullptr;
}

}  // namespace vr
