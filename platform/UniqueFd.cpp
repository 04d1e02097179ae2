#include "platform/UniqueFd.h"

#include <unistd.h>

namespace tv {

void UniqueFd::Reset(int fd) {
  // A close that fails still frees the descriptor on Linux; nothing to retry.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

}  // namespace tv
