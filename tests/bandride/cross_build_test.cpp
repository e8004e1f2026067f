// Both builds, with every kernel, must level a long random block sequence bit for bit alike.
#include <gtest/gtest.h>

#include "checksum_sequence.h"
#include "kernels.h"
#include "plugin_folder.h"
#include "state_fixture.h"

extern "C" DspHeader* plivoxDSPGetHeader2(void);

namespace {

// Each kernel is forced in turn; the one chosen before is back after the test, even a failed one.
class CrossBuild : public ::testing::Test {
 protected:
  void TearDown() override { useLevellerKernel(chosen); }
  const LevellerKernel chosen = levellerKernel();
};

// With each kernel that this processor runs.
TEST_F(CrossBuild, LongRandomSequenceGivesTheCommittedHashWithEveryKernel) {
  for (LevellerKernel kernel :
       {LevellerKernel::reference, LevellerKernel::sse2, LevellerKernel::avx2}) {
    if (!useLevellerKernel(kernel)) continue;
    SCOPED_TRACE(levellerKernelName(kernel));
    resetLevellerState();
    PluginFolder folder;
    ASSERT_NE(folder.library(), nullptr);
    DspModule* module = plivoxDSPGetHeader2()->getModule(0);
    module->libraryInstance = folder.library();
    uint64_t hash = runChecksumSequence(module, folder.iniPath());
    module->libraryInstance = nullptr;
    EXPECT_EQ(hash, expectedSequenceHash) << std::hex << "0x" << hash << "; plugin.ini:\n"
                                          << folder.iniText();
  }
}

}  // namespace
