# Damaged index files and transaction journals of the storage core: a valid
# small pair is made once, then each input damages the index file or a
# journal beside the files before they are opened, searched and closed.
# As in enginestore.cmake, the storage sources are compiled into each target.
file(GLOB enginefiles_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/store/*.cpp)
foreach(t engineindex_fuzz enginejournal_fuzz)
  vr_fuzz(${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp ${enginefiles_fuzz_srcs}
    LIBS ${LMDB_LIBRARY} ZLIB::ZLIB Threads::Threads)
  target_include_directories(${t} PRIVATE ${LMDB_INCLUDE_DIR})
endforeach()
