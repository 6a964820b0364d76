/*
 * Repeats write() until the whole buffer is out, as one call may take only part.
 */
#include "common/unique_fd.h"

#include <cerrno>

namespace fiscora {

bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // Bytes from earlier rounds stay written.
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace fiscora
