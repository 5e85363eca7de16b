// Tests that need what only the superuser may have: another user, a mount
// namespace of its own, a FUSE or loop mount, the immutable flag.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

// Ends a test that cannot have what it needs, saying why: skipped when the
// tests run as another user, who cannot have it; failed when they run as
// the superuser, as CI does (scripts/test.sh), where the test must run and
// a machine that keeps it from running is a fault to see, not a test to
// pass over.
#define VR_CANNOT_RUN(why)                                                        \
  do {                                                                            \
    if (::geteuid() == 0) FAIL() << "cannot run, even as the superuser: " << why; \
    GTEST_SKIP() << why;                                                          \
  } while (0)
