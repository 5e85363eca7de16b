// Folders a test program needs at run time, generated for each test program
// by the build (vr_test in cmake/VrHelpers.cmake).
#pragma once

// The project's source folder.
const char* vrTestSourceDir();
// The source folder of the test program's own area (tests/<area>).
const char* vrTestCurrentSourceDir();
// The folder the build puts the programs and the engine libraries in.
const char* vrTestEngineDir();

#define VR_SOURCE_DIR vrTestSourceDir()
#define VR_ENGINE_LIB_DIR vrTestEngineDir()
