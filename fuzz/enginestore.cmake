# Opening and reading a data file of the storage core from arbitrary bytes.
# The storage sources are compiled into the target itself, so that the
# fuzzer's coverage and sanitizers cover the code under test (the vr_ctstore
# library of this build stays uninstrumented for everything else).
file(GLOB enginestore_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/store/*.cpp)
vr_fuzz(enginestore_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/enginestore_fuzz.cpp ${enginestore_fuzz_srcs}
  LIBS ${LMDB_LIBRARY} ZLIB::ZLIB Threads::Threads)
target_include_directories(enginestore_fuzz PRIVATE ${LMDB_INCLUDE_DIR})
