// The records handed to the player and the module's operations, through the getter.
#include <gtest/gtest.h>

#include <string.h>

#include "state_fixture.h"
#include "plivox_dsp.h"
#include "plugin_folder.h"

// Checks the fixed content of the header and module records, then runs init, processSamples and
// quit through the module's function pointers in the player's order. The getter hands out the same
// record on each call, so a handle set on the module outlives the test that set it and has to be
// cleared.
extern "C" DspHeader* plivoxDSPGetHeader2(void);

namespace {

TEST(DspModuleRecords, HeaderAndModuleCarryTheirFixedContent) {
  DspHeader* header = plivoxDSPGetHeader2();
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(plivoxDSPGetHeader2(), header);
  EXPECT_EQ(header->version, 0x20);
  EXPECT_STREQ(header->description, "Marrowvane PRO (*REBUILD*)");
  DspModule* module = header->getModule(0);
  ASSERT_NE(module, nullptr);
  EXPECT_STREQ(module->description, "Marrowvane");
  EXPECT_EQ(module->parentWindow, nullptr);
  EXPECT_EQ(module->libraryInstance, nullptr);
  EXPECT_NE(module->config, nullptr);
  EXPECT_NE(module->init, nullptr);
  EXPECT_NE(module->processSamples, nullptr);
  EXPECT_NE(module->quit, nullptr);
  // Index 1 is the first past the single module; the others lie further out on both sides, down to
  // the lowest int32_t.
  for (int32_t index : {1, -1, 2, INT32_MIN}) EXPECT_EQ(header->getModule(index), nullptr) << index;
}

TEST(DspModuleRecords, ChoicesReachTheFileOnlyAtQuit) {
  resetLevellerState();
  PluginFolder folder;
  ASSERT_NE(folder.library(), nullptr);
  DspModule* module = plivoxDSPGetHeader2()->getModule(0);
  module->libraryInstance = folder.library();
  EXPECT_EQ(module->init(module), 0);
  levellerSettings.speed = 4;  // as the dialog's "OK" writes it
  int16_t block[8] = {100, -100, 200, -200, 300, -300, 400, -400};
  const int16_t before[8] = {100, -100, 200, -200, 300, -300, 400, -400};
  EXPECT_EQ(module->processSamples(module, block, 4, 8, 2), 4);
  EXPECT_EQ(memcmp(block, before, sizeof block), 0);
  EXPECT_EQ(module->processSamples(module, block, 4, 16, 2), 4);
  EXPECT_FALSE(folder.iniExists());
  module->quit(module);
  // The default of 0 cannot pass for the 4 chosen above, so a key that quit left unwritten would
  // show.
  EXPECT_EQ(GetPrivateProfileIntA("Marrowvane", "Speed", 0, folder.iniPath().c_str()), 4u);
  module->libraryInstance = nullptr;
}

}  // namespace
