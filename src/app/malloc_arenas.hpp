#pragma once

namespace velmora {

// Caps glibc's malloc at two arenas: the main thread's and one that every other thread shares. Left
// alone, glibc gives each thread that allocates an arena of its own (up to eight a core), so the first
// connect of a process paid for the arenas of every pool thread it reached (a heap mapped, its pages
// touched, per thread) and each arena then kept its own free memory. The client's threads allocate
// little and rarely at once, so the shared arena's lock costs less than that. Call it first in main:
// threads that have already made an arena keep it.
void share_malloc_arenas();

}  // namespace velmora
