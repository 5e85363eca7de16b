# The conversion of a version-14 folder of at least 200 MB against a plain
# copy of its bytes (read, write, fdatasync): a plain program that prints both
# times and their ratio (run it by hand; it is no test). It loads the engine
# libraries from its own folder, as the program does.
add_executable(conversion_bench ${CMAKE_CURRENT_LIST_DIR}/conversion_bench.cpp)
target_compile_options(conversion_bench PRIVATE ${VR_WARNINGS})
target_include_directories(conversion_bench PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(conversion_bench PRIVATE vr_convengine vr_v14data)
add_dependencies(conversion_bench ct827Sng ct827Mul)
