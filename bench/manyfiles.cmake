# The conversion's backup and restore of many small files against tar and
# gzip in the same run, at 2,500 to 20,000 members: a plain program that
# prints the times and their ratios (run it by hand; it is no test).
add_executable(manyfiles_bench ${CMAKE_CURRENT_LIST_DIR}/manyfiles_bench.cpp)
target_compile_options(manyfiles_bench PRIVATE ${VR_WARNINGS})
target_include_directories(manyfiles_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(manyfiles_bench PRIVATE vr_convwizard vr_bkrestore)
