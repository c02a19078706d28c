// Named shared-memory mappings in place of Windows page-file mappings.
//
// A Windows mapping dies with its last view; a POSIX shared-memory object
// lives until it is unlinked. So every name created here is remembered and
// unlinked when the creating process exits, and stays open by name to other
// processes while it runs.
#pragma once

#include <cstddef>

namespace vantorra::posix {

// Creates the shared-memory object `object_name` ("/name") of `size` bytes,
// reserves its storage at once (a full memory file system fails here rather
// than with SIGBUS on a later write), maps the whole of it for reading and
// writing and closes the descriptor. A stale object of the same name that this
// process did not create is replaced. Returns the view, or NULL with errno set.
void *create_shared_mapping(const char *object_name, size_t size);

// Unlinks an object created by create_shared_mapping and forgets its name.
// 0, or -1 with errno set.
int unlink_shared_mapping(const char *object_name);

}  // namespace vantorra::posix
