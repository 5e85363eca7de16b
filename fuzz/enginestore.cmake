# Opening and reading a data file of the storage core from arbitrary bytes.
vr_fuzz(enginestore_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/enginestore_fuzz.cpp
  LIBS vr_ctstore)
target_include_directories(enginestore_fuzz PRIVATE ${LMDB_INCLUDE_DIR})
