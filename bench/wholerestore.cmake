# The restore as a user meets it: the program itself started over the
# sample firm with 2,500 to 20,000 changed small files, answered by a
# preloaded library, against "tar -xzf" plus a sync in the same run: prints
# the ratios and how the times grow (run it by hand; it is no test).
add_library(restoreanswer SHARED ${CMAKE_CURRENT_LIST_DIR}/restoreanswer.cpp)
target_compile_options(restoreanswer PRIVATE ${VR_WARNINGS})
target_link_libraries(restoreanswer PRIVATE Qt6::Widgets)
add_executable(wholerestore_bench ${CMAKE_CURRENT_LIST_DIR}/wholerestore_bench.cpp)
target_compile_options(wholerestore_bench PRIVATE ${VR_WARNINGS})
target_include_directories(wholerestore_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(wholerestore_bench PRIVATE vr_convwizard vr_bkrestore benchmark::benchmark)
vr_embed_cleanup_lists(wholerestore_bench)
add_dependencies(wholerestore_bench vrconv15 restoreanswer vrv14sample ct827Sng ct827Mul)
