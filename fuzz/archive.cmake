# The archive engine's decoder and archive reader, and the binary-field
# codec, on arbitrary bytes. The libraries of this build carry the fuzzer's
# coverage, so the harnesses link them as they are.
vr_fuzz(fuzz_lh4_decode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lh4_decode_archive_fuzz.cpp
  LIBS vr_backup vr_core vr_platform)
vr_fuzz(fuzz_archive_read
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive_read_fuzz.cpp
  LIBS vr_backup vr_core vr_platform)
vr_fuzz(fuzz_codec_decode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_decode_fuzz.cpp
  LIBS vr_core ZLIB::ZLIB)
