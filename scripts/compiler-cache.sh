# Sourced by the build scripts: the CMake arguments that put ccache in front of the compilers
# when it is installed, so that rebuilding unchanged files is quick, also in another clone.
compiler_cache_args=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  # Debug information names the build folder; hashing it too would miss in every other clone.
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  compiler_cache_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
