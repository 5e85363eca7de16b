// Resources built into the program (CMake: vr_embed_resources), found by
// numeric id or by name, and by type, the way the program finds resources
// of its own module.
//
// The generated sources register their tables during start-up; lookups run
// afterwards and are thread-safe once main() has begun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vr {

struct EmbeddedResource {
  uint32_t id;                // 0: none (found by name only)
  const char* name;           // file name of the resource ("vrerror.xsl")
  const char* type;           // "XSL", "BITMAP", ...
  const unsigned char* data;  // the file's bytes, unchanged
  size_t size;
};

// Adds a table (static storage; not copied). Called by generated sources.
void registerResources(const EmbeddedResource* table, size_t count);

// The resource of id and type (type compared without regard to ASCII case),
// or null.
const EmbeddedResource* findResource(uint32_t id, std::string_view type);

// The resource of that name and type (both without regard to ASCII case), or
// null.
const EmbeddedResource* findResourceByName(std::string_view name, std::string_view type);

}  // namespace vr
