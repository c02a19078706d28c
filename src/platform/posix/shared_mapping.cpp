// Named shared-memory mappings, with the names of this process unlinked at exit.
#include "platform/posix/shared_mapping.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vantorra::posix {
namespace {

struct CreatedName {
    char *name;
    pid_t creator;  // a forked child inherits the list but must not unlink its parent's objects
};

// Plain C storage, never destroyed: the exit handler may run after static
// destructors would have.
pthread_mutex_t g_names_lock = PTHREAD_MUTEX_INITIALIZER;
CreatedName *g_names = nullptr;
size_t g_name_count = 0;
size_t g_name_capacity = 0;
bool g_exit_handler_installed = false;

void unlink_names_at_exit() {
    pthread_mutex_lock(&g_names_lock);
    pid_t self = getpid();
    for (size_t i = 0; i < g_name_count; ++i) {
        if (g_names[i].creator == self) {
            shm_unlink(g_names[i].name);
        }
        free(g_names[i].name);
    }
    free(g_names);
    g_names = nullptr;
    g_name_count = g_name_capacity = 0;
    pthread_mutex_unlock(&g_names_lock);
}

// Index of `name` among this process's live names, or -1. Caller holds the lock.
ptrdiff_t find_name(const char *name, pid_t self) {
    for (size_t i = 0; i < g_name_count; ++i) {
        if (g_names[i].creator == self && std::strcmp(g_names[i].name, name) == 0) {
            return static_cast<ptrdiff_t>(i);
        }
    }
    return -1;
}

bool created_by_this_process(const char *name) {
    pthread_mutex_lock(&g_names_lock);
    bool found = find_name(name, getpid()) >= 0;
    pthread_mutex_unlock(&g_names_lock);
    return found;
}

// 0, or -1 with errno set. Caller holds the lock.
int remember_name_locked(const char *name) {
    if (!g_exit_handler_installed) {
        if (atexit(unlink_names_at_exit) != 0) {
            errno = ENOMEM;
            return -1;
        }
        g_exit_handler_installed = true;
    }
    if (g_name_count == g_name_capacity) {
        size_t capacity = g_name_capacity == 0 ? 16 : g_name_capacity * 2;
        void *grown = realloc(g_names, capacity * sizeof(CreatedName));
        if (grown == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        g_names = static_cast<CreatedName *>(grown);
        g_name_capacity = capacity;
    }
    char *copy = strdup(name);
    if (copy == nullptr) {
        return -1;
    }
    g_names[g_name_count++] = {copy, getpid()};
    return 0;
}

int remember_name(const char *name) {
    pthread_mutex_lock(&g_names_lock);
    int result = remember_name_locked(name);
    pthread_mutex_unlock(&g_names_lock);
    return result;
}

int open_new_object(const char *name) {
    const int flags = O_RDWR | O_CREAT | O_EXCL;
    int fd = shm_open(name, flags, 0600);
    if (fd < 0 && errno == EEXIST && !created_by_this_process(name)) {
        // Left behind by an earlier process that had the same id and died
        // without its exit handler.
        shm_unlink(name);
        fd = shm_open(name, flags, 0600);
    }
    return fd;
}

}  // namespace

void *create_shared_mapping(const char *object_name, size_t size) {
    if (size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (size > static_cast<uint64_t>(INT64_MAX)) {  // off_t is signed 64-bit
        errno = EFBIG;
        return nullptr;
    }
    int fd = open_new_object(object_name);
    if (fd < 0) {
        return nullptr;
    }
    int error = 0;
    void *view = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        error = errno;
    } else if ((error = posix_fallocate(fd, 0, static_cast<off_t>(size))) == 0) {
        view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED) {
            error = errno;
        }
    }
    close(fd);  // the view keeps the object alive
    if (error == 0 && remember_name(object_name) != 0) {
        error = errno;
        munmap(view, size);
    }
    if (error != 0) {
        shm_unlink(object_name);
        errno = error;
        return nullptr;
    }
    return view;
}

int unlink_shared_mapping(const char *object_name) {
    pthread_mutex_lock(&g_names_lock);
    ptrdiff_t index = find_name(object_name, getpid());
    if (index >= 0) {
        free(g_names[index].name);
        g_names[index] = g_names[--g_name_count];
    }
    pthread_mutex_unlock(&g_names_lock);
    return shm_unlink(object_name);
}

}  // namespace vantorra::posix
