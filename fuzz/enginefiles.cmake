# Damaged index files and transaction journals of the storage core: a valid
# small pair is made once, then each input damages the index file or a
# journal beside the files before they are opened, searched and closed.
foreach(t engineindex_fuzz enginejournal_fuzz)
  vr_fuzz(${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp
    LIBS vr_ctstore)
  target_include_directories(${t} PRIVATE ${LMDB_INCLUDE_DIR})
endforeach()
