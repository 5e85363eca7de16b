# The archive engine's -lh4- coder against zlib level 6 on data-file-like
# content.
add_executable(archive_bench ${CMAKE_CURRENT_LIST_DIR}/archive_bench.cpp)
target_compile_options(archive_bench PRIVATE ${VR_WARNINGS})
target_include_directories(archive_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(archive_bench PRIVATE vr_arqcore ZLIB::ZLIB benchmark::benchmark)
