# Sourced by the build scripts: compiled objects are kept by ccache (in ~/.cache/ccache), so a
# fresh clone or a wiped build folder on the same machine recompiles only what changed.
# Paths inside the clone are hashed relative to it, and the build folder is left out of the hash,
# so clones in different places share the cache; the compiler's command line, the sources and
# every header still decide each hit.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
