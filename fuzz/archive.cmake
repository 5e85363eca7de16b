# The archive engine's decoder and archive reader on arbitrary bytes. The
# engine's sources are compiled into each target so that libFuzzer sees
# their coverage.
set(VR_ARQ_FUZZ_SOURCES
  ${CMAKE_SOURCE_DIR}/backup/arqcoder.cpp
  ${CMAKE_SOURCE_DIR}/backup/arqcore.cpp
  ${CMAKE_SOURCE_DIR}/backup/arqarchive.cpp
  ${CMAKE_SOURCE_DIR}/backup/arqmatch.cpp)
vr_fuzz(fuzz_lh4_decode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lh4_decode_archive_fuzz.cpp ${VR_ARQ_FUZZ_SOURCES}
  LIBS vr_core vr_platform)
vr_fuzz(fuzz_archive_read
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive_read_fuzz.cpp ${VR_ARQ_FUZZ_SOURCES}
  LIBS vr_core vr_platform)
vr_fuzz(fuzz_codec_decode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_decode_fuzz.cpp ${CMAKE_SOURCE_DIR}/core/vrcodec.cpp
          ${CMAKE_SOURCE_DIR}/backup/arqcoder.cpp ${CMAKE_SOURCE_DIR}/backup/arqcore.cpp
  LIBS vr_core ZLIB::ZLIB)
