# Relative relocations packed into a bitmap: the table the loader reads at every start shrinks from
# about 600 KB to a few KB once OpenSSL is linked in. The program then needs glibc 2.36 or later.
# Optimised builds only; the sanitizer preset keeps the plain table.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" VELMORA_LINKER_PACKS_RELOCATIONS)
if(VELMORA_LINKER_PACKS_RELOCATIONS)
  add_link_options("$<$<NOT:$<CONFIG:Debug>>:LINKER:-z,pack-relative-relocs>")
endif()
