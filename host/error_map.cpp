// Host error numbers mapped onto the DOS ones, and raised with the host
// path concerned.
#include "host/error_map.h"

#include <cerrno>

#include "runtime/layer.h"

namespace io_detail {
// Translates a host errno into a DOS error number and raises it together with the path and the
// original errno. MapHostError overwrites this variable on each call, even for numbers it has no
// case for, so it holds only the latest one mapped.
int last_host_error = 0;
}  // namespace io_detail

uint16_t MapHostError(int error, HostDirection direction) {
  io_detail::last_host_error = error;
  switch (error) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
    case ETXTBSY:
      return kAccessDenied;
    case EXDEV:
      return kNotSameDevice;
    case EWOULDBLOCK:
      return kSharingViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    case EROFS:
      return kWriteProtected;
    case EIO:
    case EPIPE:
      // Only here does direction matter: EIO becomes kReadFault when reading and kWriteFault when
      // writing.
      return direction == HostDirection::kReading ? kReadFault : kWriteFault;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kDriveNotReady;
    default:
      return kGeneralFailure;
  }
}

void io_detail::RaiseHostError(int host_error, HostDirection direction,
                               std::string_view host_path) {
  RaiseIoError(MapHostError(host_error, direction), host_path, host_error);
}
