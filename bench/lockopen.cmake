# Read-only opens of an index by several processes at once where the file
# system makes no file without a name, against the same where it does: a
# plain program that prints both, their ratio and the opens refused (run it
# by hand; it is no test).
add_executable(lockopen_bench ${CMAKE_CURRENT_LIST_DIR}/lockopen_bench.cpp)
target_compile_options(lockopen_bench PRIVATE ${VR_WARNINGS})
target_include_directories(lockopen_bench PRIVATE ${CMAKE_SOURCE_DIR} ${LMDB_INCLUDE_DIR})
target_link_libraries(lockopen_bench PRIVATE vr_ctstore)
