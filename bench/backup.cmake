# The whole backup (list pass to the final rename, headless) against
# "tar -cf - . | gzip -6" on a generated 500 MB data folder.
add_executable(backup_bench ${CMAKE_CURRENT_LIST_DIR}/backup_bench.cpp)
target_compile_options(backup_bench PRIVATE ${VR_WARNINGS})
target_include_directories(backup_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(backup_bench PRIVATE vr_bkrestore)
