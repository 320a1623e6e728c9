// The baseline of the sysfs benchmarks: a folder listed and an attribute read
// with plain system calls, nothing else.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace bare {

// The attribute's text without its line feed; empty when it cannot be read.
inline std::string readAttribute(const std::string& folder, const char* name)
{
    const int fd = ::open((folder + '/' + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[256];
    const ssize_t length = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    std::string text(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The names in a folder, hidden ones left out.
inline std::vector<std::string> list(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    return names;
}

} // namespace bare
