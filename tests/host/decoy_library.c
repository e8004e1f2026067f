/* A library that must never be loaded: built as libsndfile.so.1 in a folder of its own, from
 * which the test runs the build tree's plivox. A loader that searched the current folder
 * would take it for the real one; its constructor says so and ends the run. */
#include <stdio.h>
#include <unistd.h>

__attribute__((constructor)) static void announce(void) {
  fputs("the decoy libsndfile in the current folder was loaded\n", stderr);
  _exit(99);
}
