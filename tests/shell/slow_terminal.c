/* SPDX-License-Identifier: Apache-2.0 */
// Loaded into the shell by a test: every change of the terminal's mode waits a while first, so
// that what the shell writes before it changes the mode reaches the test well before the change.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <termios.h>
#include <time.h>

typedef int (*set_mode_fn)(int, int, const struct termios*);

int tcsetattr(int fd, int action, const struct termios* mode) {
  static set_mode_fn next;
  if (next == NULL) next = (set_mode_fn)dlsym(RTLD_NEXT, "tcsetattr");
  const struct timespec pause = {0, 50L * 1000 * 1000};
  nanosleep(&pause, NULL);
  return next(fd, action, mode);
}
