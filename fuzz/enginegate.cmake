# The call gate's own parsers on arbitrary bytes: condition expressions of
# conditional indexes, and the file description and record schema stored
# in a data file (parsed alone, then through the gate's opens and reads).
# The sources under test are compiled into each target so that libFuzzer
# sees their coverage.
set(VR_GATE_FUZZ_COND_SOURCES
  ${CMAKE_SOURCE_DIR}/engine/gate/ctcondexpr.cpp
  ${CMAKE_SOURCE_DIR}/engine/gate/ctschema.cpp)
vr_fuzz(enginecond_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/enginecond_fuzz.cpp ${VR_GATE_FUZZ_COND_SOURCES})

file(GLOB enginedesc_fuzz_store CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/store/*.cpp)
file(GLOB enginedesc_fuzz_gate CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/gate/*.cpp)
list(FILTER enginedesc_fuzz_gate EXCLUDE REGEX "ctexports\\.cpp$")
vr_fuzz(enginedesc_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/enginedesc_fuzz.cpp ${enginedesc_fuzz_gate} ${enginedesc_fuzz_store}
  LIBS ${LMDB_LIBRARY} ZLIB::ZLIB Threads::Threads)
target_include_directories(enginedesc_fuzz PRIVATE ${LMDB_INCLUDE_DIR})
