/* Test shim, loaded with LD_PRELOAD: the operating system's random source
 * fails, as it can on a broken or locked-down system. */
#include <errno.h>
#include <sys/types.h>

ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  (void)buffer;
  (void)length;
  (void)flags;
  errno = EIO;
  return -1;
}
