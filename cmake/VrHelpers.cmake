# Shared build helpers.

set(VR_WARNINGS -Wall -Wextra)

# vr_library(<target> [QT] DEPS <targets...>)
# One static library per subsystem folder. Sources are the .cpp files of the
# folder itself (not of sub-folders that have their own CMakeLists.txt).
function(vr_library target)
  cmake_parse_arguments(ARG "QT" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "/${ex}$")
  endforeach()
  add_library(${target} STATIC ${srcs})
  target_compile_options(${target} PRIVATE ${VR_WARNINGS})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
  if(ARG_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    target_link_libraries(${target} PUBLIC Qt6::Widgets)
  endif()
endfunction()

# vr_test(<name> SOURCES <files...> LIBS <targets...> [QT])
# One GoogleTest executable, registered with CTest test by test.
function(vr_test name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VR_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  # Where tests find the project's own files (stylesheet, fixtures).
  target_compile_definitions(${name} PRIVATE VR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vr_testsupport GTest::gmock_main)
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE Qt6::Widgets)
  endif()
  # A parameterised case is named by its suite's name generator; its
  # parameter's printed bytes never become part of the test's name.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               TIMEOUT 300)
endfunction()

# Bytes of a CMake string as a C++ string literal ("\x41" "\x42" ...), so any
# text (quotes, backslashes) passes unchanged.
function(_vr_cxx_literal text outvar)
  string(HEX "${text}" hex)
  if(hex STREQUAL "")
    set(${outvar} "\"\"" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "(..)" "\"\\\\x\\1\" " lit "${hex}")
  set(${outvar} "${lit}" PARENT_SCOPE)
endfunction()

# "15.1.5" -> "15, 1, 5, 0" (four 16-bit parts).
function(_vr_version_parts text outvar)
  string(REPLACE "." ";" parts "${text}")
  list(LENGTH parts n)
  if(n GREATER 4)
    message(FATAL_ERROR "version '${text}' has more than four parts")
  endif()
  while(n LESS 4)
    list(APPEND parts 0)
    math(EXPR n "${n} + 1")
  endwhile()
  foreach(p IN LISTS parts)
    if(NOT p MATCHES "^[0-9]+$" OR p GREATER 65535)
      message(FATAL_ERROR "version '${text}': '${p}' is not a number 0..65535")
    endif()
  endforeach()
  list(JOIN parts ", " out)
  set(${outvar} "${out}" PARENT_SCOPE)
endfunction()

# vr_embed_version(<target> [FILE_VERSION a.b.c.d] [PRODUCT_VERSION a.b.c.d]
#                  [COMPANY_NAME s] [FILE_DESCRIPTION s] [PRODUCT_NAME s]
#                  [INTERNAL_NAME s] [ORIGINAL_FILENAME s] [LEGAL_COPYRIGHT s]
#                  [RELEASE_DATE s] [STRINGS key=value ...])
# Gives the program (or shared library) <target> a version block that
# vr::readVersionInfo finds (platform/vrversion.h). FILE_VERSION defaults to
# the project's version, PRODUCT_VERSION to FILE_VERSION; the strings
# FileVersion and ProductVersion default to the dotted numbers. Texts are
# stored as their bytes (keep them ASCII or Windows-1252).
function(vr_embed_version target)
  set(one FILE_VERSION PRODUCT_VERSION COMPANY_NAME FILE_DESCRIPTION PRODUCT_NAME INTERNAL_NAME
          ORIGINAL_FILENAME LEGAL_COPYRIGHT RELEASE_DATE)
  cmake_parse_arguments(ARG "" "${one}" "STRINGS" ${ARGN})
  if(NOT ARG_FILE_VERSION)
    set(ARG_FILE_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT ARG_PRODUCT_VERSION)
    set(ARG_PRODUCT_VERSION ${ARG_FILE_VERSION})
  endif()
  _vr_version_parts("${ARG_FILE_VERSION}" file_parts)
  _vr_version_parts("${ARG_PRODUCT_VERSION}" product_parts)
  string(REPLACE ", " "." file_text "${file_parts}")
  string(REPLACE ", " "." product_text "${product_parts}")

  set(keys CompanyName FileDescription FileVersion InternalName LegalCopyright
           OriginalFilename ProductName ProductVersion ReleaseDate)
  set(vals "${ARG_COMPANY_NAME}" "${ARG_FILE_DESCRIPTION}" "${file_text}" "${ARG_INTERNAL_NAME}"
           "${ARG_LEGAL_COPYRIGHT}" "${ARG_ORIGINAL_FILENAME}" "${ARG_PRODUCT_NAME}"
           "${product_text}" "${ARG_RELEASE_DATE}")
  set(entries "")
  list(LENGTH keys nkeys)
  math(EXPR last "${nkeys} - 1")
  foreach(i RANGE ${last})
    list(GET keys ${i} k)
    list(GET vals ${i} v)
    if(NOT v STREQUAL "")
      _vr_cxx_literal("${v}" lit)
      string(APPEND entries "    {\"${k}\", ${lit}},\n")
    endif()
  endforeach()
  foreach(kv IN LISTS ARG_STRINGS)
    if(NOT kv MATCHES "^([^=]+)=(.*)$")
      message(FATAL_ERROR "vr_embed_version: STRINGS entry '${kv}' is not key=value")
    endif()
    _vr_cxx_literal("${CMAKE_MATCH_1}" klit)
    _vr_cxx_literal("${CMAKE_MATCH_2}" vlit)
    string(APPEND entries "    {${klit}, ${vlit}},\n")
  endforeach()

  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_block.cpp)
  file(GENERATE OUTPUT ${out} CONTENT
"// Version block of ${target}; generated by vr_embed_version.
#include \"platform/vrversion.h\"

namespace {

constexpr uint16_t kFileVersion[4] = {${file_parts}};
constexpr uint16_t kProductVersion[4] = {${product_parts}};
constexpr vr::versionblock::Entry kStrings[] = {
${entries}};

[[gnu::used]] constexpr auto kVersionBlock =
    vr::versionblock::build<vr::versionblock::blockSize(kStrings)>(kFileVersion, kProductVersion,
                                                                   kStrings);

}  // namespace
")
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

# vr_embed_resources(<target> <file> [ID <n>] [TYPE <type>] [NAME <name>]
#                    [<file> [ID ...] ...])
# Builds the files into <target> (a program, or a library whose objects are
# linked whole) as a table reachable through platform/vrresource.h. A file is
# found as given, else in the current source folder, else in resources/.
# ID, TYPE and NAME that follow a file belong to it; TYPE defaults to the
# file's extension in upper case ("vrerror.xsl" -> "XSL"), NAME to the file
# name, ID to 0 (found by name only). Editing a file reconfigures the build.
function(vr_embed_resources target)
  set(files "")
  set(ids "")
  set(types "")
  set(names "")
  set(expect "")
  foreach(arg IN LISTS ARGN)
    if(expect)
      list(LENGTH files n)
      if(n EQUAL 0)
        message(FATAL_ERROR "vr_embed_resources: ${expect} before any file")
      endif()
      math(EXPR last "${n} - 1")
      if(expect STREQUAL "ID")
        if(NOT arg MATCHES "^[0-9]+$")
          message(FATAL_ERROR "vr_embed_resources: ID '${arg}' is not a number")
        endif()
        list(REMOVE_AT ids ${last})
        list(INSERT ids ${last} "${arg}")
      elseif(expect STREQUAL "TYPE")
        list(REMOVE_AT types ${last})
        list(INSERT types ${last} "${arg}")
      else()
        list(REMOVE_AT names ${last})
        list(INSERT names ${last} "${arg}")
      endif()
      set(expect "")
    elseif(arg STREQUAL "ID" OR arg STREQUAL "TYPE" OR arg STREQUAL "NAME")
      set(expect "${arg}")
    else()
      if(IS_ABSOLUTE "${arg}")
        set(path "${arg}")
      elseif(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${arg}")
        set(path "${CMAKE_CURRENT_SOURCE_DIR}/${arg}")
      else()
        set(path "${CMAKE_SOURCE_DIR}/resources/${arg}")
      endif()
      if(NOT EXISTS "${path}")
        message(FATAL_ERROR "vr_embed_resources: resource file '${arg}' not found")
      endif()
      get_filename_component(fname "${path}" NAME)
      get_filename_component(ext "${path}" LAST_EXT)
      string(SUBSTRING "${ext}." 1 -1 ext)
      string(REGEX REPLACE "\\.$" "" ext "${ext}")
      string(TOUPPER "${ext}" ext)
      list(APPEND files "${path}")
      list(APPEND ids 0)
      list(APPEND types "${ext}")
      list(APPEND names "${fname}")
    endif()
  endforeach()
  if(expect)
    message(FATAL_ERROR "vr_embed_resources: ${expect} needs a value")
  endif()

  set(arrays "")
  set(rows "")
  set(i 0)
  foreach(path IN LISTS files)
    list(GET ids ${i} id)
    list(GET types ${i} type)
    list(GET names ${i} name)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" hexlen)
    math(EXPR size "${hexlen} / 2")
    if(size EQUAL 0)
      set(bytes "0")
    else()
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
      string(REGEX REPLACE "((0x..,){32})" "\\1\n    " bytes "${bytes}")
    endif()
    _vr_cxx_literal("${name}" name_lit)
    _vr_cxx_literal("${type}" type_lit)
    string(APPEND arrays "const unsigned char kData${i}[] = {\n    ${bytes}};\n")
    string(APPEND rows "    {${id}u, ${name_lit}, ${type_lit}, kData${i}, ${size}u},\n")
    math(EXPR i "${i} + 1")
  endforeach()

  string(MD5 tag "${ARGN}")
  string(SUBSTRING "${tag}" 0 8 tag)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources_${tag}.cpp)
  file(GENERATE OUTPUT ${out} CONTENT
"// Resources of ${target}; generated by vr_embed_resources.
#include \"platform/vrresource.h\"

namespace {

${arrays}
const vr::EmbeddedResource kTable[] = {
${rows}};

const bool kRegistered = (vr::registerResources(kTable, sizeof kTable / sizeof kTable[0]), true);

}  // namespace
")
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()
