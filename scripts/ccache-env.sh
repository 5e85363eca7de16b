# Sourced by the build scripts. The compiler cache hashes paths below the
# source folder relative to it and ignores the build folder's name, so a
# fresh clone in another folder of the same machine reuses the cache of
# earlier builds; precompiled headers are cached too.
CCACHE_BASEDIR=$(pwd)
export CCACHE_BASEDIR
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
