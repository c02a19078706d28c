// Re-entrant locks in place of Windows critical sections.
#pragma once

#include <pthread.h>

namespace vantorra::posix {

// Initialises `mutex` as a recursive, process-private mutex. 0, or an error number.
int init_recursive_mutex(pthread_mutex_t *mutex);

}  // namespace vantorra::posix
