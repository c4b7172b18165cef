#include "app/malloc_arenas.hpp"

#include <malloc.h>

namespace velmora {

void share_malloc_arenas() { (void)::mallopt(M_ARENA_MAX, 2); }

}  // namespace velmora
