# Relative relocations packed into a bitmap: the table the loader reads at every start shrinks from
# about 600 KB to a few KB once OpenSSL is linked in. The program then needs glibc 2.36 or later.
# Optimised builds only; the sanitizer preset keeps the plain table.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" VELMORA_LINKER_PACKS_RELOCATIONS)
if(VELMORA_LINKER_PACKS_RELOCATIONS)
  add_link_options("$<$<NOT:$<CONFIG:Debug>>:LINKER:-z,pack-relative-relocs>")
endif()

# Debug information is most of a linked program: a test program that links the whole client holds some
# 250 MB of it, and there are about sixty such programs. Packed with zstd as it is linked, a program
# is a third of that for a few seconds more per link; gdb reads it as it is. g++ builds only, and not
# the sanitizer preset (Debug): g++ 12's sanitizer runtime and clang 14's symbolizer read zlib alone.
check_linker_flag(CXX "LINKER:--compress-debug-sections=zstd" VELMORA_LINKER_PACKS_DEBUG_INFO)
if(VELMORA_LINKER_PACKS_DEBUG_INFO AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_link_options("$<$<NOT:$<CONFIG:Debug>>:LINKER:--compress-debug-sections=zstd>")
endif()
