# HTML to text of the edit-control library on arbitrary bytes.
vr_fuzz(fuzz_html_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/htmltext_fuzz.cpp
  LIBS vr_ctlcore vr_data vr_core vr_platform)
