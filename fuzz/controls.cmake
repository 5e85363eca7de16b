# HTML to text of the edit-control library on arbitrary bytes.
vr_fuzz(fuzz_html_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/htmltext_fuzz.cpp
  LIBS vr_ctlcore vr_data vr_core vr_platform)

# RTF to VRX text of the rich-text field on arbitrary bytes.
vr_fuzz(fuzz_rtf_to_vrx
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtf_fuzz.cpp
  LIBS vr_ctlcore vr_data vr_core vr_platform)
