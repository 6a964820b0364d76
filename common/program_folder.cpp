/*
 * Asks the kernel for the path on each call; failure throws std::filesystem::filesystem_error.
 */
#include "common/program_folder.h"

namespace fiscora {

std::filesystem::path executablePath()
{
    return std::filesystem::read_symlink("/proc/self/exe");
}

std::filesystem::path programFolder()
{
    return executablePath().parent_path();
}

} // namespace fiscora
