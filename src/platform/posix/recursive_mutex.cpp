// Re-entrant locks in place of Windows critical sections.
#include "platform/posix/recursive_mutex.h"

namespace vantorra::posix {

// Sets up a mutex that its holding thread may lock again; the attributes are destroyed whether or
// not that succeeds, since a finished mutex no longer needs them.
int init_recursive_mutex(pthread_mutex_t *mutex) {
    pthread_mutexattr_t attributes;
    int error = pthread_mutexattr_init(&attributes);
    if (error != 0) {
        return error;
    }
    error = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (error == 0) {
        error = pthread_mutex_init(mutex, &attributes);
    }
    pthread_mutexattr_destroy(&attributes);
    return error;
}

}  // namespace vantorra::posix
