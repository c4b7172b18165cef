# Relative relocations packed into a bitmap: the table the loader reads at every start shrinks from
# about 600 KB to a few KB once OpenSSL is linked in. The program then needs glibc 2.36 or later.
# Optimised builds only; the sanitizer preset keeps the plain table.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" VELMORA_LINKER_PACKS_RELOCATIONS)
if(VELMORA_LINKER_PACKS_RELOCATIONS)
  add_link_options("$<$<NOT:$<CONFIG:Debug>>:LINKER:-z,pack-relative-relocs>")
endif()

# Debug information is most of a linked program: a test program that links the whole client holds some
# 250 MB of it, and there are about sixty such programs. Packed as it is linked, a program is a third
# of that for a few seconds more per link; gdb reads it as it is. g++ builds only. zstd packs fastest,
# but g++ 12's sanitizer runtime and clang 14's symbolizer read only zlib, so the sanitizer preset
# (Debug) takes zlib, or its reports would lose their file and line.
check_linker_flag(CXX "LINKER:--compress-debug-sections=zstd" VELMORA_LINKER_PACKS_DEBUG_INFO)
check_linker_flag(CXX "LINKER:--compress-debug-sections=zlib" VELMORA_LINKER_PACKS_DEBUG_INFO_ZLIB)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  if(VELMORA_LINKER_PACKS_DEBUG_INFO)
    add_link_options("$<$<NOT:$<CONFIG:Debug>>:LINKER:--compress-debug-sections=zstd>")
  endif()
  if(VELMORA_LINKER_PACKS_DEBUG_INFO_ZLIB)
    add_link_options("$<$<CONFIG:Debug>:LINKER:--compress-debug-sections=zlib>")
  endif()
endif()
