// Both builds must level a long random block sequence bit for bit alike.
#include <gtest/gtest.h>

#include "checksum_sequence.h"
#include "state_fixture.h"
#include "plugin_folder.h"

extern "C" DspHeader* plivoxDSPGetHeader2(void);

namespace {

TEST(CrossBuild, LongRandomSequenceGivesTheCommittedHash) {
  resetLevellerState();
  PluginFolder folder;
  ASSERT_NE(folder.library(), nullptr);
  DspModule* module = plivoxDSPGetHeader2()->getModule(0);
  module->libraryInstance = folder.library();
  uint64_t hash = runChecksumSequence(module, folder.iniPath());
  module->libraryInstance = nullptr;
  EXPECT_EQ(hash, expectedSequenceHash) << std::hex << "0x" << hash;
}

}  // namespace
