// Failure injection and call counting for the stand-in's kernel calls (winsim_test.h). One
// table of atomic words per call kind, read and changed on any thread without a lock.
#pragma once
#include <winsim_test.h>

namespace winsim {

// Counts one call of `call` and says whether it is to fail, consuming the failure.
bool takeKernelFailure(WinsimKernelCall call);

// Live-object counts kept by the areas that own the objects.
void countLiveThread(int delta);
void countLiveBlock(int delta);

}  // namespace winsim
