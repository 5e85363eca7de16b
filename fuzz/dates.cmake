# The saved-formula file reader on arbitrary bytes.
vr_fuzz(fuzz_tempolink_read
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tempolink_read_fuzz.cpp
  LIBS vr_datecore vr_data vr_core)
