# Unity builds (VR_UNITY_BUILD): the sources compiled on their own.
#
# A unity batch is one translation unit, so what a source keeps to itself (an
# unnamed namespace, a static function or constant) meets the same name of
# the other sources of its target. The sources below name something another
# source of their target names too, or a generated file's table; they are
# left out of the batches. Renaming the file-local name (or sharing one copy
# of it) takes a source off this list. scripts/unity-check.sh lists the
# sources of a tree that collide.
set(VR_UNITY_SKIP
  billing/xbccauth.cpp
  billing/xbclientdel.cpp
  billing/xbclientops.cpp
  billing/xbrates.cpp
  billing/xbtran.cpp
  billing/xbver.cpp
  casemgmt/vlcodes.cpp
  casemgmt/vljournal.cpp
  casemgmt/vltrans.cpp
  conversion/aptrconv/trconv.cpp
  conversion/axconv/xbconv.cpp
  conversion/vrconvfile.cpp
  conversion/vrholding.cpp
  conversion/wizard/vrconvrun.cpp
  core/vrerr.cpp
  core/vrerrlog.cpp
  core/vrfileiter.cpp
  core/vrstring.cpp
  core/vrtemppath.cpp
  core/vrworkerbee.cpp
  data/vrfile.cpp
  data/vrfiledef.cpp
  data/vrfldtext.cpp
  data/vrfsync.cpp
  data/vrgenfile.cpp
  data/vrlockfile.cpp
  engine/gate/ctrebuild.cpp
  engine/store/indexfile.cpp
  ledgers/subledger.cpp
  sysconfig/vrreziex.cpp
  tasks/vrtasktracking.cpp
  tests/channel/standin_test.cpp
  tests/channel/transport_test.cpp
  tests/convlists/vllists_test.cpp
  tests/corecfg/vrtemppath_test.cpp
  tests/ctfile/ctlock_test.cpp
  tests/ctfile/ctsearch_test.cpp
  tests/dates/multipicker_qtest.cpp
  tests/dates/pickercore_test.cpp
  tests/enginerel/joinleave_test.cpp
  tests/enginestore/damage_test.cpp
  tests/enginestore/indexdamage_test.cpp
  tests/support/v14/v14casemgmt.cpp
  tests/support/v14/v14ledger.cpp
  tests/support/v14/v14trust.cpp
  tests/tasks/taskprocess_test.cpp
  tests/values/vrmoney_test.cpp
  ui/controls/ctlcore/vrhtmltext.cpp
  ui/controls/vrrichtext.cpp
  ui/controls/vrtypededit.cpp
  ui/dates/vrdateformula.cpp
  ui/dates/vrholiday.cpp
  ui/dates/vrmultipicker.cpp
  ui/dates/vrqtempotree.cpp
  ui/dates/vrtempolink.cpp
  ui/lists/sync/vrsyncviewforms.cpp
)

# Targets compiled one source at a time: their sources repeat too many
# file-local helpers of one another.
set(VR_UNITY_SKIP_TARGETS billing_tests)

# vr_unity_skip(): marks the listed sources and targets of the project.
function(vr_unity_skip)
  set(skip "")
  foreach(f IN LISTS VR_UNITY_SKIP)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${f})
      message(FATAL_ERROR "cmake/VrUnity.cmake names ${f}, which does not exist (moved or renamed?)")
    endif()
    list(APPEND skip ${CMAKE_SOURCE_DIR}/${f})
  endforeach()
  vr_all_targets(targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    if(t IN_LIST VR_UNITY_SKIP_TARGETS)
      set_target_properties(${t} PROPERTIES UNITY_BUILD OFF)
      continue()
    endif()
    get_target_property(srcs ${t} SOURCES)
    get_target_property(srcdir ${t} SOURCE_DIR)
    foreach(s IN LISTS srcs)
      cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${srcdir} NORMALIZE OUTPUT_VARIABLE abs)
      if(abs IN_LIST skip)
        set_source_files_properties(${abs} TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()
