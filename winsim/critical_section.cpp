// Critical sections: a recursive pthread mutex behind CRITICAL_SECTION.impl, owned by the
// section between Initialize and Delete. The mutex is the lock; there is no other state.
#include <windows.h>

#include <pthread.h>
#include <stdlib.h>

namespace {
pthread_mutex_t* mutexOf(LPCRITICAL_SECTION section) {
  return static_cast<pthread_mutex_t*>(section->impl);
}
}  // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
  auto* mutex = static_cast<pthread_mutex_t*>(malloc(sizeof(pthread_mutex_t)));
  if (!mutex) abort();  // Windows raises an exception here; there is no error return
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  section->impl = mutex;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(mutexOf(section)); }

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(mutexOf(section)); }

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutex_destroy(mutexOf(section));
  free(section->impl);
  section->impl = NULL;
}
