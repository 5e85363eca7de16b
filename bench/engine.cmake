# The engine through its call gate against SQLite on the same records: a
# plain program that prints both times, their ratio and peak memory for each
# path (run it by hand; it is no test). It loads libct827Sng.so and
# libct827Mul.so from its own folder, as the program does.
add_executable(engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp)
target_compile_options(engine_bench PRIVATE ${VR_WARNINGS})
target_include_directories(engine_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(engine_bench PRIVATE SQLite::SQLite3 ${CMAKE_DL_LIBS})
add_dependencies(engine_bench ct827Sng ct827Mul)
