# Opening and reading a data file of the storage core from arbitrary bytes.
# The library itself is built with coverage and sanitizers here, so that the
# fuzzer sees (and checks) the code under test, not only the harness.
target_compile_options(vr_ctstore PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
vr_fuzz(enginestore_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/enginestore_fuzz.cpp LIBS vr_ctstore)
