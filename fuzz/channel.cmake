# The director channel's receiving side on arbitrary bytes: the frame
# splitter, the parse of every message type and the object read of a
# channel message.
vr_fuzz(channel_frame_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/channel_frame_fuzz.cpp
  LIBS vr_channel vr_backup vr_data vr_core)
