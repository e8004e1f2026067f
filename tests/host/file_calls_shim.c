/* An LD_PRELOAD shim for the host's file tests: it watches the calls that put a file in place
 * and, on request, makes one fail or never return. Set in plivox's environment:
 *   PLIVOX_SHIM_LOG=FILE   every rename (or link) of a temporary file of plivox (".plivox-" in
 *                          its name, or an unnamed one through /proc/self/fd) appends
 *                          "synced NAME" when fsync or fdatasync reached that file before, else
 *                          "unsynced NAME" (NAME: the new name without its folder); a hang
 *                          appends "hanging".
 *   PLIVOX_SHIM_FAIL_RENAME=NAME   a rename onto NAME fails with EIO.
 *   PLIVOX_SHIM_HANG=fsync         the first fsync of a regular file never returns;
 *   PLIVOX_SHIM_HANG=after:NAME    the first close by the thread that renamed onto NAME,
 *                                  once that rename returned, never returns (a call stuck on
 *                                  a slow disk, which only the stop's watchdog can end).
 *   PLIVOX_SHIM_STOP_AFTER=NAME    the rename onto NAME is followed by a Ctrl-C (SIGINT) of
 *                                  the process itself.
 *   PLIVOX_SHIM_FAIL_MKSTEMP=PREFIX  mkstemp of a file name that starts with PREFIX fails with
 *                                  ENOSPC (a full temporary folder).
 * The files are told apart by device and inode, so a temporary file reached by a second name
 * still counts. Calls come from any thread of plivox; shimLock guards the table. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { maxSynced = 256 };

static pthread_mutex_t shimLock = PTHREAD_MUTEX_INITIALIZER;
static struct { dev_t dev; ino_t ino; } synced[maxSynced];  /* files flushed so far */
static int syncedCount;
/* PLIVOX_SHIM_HANG=after:NAME has seen its rename on this thread. */
static __thread int renamedOntoHangTarget;

static const char* baseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

static void logLine(const char* word, const char* name) {
  const char* path = getenv("PLIVOX_SHIM_LOG");
  if (!path) return;
  FILE* log = fopen(path, "a");
  if (!log) return;
  fprintf(log, "%s%s%s\n", word, name ? " " : "", name ? name : "");
  fclose(log);
}

static void hang(void) {
  logLine("hanging", NULL);
  for (;;) pause();  /* signals are handled and the call goes on waiting */
}

static int wasSynced(const struct stat* info) {
  int found = 0;
  pthread_mutex_lock(&shimLock);
  for (int i = 0; i < syncedCount; ++i)
    if (synced[i].dev == info->st_dev && synced[i].ino == info->st_ino) found = 1;
  pthread_mutex_unlock(&shimLock);
  return found;
}

static void noteSync(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return;
  const char* hangAt = getenv("PLIVOX_SHIM_HANG");
  if (hangAt && S_ISREG(info.st_mode) && strcmp(hangAt, "fsync") == 0) hang();
  pthread_mutex_lock(&shimLock);
  if (syncedCount < maxSynced) {
    synced[syncedCount].dev = info.st_dev;
    synced[syncedCount].ino = info.st_ino;
    ++syncedCount;
  }
  pthread_mutex_unlock(&shimLock);
}

/* Before a temporary file gets the name `to`: the log line, and the failure asked for. */
static int beforeNaming(const struct stat* from, int isTemporary, const char* to) {
  if (isTemporary) logLine(wasSynced(from) ? "synced" : "unsynced", baseName(to));
  const char* failing = getenv("PLIVOX_SHIM_FAIL_RENAME");
  if (failing && strcmp(failing, baseName(to)) == 0) {
    errno = EIO;
    return -1;
  }
  return 0;
}

static void afterRename(const char* to) {
  const char* stopAt = getenv("PLIVOX_SHIM_STOP_AFTER");
  if (stopAt && strcmp(stopAt, baseName(to)) == 0) kill(getpid(), SIGINT);
  const char* hangAt = getenv("PLIVOX_SHIM_HANG");
  if (hangAt && strncmp(hangAt, "after:", 6) == 0 && strcmp(hangAt + 6, baseName(to)) == 0)
    renamedOntoHangTarget = 1;
}

int close(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
  if (renamedOntoHangTarget) hang();
  return real(fd);
}

int fsync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  noteSync(fd);
  return real(fd);
}

int fdatasync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  noteSync(fd);
  return real(fd);
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  struct stat info;
  int known = lstat(from, &info) == 0;
  if (known && beforeNaming(&info, strstr(baseName(from), ".plivox-") != NULL, to) != 0) return -1;
  int result = real(from, to);
  if (result == 0) afterRename(to);
  return result;
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  static int (*real)(int, const char*, int, const char*, int);
  if (!real) real = (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
  struct stat info;
  int known = (flags & AT_EMPTY_PATH) ? fstat(fromFolder, &info) == 0
                                      : fstatat(fromFolder, from, &info,
                                                (flags & AT_SYMLINK_FOLLOW) ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
  int temporary = strstr(baseName(to), ".plivox-") != NULL;
  /* A link gives a temporary file its name: the rename that follows is what the log shows, but
   * a link of a file never flushed is already the fault. */
  if (known && temporary && !wasSynced(&info)) logLine("unsynced", baseName(to));
  return real(fromFolder, from, toFolder, to, flags);
}

/* PLIVOX_SHIM_FAIL_MKSTEMP: true when `pattern` is to fail. */
static int failsMkstemp(const char* pattern) {
  const char* prefix = getenv("PLIVOX_SHIM_FAIL_MKSTEMP");
  if (!prefix || strncmp(baseName(pattern), prefix, strlen(prefix)) != 0) return 0;
  errno = ENOSPC;
  return 1;
}

int mkstemp(char* pattern) {
  static int (*real)(char*);
  if (!real) real = (int (*)(char*))dlsym(RTLD_NEXT, "mkstemp");
  return failsMkstemp(pattern) ? -1 : real(pattern);
}

int mkstemp64(char* pattern) {
  static int (*real)(char*);
  if (!real) real = (int (*)(char*))dlsym(RTLD_NEXT, "mkstemp64");
  return failsMkstemp(pattern) ? -1 : real(pattern);
}
