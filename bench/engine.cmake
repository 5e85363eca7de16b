# Storage core against SQLite on the same records: a plain program that
# prints both times and their ratio for each path (run it by hand; it is
# no test).
add_executable(engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp)
target_compile_options(engine_bench PRIVATE ${VR_WARNINGS})
target_include_directories(engine_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(engine_bench PRIVATE vr_ctstore SQLite::SQLite3)
