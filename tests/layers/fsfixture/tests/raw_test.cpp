// Tests may change any file.
#include <unistd.h>

void cleanUp(const char* path) { ::unlink(path); }
