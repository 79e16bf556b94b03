#include "utils/files.h"

#include <fcntl.h>

#include "utils/fdio.h"

namespace utils {

Err MakeFile(const std::string& path, const std::string& text) {
  return WriteWholeFile(path, text + "\n", O_RDWR | O_CREAT | O_TRUNC, 0666);
}

Err AppendFile(const std::string& path, const std::string& text) {
  return WriteWholeFile(path, text + "\n", O_WRONLY | O_APPEND | O_CREAT, 0644);
}

}  // namespace utils
