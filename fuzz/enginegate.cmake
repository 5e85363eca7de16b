# The call gate's own parsers on arbitrary bytes: condition expressions of
# conditional indexes, and the file description and record schema stored
# in a data file (parsed alone, then through the gate's opens and reads).
vr_fuzz(enginecond_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/enginecond_fuzz.cpp
  LIBS vr_ctgate)
vr_fuzz(enginedesc_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/enginedesc_fuzz.cpp
  LIBS vr_ctgate)
target_include_directories(enginedesc_fuzz PRIVATE ${LMDB_INCLUDE_DIR})
