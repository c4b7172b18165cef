#include "app/malloc_arenas.hpp"

#include <malloc.h>

namespace velmora {

// Called first in main, while no other thread runs.
void share_malloc_arenas() { (void)::mallopt(M_ARENA_MAX, 2); }  // NOLINT(concurrency-mt-unsafe)

}  // namespace velmora
