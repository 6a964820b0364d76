// Started detached by detached_start_test: writes what it inherited into the file named by its
// first argument (written under a temporary name and renamed, so the test reads it whole):
//   SigBlk, SigIgn and SigCgt as /proc/self/status shows them,
//   fd N -> TARGET for every open descriptor,
//   cwd, session id and parent process id.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <dirent.h>
#include <unistd.h>

namespace {

std::string statusLines()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    std::string out;
    while (std::getline(status, line)) {
        if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:") || line.starts_with("SigCgt:"))
            out += line + "\n";
    }
    return out;
}

// Every open descriptor but the one that reads the folder.
std::string descriptorLines()
{
    std::string out;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return "fd unreadable\n";
    const std::string own = std::to_string(::dirfd(dir));
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == own)
            continue;
        std::error_code ec;
        out += "fd " + name + " -> " + std::filesystem::read_symlink("/proc/self/fd/" + name, ec).string()
               + "\n";
    }
    ::closedir(dir);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    std::ostringstream report;
    report << statusLines() << descriptorLines() << "cwd " << std::filesystem::current_path().string()
           << "\nsession " << ::getsid(0) << "\nparent " << ::getppid() << "\nargs " << argc - 1 << "\n";
    const std::string target = argv[1];
    const std::string partial = target + ".part";
    {
        std::ofstream out(partial);
        out << report.str();
    }
    return std::rename(partial.c_str(), target.c_str()) == 0 ? 0 : 1;
}
