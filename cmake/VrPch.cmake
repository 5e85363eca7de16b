# Precompiled headers of the libraries (VR_PCH): the standard library's
# headers the sources include most, and for the libraries that use Qt's
# widgets the Qt headers as well, compiled once per tree and reused by every
# library (a precompiled header of its own per library would cost more than
# it saves). CI turns it on (scripts/test.sh); off, each source compiles
# with the headers it names, which keeps a missing #include visible.
# The test programs have their own shared headers (tests/CMakeLists.txt).
#
# clang only: g++ 12 reports warnings inside the standard library's headers
# when it loads them from a precompiled header (a false -Warray-bounds in
# std::string's operator+ inlined into core/vrerrlog.cpp, which the same
# header included as text does not give), so with -Werror the g++ tree
# fails; there the option does nothing.

set(VR_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <cctype> <cerrno> <chrono> <cmath> <cstddef>
  <cstdint> <cstdio> <cstdlib> <cstring> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <set> <string> <string_view> <thread> <utility>
  <vector>)
set(VR_PCH_QT_HEADERS
  <QApplication> <QWidget> <QDialog> <QLabel> <QPushButton> <QCheckBox>
  <QRadioButton> <QLineEdit> <QTimer> <QPointer> <QPainter> <QStyle>
  <QKeyEvent> <QMouseEvent> <QString>)

# Qt modules a target compiles with: the Qt6:: targets it links, directly or
# through the public (interface) links of the project's libraries.
function(_vr_qt_modules target outvar)
  set(seen "")
  set(mods "")
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue "")
  endif()
  while(queue)
    list(POP_FRONT queue lib)
    if(lib MATCHES "^\\$<LINK_ONLY:" OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    if(lib MATCHES "^Qt6::(.*)$")
      list(APPEND mods ${CMAKE_MATCH_1})
    elseif(TARGET ${lib})
      get_target_property(iface ${lib} INTERFACE_LINK_LIBRARIES)
      if(iface)
        list(APPEND queue ${iface})
      endif()
    endif()
  endwhile()
  list(REMOVE_DUPLICATES mods)
  list(SORT mods)
  set(${outvar} "${mods}" PARENT_SCOPE)
endfunction()

# vr_precompile_headers(): gives every library of the project the shared
# precompiled headers that match its Qt modules (none, or the widgets).
function(vr_precompile_headers)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(STATUS "VR_PCH: the libraries' precompiled headers are used with clang only")
    return()
  endif()
  set(stub ${CMAKE_BINARY_DIR}/vr_pch.cpp)
  file(GENERATE OUTPUT ${stub} CONTENT "// Precompiled headers only.\n")

  # Which shared header each library reuses: the standard library's (std)
  # or that with Qt's widgets (qt). A precompiled header is loaded only with
  # the sanitizers it was compiled with, so the libraries with the fuzzer's
  # coverage (fuzz/CMakeLists.txt) reuse copies of their own ("_cov"). Only
  # the copies some library reuses are made.
  vr_all_targets(targets)
  set(users "")
  set(needed "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC|SHARED|MODULE)_LIBRARY$" OR t MATCHES "^vr_(pch|testpch)")
      continue()
    endif()
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(defs ${t} COMPILE_DEFINITIONS)
    if(own OR reuse OR defs)
      continue()
    endif()
    _vr_qt_modules(${t} mods)
    if(NOT mods)
      set(pch vr_pch_std)
    elseif("Widgets" IN_LIST mods)
      list(REMOVE_ITEM mods Core Gui Widgets)
      if(mods)
        continue()
      endif()
      set(pch vr_pch_qt)
    else()
      continue()
    endif()
    get_target_property(cov ${t} VR_FUZZ_COVERAGE)
    if(cov)
      string(APPEND pch _cov)
    endif()
    list(APPEND users ${t} ${pch})
    list(APPEND needed ${pch})
  endforeach()
  list(REMOVE_DUPLICATES needed)

  foreach(pch IN LISTS needed)
    add_library(${pch} STATIC ${stub})
    target_compile_options(${pch} PRIVATE ${VR_WARNINGS})
    if(pch MATCHES "_qt")
      target_link_libraries(${pch} PRIVATE Qt6::Widgets)
      target_precompile_headers(${pch} PRIVATE ${VR_PCH_STD_HEADERS} ${VR_PCH_QT_HEADERS})
    else()
      target_precompile_headers(${pch} PRIVATE ${VR_PCH_STD_HEADERS})
    endif()
    if(pch MATCHES "_cov$")
      target_compile_options(${pch} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
  while(users)
    list(POP_FRONT users t pch)
    target_precompile_headers(${t} REUSE_FROM ${pch})
  endwhile()
endfunction()
