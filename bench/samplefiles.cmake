# The conversion's backup and restore of the sample firm with 2,500 to
# 20,000 small text files beside its data, against tar and gzip on the same
# folder in the same run: prints the ratios and how the times grow (run it
# by hand; it is no test).
add_executable(samplefiles_bench ${CMAKE_CURRENT_LIST_DIR}/samplefiles_bench.cpp)
target_compile_options(samplefiles_bench PRIVATE ${VR_WARNINGS})
target_include_directories(samplefiles_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(samplefiles_bench PRIVATE vr_convwizard vr_bkrestore benchmark::benchmark)
vr_embed_cleanup_lists(samplefiles_bench)
add_dependencies(samplefiles_bench vrv14sample ct827Sng ct827Mul)
